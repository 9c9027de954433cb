// Interface operations of the engine not drawn yet: these keep the engine's
// contract (every slot present) and do nothing. Each moves to its own file
// in ui/ when it is built.
#include <imgui.h>

#include "engine/PhotoEngine.h"
#include "ui/MainWindow.h"

void PhotoEngine::DrawSaveButtons() {}
void PhotoEngine::DrawBatchButtons() {}
bool PhotoEngine::DrawPortraitScaleButtons() { return false; }
// The main window begins the popups these draw; each body ends its popup.
void PhotoEngine::DrawProgressPopup() {
    if (!busy.load()) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}
void DrawResolutionChangedPopup(PhotoEngine&) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}
void PhotoEngine::DrawBatchStrip(int, int) {}
void PhotoEngine::DrawStartPanel(int, int, Point2) {}
