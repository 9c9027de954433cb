// Defines the engine's DrawMainWindow, DrawBottomBar, DrawMiddleBar,
// DrawStrengthSlider, DrawHoldButton, DrawPortraitScaleRow and
// ReleaseMouseIfHovered operations.
//
// The main window of a frame and its two bars.
//
// Index:
//   1. DrawMainWindow: popups, body, batch strip, bottom bar, toasts, in order
//   2. DrawBottomBar: settings button, portrait-scale row, save/batch buttons
//   3. DrawMiddleBar and the strength slider (FillSlider draws it)
//   4. DrawHoldButton, DrawPortraitScaleRow, ReleaseMouseIfHovered
#include "ui/MainWindow.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "engine/Parameters.h"
#include "engine/PhotoEngine.h"
#include "platform/Keys.h"
#include "ui/MainWindowRules.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

namespace {

// NoBringToFrontOnFocus keeps a click in this window, which fills the screen area, from raising it
// over the smaller windows drawn on top.
constexpr ImGuiWindowFlags kMainWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
    ImGuiWindowFlags_NoBringToFrontOnFocus;
constexpr ImGuiWindowFlags kPopupFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_AlwaysAutoResize;
// Unlike the other popups this one leaves out NoScrollWithMouse, so the wheel can still scroll it.
constexpr ImGuiWindowFlags kSettingsFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                            ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                            ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize;

// The viewport's position is added because ImGui places windows in screen coordinates.
ImVec2 ViewportCentre() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    return ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f);
}

// The pivot of one half centres the popup whatever size it gets. The placement goes to the next
// window begun, so this must stand directly before the popup it is meant for; BeginPopupModal
// drops it when that popup is closed.
void CentreNextPopup() { ImGui::SetNextWindowPos(ViewportCentre(), ImGuiCond_Always, ImVec2(0.5f, 0.5f)); }

bool PhotographLoaded(const PhotoEngine& e) { return !e.imageHandler.sourceImage.Empty(); }
// A run works on a photograph, also while it is still read (nothing is busy then).
bool BatchWorking(const PhotoEngine& e) {
    // The state alone does not count: a batch marked as processing whose step is idle is not
    // working on a photograph.
    return e.batchList.batchState.load() == BatchState::Processing && e.batchRun.step != BatchRun::Step::Idle;
}

void DrawPopups(PhotoEngine& e, float s) {
    // "Not happy?"
    CentreNextPopup();
    e.DrawNotHappyPopup();

    // Changed resolution.
    CentreNextPopup();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12.0f * s);
    if (ImGui::BeginPopupModal("Resolution Was Changed", nullptr, kPopupFlags)) DrawResolutionChangedPopup(e);
    ImGui::PopStyleVar();

    // Settings.
    CentreNextPopup();
    ImGui::PushStyleColor(ImGuiCol_PopupBg, ui::Rgba(30, 30, 30, 255));
    ImGui::PushStyleColor(ImGuiCol_Border, ui::Rgba(65, 65, 65, 255));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12.0f * s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24.0f * s, 24.0f * s));
    if (ImGui::BeginPopupModal("##Settings", nullptr, kSettingsFlags)) e.DrawSettingsPopup();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);

    // Progress, or the changed-resolution popup that replaces it.
    ImGui::SetNextWindowBgAlpha(0.9f);
    CentreNextPopup();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f * s);
    if (e.resolutionChanged) {
        // The flag works once. This stops the batch and opens the popup, whose own BeginPopupModal
        // was already passed above, so it first appears in the next frame.
        e.resolutionChanged = false;
        e.batchList.batchState.store(BatchState::Stopped);
        e.statusText = "Resolution was changed";
        ImGui::OpenPopup("Resolution Was Changed");
        // Nothing begins a window here this frame: the placement set above
        // must not fall to the next window begun.
        GImGui->NextWindowData.ClearFlags();
    } else {
        // ImGui takes the identity of a window from the part after the three number signs, so the
        // title can change during a run while the popup stays the same one.
        const std::string id = e.progressTitle + "###progress";
        if (ImGui::BeginPopupModal(id.c_str(), nullptr, kPopupFlags)) {
            e.DrawProgressPopup();
        } else if (e.busy.load() || e.opening || BatchWorking(e)) {
            // Reached only while the popup is not open, so it is not opened again each frame. It
            // shows from the next frame on.
            ImGui::OpenPopup(id.c_str());
        }
    }
    ImGui::PopStyleVar();
}

