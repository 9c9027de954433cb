// The portrait-scale row of the bottom bar and the popups: four buttons that
// set the portrait scale; the caller runs the network again when the press
// needs it.
#include <imgui.h>

#include "engine/Parameters.h"
#include "engine/PhotoEngine.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

namespace {

// The icon of the Auto button follows the open photograph's face estimate.
platform::Texture* AutoIcon(const PhotoEngine& e) {
    const float ratio = e.faceRatio;
    if (ratio > 0.25f) return e.portraitCloseUpTexture;
    if (static_cast<double>(ratio) > 0.14) return e.portraitHalfTexture;
    if (static_cast<double>(ratio) > 0.001) return e.portraitFullTexture;
    return e.portraitUnknownTexture;
}

}  // namespace

bool PhotoEngine::DrawPortraitScaleButtons() {
    const float s = ui::StyleScale();
    const ImGuiStyle& style = ImGui::GetStyle();
    const int32_t current = ReadParameter(scaleTarget);
    scaleBackup = current;
    struct Button {
        const char* label;
        int32_t value;
        platform::Texture* icon;
        float width;
        int padding;
        ImDrawFlags corners;
        bool square;
        const char* tooltip;
    };
    const Button buttons[] = {
        {"Auto", PortraitAuto, AutoIcon(*this), 78.0f, static_cast<int>(8.0f * s), ImDrawFlags_RoundCornersLeft, false,
         "Automatic human scale detection"},
        {"##face1", PortraitCloseUp, portraitCloseUpTexture, 28.0f, 0, ImDrawFlags_RoundCornersNone, true,
         "Close-up portrait"},
        {"##face2", PortraitHalfLength, portraitHalfTexture, 28.0f, 0, ImDrawFlags_RoundCornersNone, true,
         "Half-length portrait"},
        {"##face3", PortraitFullLength, portraitFullTexture, 28.0f, static_cast<int>(style.FrameRounding),
         ImDrawFlags_RoundCornersRight, false, "Full-length portrait"},
    };
    bool pressed = false;
    bool first = true;
    for (const Button& b : buttons) {
        if (!first) ImGui::SameLine(0.0f, 1.0f);
        first = false;
        if (b.square) ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
        const ImVec4 background = current == b.value ? ui::kAccentBlue : ImVec4(0, 0, 0, 0);
        if (ui::ImageTextButton(b.icon, b.label, ImVec2(20.0f * s, 20.0f * s), ImVec2(0, 0),
                                ImVec2(b.width * s, 28.0f * s), b.padding, background, ImVec4(1, 1, 1, 1),
                                ImVec2(0, 0), ImVec2(1, 1), b.corners)) {
            SelectModelRevision();
            WriteParameter(scaleTarget, b.value);
            pressed = true;
        }
        if (ImGui::IsItemHovered()) ui::ShowTooltip("%s", b.tooltip);
        if (b.square) ImGui::PopStyleVar();
    }
    ImGui::SameLine();
    const int steps = GetScaleFactor(scaleReferenceSize);
    const bool rerun = pressed && (steps != scaleSteps || modelLoadState != modelrevision);
    scaleSteps = steps;
    return rerun;
}
