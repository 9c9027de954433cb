// The Venalis edition's "Hold to view mask" button: drawn at the window's
// padding and followed on its own line by what comes next.
#include <imgui.h>

#include "PhotoCreator.h"
#include "ui/Style.h"

bool PhotoCreator::DrawMaskViewButton() {
    const float s = ui::StyleScale();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float y0 = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(y0 + style.WindowPadding.y - style.ItemSpacing.y);
    DrawHoldButton("Hold to view mask");
    ImGui::SameLine();
    const float x = ImGui::GetCursorPosX();
    ImGui::SetCursorPosY(y0 + 20.0f * s + style.WindowPadding.y + 1.5f * style.ItemSpacing.y);
    return x > ImGui::GetWindowWidth() / 4.5f;
}
