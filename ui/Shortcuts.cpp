// Defines the engine's HandleShortcuts and HandleNavigationKeys operations.
//
// Keyboard handling of the main loop: the folder navigation keys. The other
// shortcuts belong to the controls they drive and are read where those are
// drawn.
#include <imgui.h>

#include "engine/PhotoEngine.h"
#include "platform/Keys.h"

void PhotoEngine::HandleShortcuts() {
    // Keys typed into a text field are text, not commands.
    if (ImGui::GetIO().WantTextInput) return;
    HandleNavigationKeys();
}

bool PhotoEngine::HandleNavigationKeys() {
    using platform::Key;
    if (!platform::KeyDown(Key::LeftAlt) || !platform::KeyDown(Key::LeftShift)) return false;
    if (batchList.InUse()) return false;
    int step = 0;
    if (platform::KeyPressed(Key::Left, true)) {
        step = -1;
    } else if (platform::KeyPressed(Key::Right, true)) {
        step = 1;
    }
    if (step == 0) return false;
    // A save in progress writes the open photograph: opening another one
    // under it would mix the two.
    if (savePending) {
        AddToast(3000, ToastType::Warning, "Please wait until the photo is saved.", "");
        return false;
    }
    OpenNeighbourImage(step);
    return true;
}
