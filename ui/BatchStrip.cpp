// Defines the engine's DrawBatchStrip and DrawBatchItem operations.
//
// The batch strip: a sideways-scrolling row of thumbnails above the bottom
// bar, with a delete button on each, fades at the edges that hide more, and
// a plus button that opens more photographs. The list lock is held while the
// entries are drawn; the thumbnail loader never holds it for long.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "base/Text.h"
#include "engine/PhotoEngine.h"
#include "ui/MainWindowRules.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

namespace {

// Delete button colours of an entry that isn't selected; a selected one uses the accent blue.
const ImVec4 kFlatButton{1.0f, 1.0f, 1.0f, 0.1f};
const ImVec4 kFlatButtonHovered{196 / 255.0f, 204 / 255.0f, 212 / 255.0f, 0.35f};
constexpr ImGuiWindowFlags kStripFlags = 0x827;  // no title bar, resize, move, collapse; horizontal scrollbar
constexpr ImGuiWindowFlags kFadeFlags = 0xC0227;  // as above without the scrollbar, and no mouse or navigation
constexpr ImGuiWindowFlags kItemFlags = 0x1C;     // no move, no scrollbar, no scrolling with the mouse

// A fade over the strip's edge towards the window background.
void DrawFade(const char* id, const ImVec2& cursor, const ImVec2& size, bool opaqueRight) {
    ImGui::SetCursorPos(cursor);
    // The child's own background is made transparent, so the gradient alone covers the thumbnails.
    ImGui::SetNextWindowBgAlpha(0.0f);
    ImGui::BeginChild(id, size, false, kFadeFlags);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Both ends share one grey and differ in alpha, so the blend changes opacity without shifting
    // the colour.
    const ImU32 clear = IM_COL32(30, 30, 30, 0), solid = IM_COL32(30, 30, 30, 255);
    const ImU32 left = opaqueRight ? clear : solid, right = opaqueRight ? solid : clear;
    // The corners run clockwise from the top left, so left, right, right, left gives a purely
    // horizontal gradient.
    ImGui::GetWindowDrawList()->AddRectFilledMultiColor(p, ImVec2(p.x + size.x, p.y + size.y), left, right, right,
                                                         left);
    ImGui::EndChild();
}

// Text centred on a width, at a height within the current child.
void CentredText(const char* text, float width, float y, bool wrapped) {
    // Measured as one unwrapped line: a text 60 wide on a width of 100 starts at 20, while one of
    // 140 starts at 0 and, if wrapped, breaks at 100.
    const float w = ImGui::CalcTextSize(text).x;
    ImGui::SetCursorPos(ImVec2(std::max(0.0f, (width - w) / 2.0f), y));
    if (wrapped) {
        ImGui::PushTextWrapPos(width);
        ImGui::TextWrapped("%s", text);
        ImGui::PopTextWrapPos();
    } else {
        ImGui::Text("%s", text);
    }
}

}  // namespace