void DrawMainWindowFrame(PhotoEngine& e, int width, int height) {
    const float s = ui::StyleScale();
    // The slider edits this copy. Reading it afresh each frame lets a strength changed elsewhere
    // show, and DrawStrengthSlider passes its edits back through SetStrengthPercent.
    e.strengthPercent = e.StrengthPercent();
    mainwindow::ShowPendingErrorAsToast(e);

    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    // The window is made wider than the given width by part of what the full window has beyond it.
    // With a width of 1000 and a windowWidth of 1275 it is 1000 + 275 / 2.75 = 1100.
    ImGui::SetNextWindowSize(
        ImVec2(static_cast<float>(width) + static_cast<float>(e.windowWidth - width) / 2.75f, static_cast<float>(height)));
    // Read once per frame. The atomic state can change while the frame is drawn, and DrawPopups
    // may set it to stopped, but BeginDisabled and EndDisabled must see the same answer or ImGui's
    // disabled stack is left unbalanced.
    e.batchBusy = e.batchList.batchState.load() == BatchState::Processing;
    ImGui::Begin("##MainWindow", nullptr, kMainWindowFlags);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0f * s, 12.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 2.0f);

    DrawPopups(e, s);

    const float W = ImGui::GetWindowWidth(), H = ImGui::GetWindowHeight();
    const ImVec2 centre = ViewportCentre();
    if (PhotographLoaded(e)) {
        ImGui::SetCursorPosY(12.0f * s);
        ImGui::Indent(6.0f * s);
        // DrawImageView draws the middle bar itself, so this branch has no call for it, unlike the
        // batch branch below.
        e.DrawImageView(static_cast<int>(W), height);
        ImGui::Unindent(6.0f * s);
    } else if (e.batchList.InUse()) {
        ImGui::Indent(6.0f * s);
        e.DrawMaskViewButton();
        // A mask-view button may leave its line open for what follows (the
        // Venalis one does); the middle bar's separator would take that
        // line's height and push the bar down over the strip.
        ImGui::NewLine();
        ImGui::Unindent(6.0f * s);
        e.DrawMiddleBar();
        e.DrawStartPanel(width, height, Point2{centre.x, centre.y});
    } else {
        ImGui::SetCursorPos(ImVec2(12.0f * s, H - 32.0f * s - ImGui::GetStyle().ItemSpacing.y));
        e.DrawStartPanel(width, height, Point2{centre.x, centre.y});
    }

    e.DrawBatchStrip(width, height);
    e.DrawBottomBar();

    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 5.0f * s);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::Rgba(43, 43, 43, 100));
    DrawToasts(e, static_cast<int>(W), static_cast<int>(H));
    ImGui::PopStyleColor();
    // Three: the rounding pushed for the toasts, and the window padding and popup border pushed
    // just after Begin.
    ImGui::PopStyleVar(3);
    ImGui::End();
}

}  // namespace

//------------------------------------------------------------------------------
// 1. The frame
//------------------------------------------------------------------------------

