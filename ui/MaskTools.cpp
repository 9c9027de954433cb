// Defines the engine's DrawMaskTools and PaintMaskStroke operations.
//
// The tool column (pan & zoom, brush, eraser, brush size, invert) with its
// keys, and the stroke operation the canvas calls.
//
// Keys act once per press and only while no pass runs on the processing
// thread: a pass there reads the mask and the tool, and waiting for it would
// freeze the window behind its progress popup. A tool key that selects the
// tool already in use changes nothing, so nothing re-renders.
#include <imgui.h>
#include <imgui_internal.h>

#include "engine/MaskEditing.h"
#include "engine/PhotoEngine.h"
#include "platform/Keys.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

namespace {

const ImVec4 kGrey{65 / 255.0f, 65 / 255.0f, 65 / 255.0f, 1.0f};
const ImVec4 kWhite{1.0f, 1.0f, 1.0f, 1.0f};

bool ToolButton(platform::Texture* icon, const char* id, bool selected, const char* tooltip, float s, int padding) {
    const bool pressed = ui::ImageTextButton(icon, id, ImVec2(20.0f * s, 20.0f * s), ImVec2(0, 0),
                                             ImVec2(36.0f * s, 36.0f * s), padding, selected ? ui::kAccentBlue : kGrey,
                                             kWhite, ImVec2(0, 0), ImVec2(1, 1), 0);
    if (ImGui::IsItemHovered()) ui::ShowTooltip("%s", tooltip);
    return pressed;
}

int64_t MaskBytes(const PhotoEngine& e) {
    const FloatImage& photo = e.imageHandler.sourceImage;
    return int64_t{photo.width} * photo.height;
}

// The mask may be written: it exists and no pass runs on the processing thread.
bool MaskEditable(const PhotoEngine& e) {
    return e.mask != nullptr && !e.busy.load() && e.processingThreads.load() == 0;
}

// Selects a tool; only a real change asks for a new pass (the view switches
// between the blend and the mask preview).
void SelectMaskTool(PhotoEngine& e, int tool) {
    if (e.maskPainting.SelectTool(tool)) e.parametersChanged = true;
}

}  // namespace

void PhotoEngine::DrawMaskTools() {
    const float s = ui::StyleScale();
    const ImGuiIO& io = ImGui::GetIO();
    const bool ctrl = platform::CtrlDown();
    const int padding = static_cast<int>(ImGui::GetStyle().FrameRounding);
    const bool keys = !io.WantTextInput && !busy.load() && processingThreads.load() == 0;
    // "While the window is focused": no popup holds the keys. (Focus within
    // the window moves to the zoom popup or a toast when they are clicked;
    // the keys keep working then.)
    const bool focused = ImGui::GetTopMostPopupModal() == nullptr;

    if (ToolButton(icons[Icon::PanZoom], "##zoom", maskPainting.Tool() == MaskToolPanZoom, "Pan & Zoom", s, padding) ||
        (keys && platform::LetterPressed('z', false))) {
        SelectMaskTool(*this, MaskToolPanZoom);
    }
    if (batchList.InUse() || !maskToolsEnabled) return;

    if (ToolButton(icons[Icon::Brush], "##brush", maskPainting.Tool() == MaskToolBrush, "Brush (Ctrl + click to fill mask)", s,
                   padding) ||
        (keys && focused && platform::LetterPressed('b', false))) {
        SelectMaskTool(*this, MaskToolBrush);
        if (ctrl && MaskEditable(*this)) {
            maskedit::FillMask(mask.get(), MaskBytes(*this), 255);
            NoteMaskEdit();
            parametersChanged = true;
        }
    }
    if (ToolButton(icons[Icon::Eraser], "##eraser", maskPainting.Tool() == MaskToolEraser, "Eraser (Ctrl + click to erase mask)", s,
                   padding) ||
        (keys && focused && platform::LetterPressed('e', false))) {
        SelectMaskTool(*this, MaskToolEraser);
        if (ctrl && MaskEditable(*this)) {
            maskedit::FillMask(mask.get(), MaskBytes(*this), 0);
            NoteMaskEdit();
            parametersChanged = true;
        }
    }

    if (maskPainting.ToolShowsMask()) {
        int radius = maskPainting.BrushRadius();
        ImGui::VSliderInt("##BrushSize", ImVec2(28.0f * s, 100.0f * s), &radius, MaskPainting::kMinBrushRadius,
                          MaskPainting::kMaxBrushRadius, "%d");
        if (!io.WantTextInput) {
            // Held brackets step the radius every frame, like the slider's drag.
            if (platform::KeyDown(platform::Key::RightBracket)) {
                radius += 1;
            } else if (platform::KeyDown(platform::Key::LeftBracket)) {
                radius -= 1;
            }
        }
        maskPainting.SetBrushRadius(radius);
    }

    if (ToolButton(icons[Icon::Invert], "##swap", false, "Invert mask", s, padding) ||
        (keys && focused && platform::LetterPressed('s', false))) {
        if (MaskEditable(*this)) {
            maskedit::InvertMask(mask.get(), MaskBytes(*this));
            NoteMaskEdit();
            parametersChanged = true;
        }
    }
}

void PhotoEngine::PaintMaskStroke(int x, int y, bool continues) {
    if (!MaskEditable(*this)) return;
    const FloatImage& photo = imageHandler.sourceImage;
    kernels::PixelRect touched;
    if (maskPainting.Paint(mask.get(), photo.width, photo.height, x, y, continues,
                           ImGui::IsMouseDown(ImGuiMouseButton_Right), ImGui::GetFrameCount(), &touched)) {
        NoteMaskEdit(touched);
        parametersChanged = true;
    }
}
