// Defines the engine's DrawSaveButtons and DrawBatchButtons operations.
//
// The right end of the bottom bar: the save row in single-photograph mode,
// the batch row while a batch list is in use. The buttons only set requests
// that the deferred actions carry out after the frame, or start the batch.
#include <imgui.h>

#include "engine/PhotoEngine.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

namespace {

// Pushes three colours; the caller must match them with PopStyleColor(3) once its blue buttons are
// drawn.
void PushBlueButton() {
    ImGui::PushStyleColor(ImGuiCol_Button, ui::kAccentBlue);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::kAccentBlueHover);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::kAccentBlueHover);
}

}  // namespace

// Places the row from the window's right and bottom edges. SameLine also moves the cursor back to
// the previous item's line, so the height is set again after it for each button.
void PhotoEngine::DrawSaveButtons() {
    const float s = ui::StyleScale();
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 window = ImGui::GetWindowSize();
    // Width kept free for the optional button on the left: its text and four item spacings, or two
    // spacings without it.
    const float n = showNotHappyButton ? ImGui::CalcTextSize(notHappyTitle.c_str()).x + 4.0f * style.ItemSpacing.x
                                       : 2.0f * style.ItemSpacing.x;
    const float top = window.y - 48.0f * s;
    // With a window 1000 wide, scale 1, n = 16 and a frame padding of 4, the row starts at 1000 -
    // 16 - 246 + 8 = 746.
    ImGui::SameLine(window.x - n - 246.0f * s + 2.0f * style.FramePadding.x);
    ImGui::SetCursorPosY(top);
    if (showNotHappyButton) DrawNotHappyButton();
    ImGui::SameLine();
    ImGui::SetCursorPosY(top);
    if (ui::SizedButton("Cancel", ImVec2(90.0f * s, 36.0f * s))) cancelRequested = true;
    ImGui::SameLine();
    ImGui::SetCursorPosY(top);
    PushBlueButton();
    if (ui::ImageTextButton(nullptr, "Save", ImVec2(0, 0), ImVec2(0, 0),
                            ImVec2(90.0f * s - 2.0f * style.FramePadding.x, 36.0f * s), -1, ImVec4(0, 0, 0, 0),
                            ImVec4(1, 1, 1, 1), ImVec2(0, 0), ImVec2(1, 1), ImDrawFlags_RoundCornersLeft)) {
        // One field holds the file request, so a later button in the same frame replaces an
        // earlier one. RunDeferredActions reads it and sets it back to none.
        fileRequest = FileRequestSave;
    }
    ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
    ImGui::SetCursorPosY(top);
    const bool saveAs = ui::ImageTextButton(icons[Icon::SaveAs], "##as", ImVec2(20.0f * s, 20.0f * s), ImVec2(0, 0),
                                            ImVec2(54.0f * s, 36.0f * s), -1, ImVec4(0, 0, 0, 0), ImVec4(1, 1, 1, 1),
                                            ImVec2(0, 0), ImVec2(1, 1), ImDrawFlags_RoundCornersRight);
    // IsItemHovered refers to the last item, so it is asked before anything else is drawn. The
    // tooltip waits until the blue colours are popped.
    const bool saveAsHovered = ImGui::IsItemHovered();
    if (saveAs) fileRequest = FileRequestSaveAs;
    ImGui::PopStyleColor(3);
    if (saveAsHovered) ui::ShowTooltip("Save As");
}

// Reads the batch state once, so the whole row is drawn for one state even if it changes
// meanwhile.
void PhotoEngine::DrawBatchButtons() {
    const float s = ui::StyleScale();
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 window = ImGui::GetWindowSize();
    const BatchState state = batchList.batchState.load();
    // Repeated on each draw, so another mask tool can't stay selected while the list has a state
    // other than Empty.
    if (state != BatchState::Empty) maskPainting.SelectTool(MaskToolPanZoom);
    const float top = window.y - 48.0f * s;
    const bool loaded = !imageHandler.sourceImage.Empty();
    // While a run works through the list, it can only be cancelled.
    const bool running = state == BatchState::Processing;
    ImGui::SetCursorPosY(top);
    // Before a first photograph is open, or after the run is done, the row shrinks to Clear List,
    // whose right edge lies 108 - 90 = 18 units from the window's edge.
    if ((state == BatchState::LoadingPreviews && !loaded) || state == BatchState::Done) {
        ImGui::SetCursorPosX(window.x - 108.0f * s);
        if (ui::SizedButton(" Clear List ", ImVec2(90.0f * s, 36.0f * s))) clearListRequested = true;
        return;
    }
    // Counted from the right edge in scaled units, the last of the three buttons spans 108 to 18,
    // in line with the lone Clear List above. Cancel starts at 198 plus one item spacing, and this
    // button at 300 plus two.
    ImGui::SetCursorPosX(window.x - 300.0f * s - 2.0f * style.ItemSpacing.x);
    ImGui::BeginDisabled(running);
    if (ui::SizedButton(" Clear List ", ImVec2(90.0f * s, 36.0f * s))) clearListRequested = true;
    ImGui::EndDisabled();
    ImGui::SameLine(window.x - 198.0f * s - style.ItemSpacing.x);
    ImGui::SetCursorPosY(top);
    if (ui::SizedButton("Cancel", ImVec2(90.0f * s, 36.0f * s))) cancelRequested = true;
    ImGui::SameLine();
    ImGui::SetCursorPosY(top);
    PushBlueButton();
    ImGui::BeginDisabled(running);
    // The part from "##" on belongs to the button's id and isn't shown. States other than
    // LoadingPreviews that get this far read Resume, including a run in progress, where the button
    // is disabled.
    const char* label = state == BatchState::LoadingPreviews ? " Start " : " Resume ##batching";
    // Unlike the other buttons of this row, this one acts at once, within the frame.
    if (ui::SizedButton(label, ImVec2(90.0f * s, 36.0f * s))) StartBatch();
    ImGui::EndDisabled();
    ImGui::PopStyleColor(3);
}