void PhotoEngine::DrawMainWindow(int width, int height) {
    // An exception leaves the style stacks as it found them, so the frame's
    // handler meets balanced stacks.
    ImGuiContext& g = *GImGui;
    // The depths on entry. If there were 2 colours here and 5 when an exception is caught, 3 are
    // popped, which leaves the caller's own entries alone.
    const int colours = g.ColorStack.Size, variables = g.StyleVarStack.Size;
    try {
        DrawMainWindowFrame(*this, width, height);
    } catch (...) {
        if (g.ColorStack.Size > colours) ImGui::PopStyleColor(g.ColorStack.Size - colours);
        if (g.StyleVarStack.Size > variables) ImGui::PopStyleVar(g.StyleVarStack.Size - variables);
        // Only the stacks are put right here. The exception goes on to the caller, which has to
        // deal with the error.
        throw;
    }
}

//------------------------------------------------------------------------------
// 2. The bottom bar
//------------------------------------------------------------------------------

void PhotoEngine::DrawBottomBar() {
    const float s = ui::StyleScale();
    // Drawn before the early return, so the settings can be reached with no photograph loaded and
    // no batch.
    DrawSettingsButton();
    const bool batchInUse = batchList.InUse();
    if (!PhotographLoaded(*this) && !batchInUse) return;

    ImGui::SameLine();
    const ImGuiStyle& style = ImGui::GetStyle();
    const mainwindow::BottomBarLayout layout{ImGui::GetWindowWidth(),
                                             s,
                                             ViewportCentre().x,
                                             sidePanelWidth,
                                             batchInUse,
                                             showNotHappyButton,
                                             ImGui::CalcTextSize(notHappyTitle.c_str()).x,
                                             style.ItemSpacing.x,
                                             style.FramePadding.x};
    // Without a value the cursor stays where SameLine put it, right after the settings button.
    if (const auto x = mainwindow::PortraitRowX(layout)) ImGui::SetCursorPosX(*x);

    if (DrawPortraitScaleRow()) {
        // A new portrait scale changes the network's input: run it again.
        passStarted.store(false);
        outputValid.store(false);
        // The order matters: the processing thread has to end before the model it may be using is
        // loaded again, and a new run can start only once that model is there.
        JoinProcessing();
        LoadMainModel(startMode, true);
        StartProcessing(true);
    }
    if (standalone) {
        if (batchInUse) {
            DrawBatchButtons();
        } else {
            DrawSaveButtons();
        }
    }
    // Placed from the window's bottom edge, so the line does not depend on how high the buttons
    // drawn before it were.
    ImGui::SetCursorPosY(ImGui::GetWindowHeight() - static_cast<float>(barHeight));
    ImGui::Separator();
}

//------------------------------------------------------------------------------
// 3. The middle bar and the strength slider
//------------------------------------------------------------------------------

void PhotoEngine::DrawMiddleBar() {
    const float s = ui::StyleScale();
    const bool batchInUse = batchList.InUse();
    const float strip = batchInUse ? static_cast<float>(batchStripHeight) : 0.0f;
    // Leaves room below for this bar, the bottom bar and the strip. With a window of 900, bars of
    // 60 and a strip of 100 the top is at 900 - 120 - 100 = 680.
    ImGui::SetCursorPos(ImVec2(0.0f, ImGui::GetWindowHeight() - 2.0f * static_cast<float>(barHeight) - strip));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    ImGui::Separator();
    // Takes off the frame padding alone, which was zero just for the separator. The sliders in the
    // child need the normal padding, while the zero window padding stays until the child has
    // ended.
    ImGui::PopStyleVar();

    ImGui::BeginChild("##middlebar", ImVec2(0.0f, static_cast<float>(barHeight)), false, 0);
    const float W = ImGui::GetWindowWidth(), H = ImGui::GetWindowHeight();
    ImGui::Dummy(ImVec2(0.0f, 12.0f * s));
    const float labelWidth = makeMaskLabel.empty() ? 0.0f : ImGui::CalcTextSize(makeMaskLabel.c_str()).x;
    const int w = mainwindow::StrengthSliderWidth(W, labelWidth, s);
    // Copied so that the BeginDisabled and EndDisabled around the sliders agree even if batchBusy
    // should change between them.
    const bool disabled = batchBusy;
    if (disabled) ImGui::BeginDisabled();
    if (!UseAlternateSliderLayout()) {
        // Centres the slider, then shifts it left by the side panel and a margin. With W 1000, w
        // 300, a panel of 60 and scale 1, x is 500 - 150 - 60 - 6 = 284. A very wide slider would
        // give a negative x, so the next line keeps it from going left of the cursor.
        const float x = W / 2.0f - static_cast<float>(w / 2) - static_cast<float>(sidePanelWidth) - 6.0f * s;
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), x));
    }
    DrawStrengthSlider(w);
    DrawExtraSliders(w);
    if (disabled) ImGui::EndDisabled();
    if (batchInUse) {
        // In a batch the strip lies directly below, and this line on the bar's last pixel row
        // divides the two.
        ImGui::SetCursorPosY(H - 1.0f);
        ImGui::Separator();
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
}

