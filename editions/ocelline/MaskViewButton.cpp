// The Ocelline edition's "Hold to view mask" button in the image view.
#include <imgui.h>

#include "PhotoCreator.h"
#include "ui/Style.h"

bool PhotoCreator::DrawMaskViewButton() {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 12.0f * ui::StyleScale());
    DrawHoldButton("Hold to view mask");
    return ImGui::GetCursorPosX() > ImGui::GetWindowWidth() / 4.5f;
}
