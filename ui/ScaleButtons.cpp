// Defines the engine's DrawPortraitScaleButtons operation.
//
// The portrait-scale row of the bottom bar and the popups: four buttons that
// set the portrait scale; the caller runs the network again when the press
// needs it.
#include <imgui.h>

#include <optional>

#include "engine/Parameters.h"
#include "engine/PhotoEngine.h"
#include "engine/PortraitScale.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

namespace {

// The icon of the Auto button follows the open photograph's face estimate.
platform::Texture* AutoIcon(const PhotoEngine& e) {
    switch (FaceRatioBandOf(e.faceRatio)) {
        case FaceRatioBand::CloseUp: return e.icons[Icon::PortraitCloseUp];
        case FaceRatioBand::HalfLength: return e.icons[Icon::PortraitHalf];
        case FaceRatioBand::FullLength: return e.icons[Icon::PortraitFull];
        case FaceRatioBand::Unknown: break;
    }
    return e.icons[Icon::PortraitUnknown];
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
        {"##face1", PortraitCloseUp, icons[Icon::PortraitCloseUp], 28.0f, 0, ImDrawFlags_RoundCornersNone, true,
         "Close-up portrait"},
        {"##face2", PortraitHalfLength, icons[Icon::PortraitHalf], 28.0f, 0, ImDrawFlags_RoundCornersNone, true,
         "Half-length portrait"},
        {"##face3", PortraitFullLength, icons[Icon::PortraitFull], 28.0f, static_cast<int>(style.FrameRounding),
         ImDrawFlags_RoundCornersRight, false, "Full-length portrait"},
    };
    std::optional<int32_t> chosen;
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
            chosen = b.value;
        }
        if (ImGui::IsItemHovered()) ui::ShowTooltip("%s", b.tooltip);
        if (b.square) ImGui::PopStyleVar();
    }
    ImGui::SameLine();
    if (chosen) return ChangePortraitScale(*chosen);
    // The steps follow a scale changed elsewhere (a parameter file), so a
    // press compares against what the network last ran with.
    UpdateScaleSteps();
    return false;
}