bool PhotoEngine::DrawStrengthSlider(int width) {
    // An empty label means there is no strength slider, and parametersChanged stays as it was.
    if (blendLabel.empty()) return false;
    // Kept so that a change noted earlier is not lost when this slider did not move.
    const bool wasChanged = parametersChanged;
    // The label becomes part of a printf format, so it must not contain a percent sign. The
    // strength is shown without decimals.
    const std::string format = blendLabel + ": %.0f";
    ImFont* font = ui::GetFont(*this, ui::FontRole::Bold);
    const float H = ImGui::GetWindowHeight();

    ImGui::SetNextItemWidth(static_cast<float>(width));
    ImGui::SetWindowFontScale(0.7f);
    // FillSlider uses the grab rounding for the frame and the filled bar too, so this one value
    // rounds the whole slider. The font size already includes the scale of 0.7 set above.
    ImGui::PushStyleVar(ImGuiStyleVar_GrabRounding, 0.7f * ImGui::GetFontSize());
    ImGui::PushStyleColor(ImGuiCol_Text, ui::Rgba(195, 195, 195, 255));
    ImGui::PushStyleColor(ImGuiCol_Button, ui::kAccentBlue);
    if (font != nullptr) ImGui::PushFont(font);
    ImGui::SetCursorPosY(H / 2.0f - 0.7f * ImGui::GetFontSize() - ImGui::GetStyle().FramePadding.x);

    const float minimum = 0.0f;
    bool changed = FillSlider("##alpha", ImGuiDataType_Float, &strengthPercent, &minimum, &maxStrength, format.c_str(), 0);
    // Double clicks are told from the events, so a slow frame between the
    // two presses does not turn them into two single clicks.
    const ImVec2 r0 = ImGui::GetItemRectMin(), r1 = ImGui::GetItemRectMax();
    if (ImGui::IsItemHovered() && doubleClicks.DoubleClickedIn(r0.x, r0.y, r1.x, r1.y)) {
        // Ends the drag that the second press began. Otherwise the slider would follow the mouse
        // again in the next frame and overwrite the default set here.
        ImGui::ClearActiveID();
        strengthPercent = StrengthPercentOf(alpha1Default);
        changed = true;
    }

    if (font != nullptr) ImGui::PopFont();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
    ImGui::SetWindowFontScale(1.0f);

    parametersChanged = wasChanged || changed;
    if (parametersChanged) {
        // A typed value can be anything: the engine's setter keeps it in the
        // slider's range (as for the command line's), and the slider shows
        // what it kept.
        SetStrengthPercent(strengthPercent);
        strengthPercent = StrengthPercent();
    }
    // Asks about the last item, which is still the slider, so no other item may be added between
    // the slider and this call.
    return ReleaseMouseIfHovered();
}