// Draws the entries in a scrolling child under the list lock, then the fades and the plus button
// after releasing it. The two flags carry the scroll position out of the locked block.
void PhotoEngine::DrawBatchStrip(int width, int height) {
    if (!batchList.InUse()) return;
    const float s = ui::StyleScale();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // With h = 1000, a bar of 60, a strip of 180 and scale 1, the top is 1000 - 60 - 180 + 12 =
    // 772.
    const float stripTop = h - static_cast<float>(barHeight) - static_cast<float>(batchStripHeight) + 12.0f * s;
    bool moreRight = false, moreLeft = false;
    {
        std::lock_guard lock(batchList.listMutex);
        if (batchList.batchItems.empty()) {
            // Returns before any style push or BeginChild, so nothing has to be undone. The plus
            // button isn't drawn in this frame either.
            batchList.batchState = BatchState::Empty;
            return;
        }
        ImGui::SetNextWindowPos(ImVec2(6.0f * s, stripTop));
        ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 10.0f * s);
        ImGui::BeginChild("##showbatchimages",
                          ImVec2(w - 60.0f * s - style.ItemSpacing.x, static_cast<float>(batchStripHeight) - 12.0f * s),
                          false, kStripFlags);
        ImGui::SetWindowFontScale(0.7f);
        for (int i = 0; i < static_cast<int>(batchList.batchItems.size()); ++i) {
            // Without this, each entry would start a new line instead of extending the row.
            ImGui::SameLine();
            DrawBatchItem(i);
        }
        // The vertical wheel scrolls the strip sideways.
        if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) {
            const float wheel = ImGui::GetIO().MouseWheel;
            if (wheel != 0.0f) {
                ImGuiWindow* strip = ImGui::GetCurrentWindow();
                // Five font heights per wheel notch, capped at about two thirds of the strip so
                // that entries aren't jumped over. With a font of 14 that is 70; in a strip 80
                // wide with padding 8 the cap gives floor(0.67 * 96) = 64.
                const float step = std::floor(std::min(
                    5.0f * ImGui::GetFontSize(), 0.67f * (strip->InnerRect.GetWidth() + 2.0f * style.WindowPadding.x)));
                // Turning the wheel up gives a positive value and so scrolls towards the first
                // entry.
                ImGui::SetScrollX(ImGui::GetScrollX() - step * wheel);
            }
        }
        // The scroll functions work on the current window, so they must be read before EndChild.
        moreRight = ImGui::GetScrollMaxX() > ImGui::GetScrollX();
        moreLeft = ImGui::GetScrollX() > 0.0f;
        ImGui::EndChild();
        ImGui::PopStyleVar();
    }
    const ImVec2 fadeSize(132.0f * s, static_cast<float>(batchStripHeight) - 22.0f * s);
    // At scale 1 this covers w - 192 to w - 60 and so ends left of the plus button, which takes w
    // - 48 to w - 12.
    if (moreRight) DrawFade("##showfademax", ImVec2(w - 24.0f * s - 36.0f * s - 132.0f * s, stripTop), fadeSize, true);
    if (moreLeft) DrawFade("##showfademin", ImVec2(0.0f, stripTop), fadeSize, false);

    ImGui::SetCursorPos(ImVec2(w - 12.0f * s - 36.0f * s, stripTop));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 20.0f * s);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_Button, ui::kAccentBlue);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::kAccentBlueHover);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::kAccentBlueHover);
    if (ui::PlusButton("##plus", ImVec2(36.0f * s, 132.0f * s), ImVec2(20.0f * s / 1.5f, 20.0f * s / 1.5f), 2.0f * s))
        fileRequest = FileRequestOpen;
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(2);
}

