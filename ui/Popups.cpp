// Defines the engine's DrawProgressPopup operation.
//
// The two modal popups of running work: the progress popup (portrait-scale
// row, status, Cancel, a thin bar) and the changed-resolution popup that a
// scale change during a batch opens. The main window opens and begins them;
// their bodies here end them.
#include "ui/MainWindow.h"

#include <imgui.h>

#include <string>

#include "engine/PhotoEngine.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

namespace {

const ImVec4 kFlatButton{1.0f, 1.0f, 1.0f, 0.1f};
const ImVec4 kFlatButtonHovered{196 / 255.0f, 204 / 255.0f, 212 / 255.0f, 0.35f};
const ImVec4 kStartOver{0.0f, 129 / 255.0f, 248 / 255.0f, 1.0f};

bool ScaleRowAllowed(const PhotoEngine& e) {
    if (e.savePending) return false;
    const BatchState state = e.batchList.batchState.load();
    return state != BatchState::Done;
}

// The status line, centred against a 28-pixel row and cut short of the
// button that follows at x = right (a long file name would run under it and
// widen the popup).
void StatusText(const std::string& text, const ImVec4* colour, float right) {
    if (text.empty()) return;
    const float s = ui::StyleScale();
    ImGui::SameLine();
    const float room = right - ImGui::GetCursorPosX() - ImGui::GetStyle().ItemSpacing.x;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (28.0f * s - ImGui::CalcTextSize("Aj").y) / 2.0f);
    if (colour != nullptr) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
    ImGui::Text("%s", ui::FitText(text, room).c_str());
    if (colour != nullptr) ImGui::PopStyleColor();
}

// The row's button at x, level with the scale row rather than the lowered
// status text.
void SameRowAt(float x, float rowTop) {
    ImGui::SameLine(x);
    ImGui::SetCursorPosY(rowTop);
}

void PushFlatButton(float s) {
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f * s);
    ImGui::PushStyleColor(ImGuiCol_Button, kFlatButton);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kFlatButtonHovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, kFlatButtonHovered);
}

void PopFlatButton() {
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();
}

void ProgressBar(float progress, const ImVec4& colour) {
    const float s = ui::StyleScale();
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, colour);
    ImGui::ProgressBar(progress, ImVec2(576.0f * s, ImGui::GetStyle().FramePadding.y));
    ImGui::PopStyleColor();
}

}  // namespace

void PhotoEngine::DrawProgressPopup() {
    const float s = ui::StyleScale();
    const BatchState state = batchList.batchState.load();
    const float rowTop = ImGui::GetCursorPosY();
    if (!savePending) DrawProgressExtras();
    if (ScaleRowAllowed(*this)) {
        ImGui::PushStyleColor(ImGuiCol_Button, kFlatButton);
        if (DrawPortraitScaleRow()) {
            if (state == BatchState::Processing || state == BatchState::Stopped) {
                NoteScaleChangeDuringBatch();
            } else {
                ReloadModel(true);
            }
        }
        ImGui::PopStyleColor();
    }
    StatusText(statusText, nullptr, 516.0f * s);
    SameRowAt(516.0f * s, rowTop);
    PushFlatButton(s);
    if (ui::SizedButton("Cancel", ImVec2(72.0f * s, 28.0f * s))) cancelRequested = true;
    PopFlatButton();
    ProgressBar(progress.load(), ui::kAccentBlue);
    // Between two photographs of a batch nothing is busy for a frame: the
    // popup stays open through the run rather than flicker.
    const bool batchWorking = state == BatchState::Processing && batchRun.step != BatchRun::Step::Idle;
    // A save thread that a Cancel stopped ends its step first: the popup
    // keeps the photograph it still reads from being changed meanwhile.
    if (!busy.load() && !opening && !saveOnThread && (!batchWorking || resolutionChanged)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void DrawResolutionChangedPopup(PhotoEngine& e) {
    const float s = ui::StyleScale();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float width = ImGui::GetWindowWidth();
    const bool stopped = e.batchList.batchState.load() == BatchState::Stopped;
    e.statusText = "Resolution was changed";
    const float rowTop = ImGui::GetCursorPosY();
    if (!e.savePending) e.DrawProgressExtras();
    if (ScaleRowAllowed(e)) {
        ImGui::PushStyleColor(ImGuiCol_Button, kFlatButton);
        e.DrawPortraitScaleRow();  // a press changes the scale and starts no work
        ImGui::PopStyleColor();
    }
    const ImVec4 white(1, 1, 1, 1);
    const float changeButton = width - 12.0f * s - 140.0f * s;
    StatusText(e.statusText, stopped ? &ui::kStoppedOrange : &white, changeButton);
    SameRowAt(changeButton, rowTop);
    PushFlatButton(s);
    if (ui::SizedButton("Cancel the change", ImVec2(140.0f * s, 28.0f * s))) {
        e.CancelScaleChange();
        ImGui::CloseCurrentPopup();
    }
    PopFlatButton();
    ProgressBar(e.progress.load(), stopped ? ui::kStoppedOrange : ui::kAccentBlue);

    ImGui::SetCursorPosX(width - 12.0f * s - 180.0f * s - style.ItemSpacing.x);
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(kStartOver.x, kStartOver.y, kStartOver.z, 0.25f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(kStartOver.x, kStartOver.y, kStartOver.z, 0.5f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(kStartOver.x, kStartOver.y, kStartOver.z, 0.15f));
    ImGui::PushStyleColor(ImGuiCol_Text, kStartOver);
    if (ui::SizedButton(" Start over ", ImVec2(90.0f * s, 28.0f * s))) {
        e.StartBatchOver();
        ImGui::CloseCurrentPopup();
    }
    ImGui::PopStyleColor(4);
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Button, ui::kAccentBlue);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::kAccentBlueHover);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::kAccentBlueHover);
    if (ui::SizedButton(" Resume ", ImVec2(90.0f * s, 28.0f * s))) {
        e.StartBatch();
        ImGui::CloseCurrentPopup();
    }
    ImGui::PopStyleColor(3);
    ImGui::EndPopup();
}