// Goes through the steps of ImGui's own SliderScalar but draws a different bar and knob. It relies
// on functions and fields from imgui_internal.h, which may change between ImGui versions, so check
// it when the library is updated. It returns true in a frame where the value was edited.
bool FillSlider(const char* label, ImGuiDataType type, void* value, const void* minimum, const void* maximum,
                const char* format, ImGuiSliderFlags flags) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    ImGuiContext& g = *GImGui;
    const ImGuiStyle& style = g.Style;
    const ImGuiID id = window->GetID(label);
    const float w = ImGui::CalcItemWidth();
    // The last argument hides the part after a double number sign. A label such as "##alpha" gets
    // width 0 but still the height of one text line, which the frame height below depends on.
    const ImVec2 labelSize = ImGui::CalcTextSize(label, nullptr, true);
    const ImRect frame(window->DC.CursorPos,
                       ImVec2(window->DC.CursorPos.x + w, window->DC.CursorPos.y + labelSize.y + 2.0f * style.FramePadding.y));
    // The label is drawn beside the frame but takes no room of its own.
    ImGui::ItemSize(frame, style.FramePadding.y);
    // False when the frame is clipped out of view; the room is already taken by then, so the
    // layout does not jump. The Inputable flag lets the Tab key reach the slider.
    if (!ImGui::ItemAdd(frame, id, &frame, ImGuiItemFlags_Inputable)) return false;
    if (format == nullptr) format = ImGui::DataTypeGetInfo(type)->PrintFmt;

    // Ctrl+click, tabbing or navigation input turn the slider into a text field.
    const bool hovered = ImGui::ItemHoverable(frame, id);
    // True when the text field was opened in an earlier frame. The tests below are then skipped so
    // that they do not take the active state from it.
    bool typing = ImGui::TempInputIsActive(id);
    if (!typing) {
        const bool tabbed = (g.LastItemData.StatusFlags & ImGuiItemStatusFlags_FocusedByTabbing) != 0;
        const bool clicked = hovered && g.IO.MouseClicked[0];
        if (tabbed || clicked || g.NavActivateId == id || g.NavActivateInputId == id) {
            // Making the slider active on the press lets SliderBehavior below move the value in
            // this same frame and keep following the mouse until release.
            ImGui::SetActiveID(id, window);
            ImGui::SetFocusID(id, window);
            ImGui::FocusWindow(window);
            // While the slider is active the left and right keys change its value, so they are
            // kept from moving the focus to another item.
            g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right);
            if (tabbed || (clicked && g.IO.KeyCtrl) || g.NavActivateInputId == id) typing = true;
        }
    }
    if (typing) {
        const bool clamp = (flags & ImGuiSliderFlags_AlwaysClamp) != 0;
        // The limits apply to typed text only with the AlwaysClamp flag. DrawStrengthSlider passes
        // no flags, so a typed 250 comes back as 250 and is left to SetStrengthPercent.
        return ImGui::TempInputScalar(frame, id, label, type, value, format, clamp ? minimum : nullptr,
                                      clamp ? maximum : nullptr);
    }

    const ImU32 frameColour = ImGui::GetColorU32(g.ActiveId == id ? ImGuiCol_FrameBgActive
                                                 : hovered        ? ImGuiCol_FrameBgHovered
                                                                  : ImGuiCol_FrameBg);
    ImGui::RenderNavHighlight(frame, id);
    ImGui::RenderFrame(frame.Min, frame.Max, frameColour, true, style.GrabRounding);

    ImRect grab;
    // Handles the mouse and keys, writes the value and fills in the grab rectangle, so everything
    // drawn from here on shows the new value.
    const bool changed = ImGui::SliderBehavior(frame, id, type, value, minimum, maximum, format, flags, &grab);
    if (changed) ImGui::MarkItemEdited(id);

    // A filled bar up to the grab and a round knob instead of the grab box.
    if (grab.Max.x > grab.Min.x) {
        // With the grab at the left end the bar would be too short for its rounded corners, so the
        // knob is drawn alone.
        if (grab.Min.x > frame.Min.x + style.FrameRounding) {
            window->DrawList->AddRectFilled(frame.Min, ImVec2(grab.Max.x, frame.Max.y), ImGui::GetColorU32(ImGuiCol_Button),
                                            style.GrabRounding);
        }
        // A little more than half the frame's height, so the knob stands out above and below. A
        // height of 20 and a rounding of 4 give (20 + 2) / 2 = 11, one pixel over at each side.
        const float radius = (frame.GetHeight() + style.FrameRounding / 2.0f) / 2.0f;
        window->DrawList->AddCircleFilled(
            grab.GetCenter(), radius, ImGui::GetColorU32(g.ActiveId == id ? ImGuiCol_SliderGrabActive : ImGuiCol_SliderGrab),
            32);
    }

    // The text holds the whole format, label included. Anything beyond 63 characters is cut off.
    char text[64];
    const char* end = text + ImGui::DataTypeFormatString(text, IM_ARRAYSIZE(text), type, value, format);
    ImGui::RenderTextClipped(frame.Min, frame.Max, text, end, nullptr, ImVec2(0.5f, 0.5f));
    if (labelSize.x > 0.0f) {
        ImGui::RenderText(ImVec2(frame.Max.x + style.ItemInnerSpacing.x, frame.Min.y + style.FramePadding.y), label);
    }
    return changed;
}