// Draws one entry and handles its clicks. The caller must hold the list lock and pass a valid
// index, since item refers straight into the list. Clicks change the selection or leave a request;
// the list keeps its entries while it is being walked.
void PhotoEngine::DrawBatchItem(int index) {
    const float s = ui::StyleScale();
    BatchItem& item = batchList.batchItems[static_cast<std::size_t>(index)];
    // No thumbnail yet, or none to come: a text takes its place, and the entry can be neither
    // selected nor deleted.
    if (item.thumbnail == nullptr || item.thumbHeight <= 0) {
        ImGui::SetWindowFontScale(1.0f);
        ImGui::SameLine();
        ImGui::SetCursorPosY(66.0f * s);
        ImGui::Text("%s", item.loadFailed != 0 ? "   Failed to load   " : "     Loading...     ");
        return;
    }
    const mainwindow::ThumbnailSlot slot = mainwindow::ThumbnailSlotFor(item.thumbWidth, item.thumbHeight, s);
    const float w = slot.width;
    // The index keeps the ids of neighbouring entries apart. "##delete" below is the same text for
    // each entry, but lies within its own child.
    const std::string id = std::to_string(index);
    ImGui::BeginChild((id + "##child").c_str(), ImVec2(w, static_cast<float>(batchStripHeight) - 24.0f * s), false,
                      kItemFlags);
    // Kept from before the image moves the cursor, so that the delete button can be laid over the
    // image.
    const ImVec2 p = ImGui::GetCursorPos();
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 20.0f * s);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 6.0f * s);
    // Copied before the click is handled, so this frame is drawn in one look and a new selection
    // shows from the next one.
    const bool selected = item.itemSelected;
    const ImVec4 tint = selected ? ImVec4(1, 1, 1, 1) : ImVec4(1, 1, 1, 0.35f);
    const ImVec4 border = selected ? ui::kAccentBlue : ImVec4(0, 0, 0, 0);
    bool chosen = false;
    if (ui::RoundedImage((id + "##image_rounded").c_str(), item.thumbnail, ImVec2(w, 132.0f * s), ImVec2(0, slot.v0),
                         ImVec2(1, slot.v1), tint, border)) {
        const BatchState state = batchList.batchState.load();
        // A click counts while previews load or a run is stopped, and not for the photograph
        // already open.
        if ((state == BatchState::LoadingPreviews || state == BatchState::Stopped) && item.itemPath != currentPath) {
            item.itemSelected = true;
            chosen = true;
            for (BatchItem& other : batchList.batchItems) {
                // Entries with the same path as the chosen one keep their mark, so a photograph
                // listed twice stays selected in both places.
                if (&other != &item && other.itemSelected && other.itemPath != item.itemPath) other.itemSelected = false;
            }
        }
    }
    ImGui::PopStyleVar(2);

    // 28 for the button and 12 of margin: with w = 132 it runs from p.x + 92 to p.x + 120.
    ImGui::SetCursorPos(ImVec2(p.x + w - 28.0f * s - 12.0f * s, p.y + 12.0f * s));
    ImGui::PushStyleColor(ImGuiCol_Button, selected ? ui::kAccentBlue : kFlatButton);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, selected ? ui::kAccentBlueHover : kFlatButtonHovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, selected ? ui::kAccentBlueHover : kFlatButtonHovered);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 14.0f * s);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    // A run in progress keeps its list: the delete buttons wait for it.
    ImGui::BeginDisabled(batchList.batchState.load() == BatchState::Processing);
    if (ui::ImageTextButton(icons[Icon::Delete], "##delete", ImVec2(20.0f * s, 20.0f * s), ImVec2(0, 0),
                            ImVec2(28.0f * s, 28.0f * s), 0, ImVec4(0, 0, 0, 0), ImVec4(1, 1, 1, 1), ImVec2(0, 0),
                            ImVec2(1, 1), ImDrawFlags_RoundCornersNone)) {
        // Notes the path rather than the index. RunDeferredActions removes the entry after the
        // frame, when no loop or reference uses the list.
        batchList.removePath = item.itemPath;
        batchList.removeRequested = true;
    }
    ImGui::EndDisabled();
    // Decided after the delete button, so an entry whose removal has been asked for isn't opened
    // as well. The photograph already open and the one still being opened aren't asked for again.
    if (chosen && item.itemSelected && !(batchList.removeRequested && item.itemPath == batchList.removePath) &&
        item.itemPath != currentPath && item.itemPath != photoOpening.PendingPath()) {
        // Asked for with the list lock held, which the lock order allows.
        OpenImageFile(item.itemPath);
    }
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(3);

    if (item.batchStatus == BatchStatusNotSaved || item.batchStatus == BatchStatusSaved) {
        ImGui::SetWindowFontScale(1.0f / 0.65f);
        // The thumbnail is 132 high, so its middle is at 66; half a text line is taken off to
        // centre the status on it.
        const float half = ImGui::CalcTextSize("Saved").y / 2.0f;
        CentredText(item.batchStatus == BatchStatusSaved ? "Saved" : "Not saved", w, 66.0f * s - half,
                    item.batchStatus == BatchStatusNotSaved);
        ImGui::SetWindowFontScale(1.0f);
    }
    // Set before the name is measured, because CalcTextSize uses the current font scale.
    ImGui::SetWindowFontScale(1.2f);
    // A name wider than its thumbnail is cut rather than run under the next.
    const std::string name = ui::FitText(WideToUtf8(item.itemName), w);
    CentredText(name.c_str(), w, ImGui::GetWindowHeight() - 18.0f * s, false);
    ImGui::EndChild();
}