//------------------------------------------------------------------------------
// 4. Hold button, portrait-scale row, mouse release
//------------------------------------------------------------------------------

void PhotoEngine::DrawHoldButton(const char* label) {
    const float s = ui::StyleScale();
    // A batch's save thread clears and restores the flag while it renders.
    const bool wasShown = std::atomic_ref<bool>(showMask).load();
    const bool disabled = batchBusy;
    if (disabled) ImGui::BeginDisabled();
    const bool pressed =
        ui::ImageTextButton(icons[Icon::Hold], "##", ImVec2(20.0f * s, 20.0f * s), ImVec2(0.0f, 0.0f),
                            ImVec2(36.0f * s, 36.0f * s), 0, wasShown ? ui::kAccentBlue : ui::Rgba(65, 65, 65, 255),
                            ImVec4(1, 1, 1, 1), ImVec2(0, 0), ImVec2(1, 1), 0);
    // True for as long as the button or the P key is held. The key is ignored while a text field
    // has the keyboard.
    const bool held = pressed || ImGui::IsItemActive() || (!ImGui::GetIO().WantTextInput && platform::LetterDown('p'));
    // Disabled, the button and its key change nothing: a batch's passes and
    // saves are running.
    if (!disabled && held != wasShown) {
        // The render pass reads the flag on the processing thread.
        std::atomic_ref<bool>(showMask).store(held);
        // Runs once on the press and once on the release, because the flag differs from the held
        // state only in those frames. The flag must be stored before this call, or the render
        // would use the old view.
        Render(true, nullptr, false);
    }
    if (disabled) ImGui::EndDisabled();
    // ImGui reports a disabled item as not hovered, so the tooltip stays away during a batch. The
    // label is passed as an argument so that a percent sign in it is printed as it is.
    if (ImGui::IsItemHovered() && !ImGui::IsItemActive()) ui::ShowTooltip("%s", label);
}

bool PhotoEngine::DrawPortraitScaleRow() {
    // Without scale detection the row is not drawn and counts as not pressed, which also clears
    // scaleButtonPressed from an earlier frame.
    const bool pressed = autoScaleDetection ? DrawPortraitScaleButtons() : false;
    scaleButtonPressed = pressed;
    return pressed;
}

// Works on the item added last, so it must be called right after the widget it is meant for. With
// the mouse over that widget the stored button state is cleared.
bool PhotoEngine::ReleaseMouseIfHovered() {
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) mouseDown = 0;
    return hovered;
}
