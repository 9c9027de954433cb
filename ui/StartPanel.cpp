// Defines the engine's DrawStartPanel operation.
//
// The middle of the window when no photograph is open: a dashed drop zone
// with a Browse button, or, with a batch list, the prompt to pick a
// photograph or start the batch.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <string>

#include "base/Settings.h"
#include "engine/PhotoEngine.h"
#include "platform/GlRenderer.h"
#include "platform/WebPage.h"
#include "ui/BatchStrip.h"
#include "ui/Style.h"
#include "ui/Widgets.h"

namespace {

// The tutorials page is a setting ("tutorialsPage", or the environment's
// QUORVELLE_TUTORIALS_PAGE); we run no site, so the default is a reserved
// example address.
std::string TutorialsPage(const std::wstring& registryFolder) {
    // The environment wins over the stored setting. Checking the first character as well as the
    // pointer makes a variable set to nothing count as unset, so the lookup goes on to the stored
    // value.
    const char* overridden = std::getenv("QUORVELLE_TUTORIALS_PAGE");
    if (overridden != nullptr && *overridden != '\0') return overridden;
    const std::string stored = ReadRegistryString(registryFolder, "tutorialsPage", "", false);
    return stored.empty() ? "https://www.example.com/quorvelle/tutorials" : stored;
}

// Both coordinates are relative to the window, as SetCursorPos takes them. The width is measured
// with the current font, so push a font before the call, not after. Passing the text through "%s"
// keeps a percent sign in it from being read as a format.
void CentredTextAt(const char* text, float centreX, float top) {
    ImGui::SetCursorPos(ImVec2(centreX - ImGui::CalcTextSize(text).x / 2.0f, top));
    ImGui::Text("%s", text);
}

// Leaves three colours and one style variable pushed. The caller pops them after its button;
// DrawStartPanel pops four colours in the batch prompt because it pushes a text colour first.
void PushBlueRounded(float s) {
    ImGui::PushStyleColor(ImGuiCol_Button, ui::kAccentBlue);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::kAccentBlueHover);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::kAccentBlueHover);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 20.0f * s);
}

// Without a texture id only the cursor moves and no space is taken. Callers therefore set the
// cursor again before the next item.
void DrawImage(platform::Texture* texture, const ImVec2& topLeft, float size) {
    ImGui::SetCursorPos(topLeft);
    if (void* id = platform::TextureId(texture)) ImGui::Image(id, ImVec2(size, size));
}

}  // namespace

// Cuts the line into 2n + 1 equal parts and draws the even ones, giving n + 1 dashes with n gaps,
// so both ends carry a dash. With n = 2 and dx = 100 the parts are 20 long and the dashes run
// 0-20, 40-60 and 80-100. An n of 0 gives one solid line.
void DrawDashedLine(ImDrawList* drawList, const ImVec2& a, const ImVec2& b, int n, float thickness, ImU32 colour) {
    if (n < 0) return;
    const int dx = static_cast<int>(b.x - a.x), dy = static_cast<int>(b.y - a.y);
    const int m = 2 * n + 1;
    for (int k = 0; k <= n; ++k) {
        // Multiplying before the integer division keeps rounding from adding up: with dx = 10 and
        // n = 1 the dashes run 0-3 and 6-10, and the last still ends at dx.
        const ImVec2 from(a.x + static_cast<float>(2 * k * dx / m), a.y + static_cast<float>(2 * k * dy / m));
        const ImVec2 to(a.x + static_cast<float>((2 * k + 1) * dx / m), a.y + static_cast<float>((2 * k + 1) * dy / m));
        drawList->AddLine(from, to, colour, thickness);
    }
}

// Corners are in screen coordinates, and dash must be above zero because the side lengths are
// divided by it. The four sides stop short of the corners, and a slanted stroke cuts across each
// one.
void DrawDashedRect(const char*, const ImVec2& topLeft, const ImVec2& bottomRight, float dash, float thickness,
                    ImU32 colour) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    ImDrawList* list = window->DrawList;
    const float l = topLeft.x, t = topLeft.y, r = bottomRight.x, b = bottomRight.y;
    const float c = 1.4f * dash, k = 1.2f * c;
    // One dash and one gap take two dash lengths, hence the halving. A side 800 long with dash 6
    // gives 66, so 67 dashes; they come out slightly under 6 because the line drawn is shorter by
    // k at each end.
    const int nH = static_cast<int>((r - l) / dash / 2.0f), nV = static_cast<int>((b - t) / dash / 2.0f);
    DrawDashedLine(list, ImVec2(l + k, t), ImVec2(r - k, t), nH, thickness, colour);
    DrawDashedLine(list, ImVec2(l + k, b), ImVec2(r - k, b), nH, thickness, colour);
    DrawDashedLine(list, ImVec2(l, t + k), ImVec2(l, b - k), nV, thickness, colour);
    DrawDashedLine(list, ImVec2(r, t + k), ImVec2(r, b - k), nV, thickness, colour);
    // With dash 6, c is 8.4, so a stroke spans 0.84 to 5.04 from the corner while the sides begin
    // at 10.08. That leaves a gap between stroke and side.
    const float near = 0.1f * c, far = 0.6f * c;
    list->AddLine(ImVec2(l + near, t + far), ImVec2(l + far, t + near), colour, thickness);
    list->AddLine(ImVec2(r - near, t + far), ImVec2(r - far, t + near), colour, thickness);
    list->AddLine(ImVec2(l + near, b - far), ImVec2(l + far, b - near), colour, thickness);
    list->AddLine(ImVec2(r - near, b - far), ImVec2(r - far, b - near), colour, thickness);
}

// Runs inside an open window; centre is relative to that window. The batch state is read once, so
// the layout and the button label below agree even if it changes during the call.
void PhotoEngine::DrawStartPanel(int width, int height, Point2 centre) {
    const BatchState state = batchList.batchState.load();
    if (state != BatchState::Empty && state != BatchState::LoadingPreviews && state != BatchState::Stopped) return;
    const float s = ui::StyleScale();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float w = static_cast<float>(width), h = static_cast<float>(height);

    if (state == BatchState::Empty) {
        // The drop zone. The window's draw list is in screen coordinates.
        const ImVec2 origin = ImGui::GetWindowPos();
        // Width and height count from the window's corner, so the origin is added here, while the
        // items below use window coordinates directly. The bottom edge stays above barHeight,
        // which is not multiplied by s.
        DrawDashedRect("##dashedrect", ImVec2(origin.x + 20.0f * s, origin.y + 20.0f * s),
                       ImVec2(origin.x + w - 20.0f * s, origin.y + h - static_cast<float>(barHeight) - style.ItemSpacing.y),
                       6.0f * s, 2.0f * s, IM_COL32(168, 168, 168, 255));
        DrawImage(icons[Icon::Drop], ImVec2(centre.x - 30.0f * s, centre.y - 100.0f * s), 60.0f * s);
        CentredTextAt("Drop Images or Folder", centre.x, centre.y - 30.0f * s);
        ImGui::SetCursorPos(ImVec2(centre.x - 160.0f * s, centre.y + 20.0f * s));
        PushBlueRounded(s);
        // A click only records the request in fileRequest; no file is opened here.
        if (ui::SizedButton("Browse images", ImVec2(320.0f * s, 36.0f * s))) fileRequest = FileRequestOpen;
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(3);
        CentredTextAt("New to Quorvelle plugins?", centre.x, centre.y + 80.0f * s);
        // The sentence is measured whole but drawn as a text and a button. Only X is set, so it
        // follows directly under the line above.
        ImGui::SetCursorPosX(centre.x - ImGui::CalcTextSize("Check out Quorvelle video tutorials").x / 2.0f);
        ImGui::Text("Check out");
        // Must come before the ItemSpacing push below: SameLine takes its gap from that spacing,
        // and with zero the two parts would touch.
        ImGui::SameLine();
        // The same grey as the palette's window background, so with blue text and no padding the
        // button reads as a link.
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(30 / 255.0f, 30 / 255.0f, 30 / 255.0f, 1.0f));
        ImGui::PushStyleColor(ImGuiCol_Text, ui::kAccentBlue);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        if (ui::SizedButton("Quorvelle video tutorials", ImVec2(0, 0))) {
            const std::string why = platform::OpenWebPage(TutorialsPage(registryFolder));
            if (!why.empty()) AddToast(10000, ToastType::Error, why, "Video Tutorials");
        }
        ImGui::PopStyleVar(4);
        ImGui::PopStyleColor(2);
        return;
    }

    // The batch prompt.
    const char* prompt = "Choose a photo to adjust the settings or ";
    const float room = ImGui::GetWindowHeight() - static_cast<float>(batchStripHeight);
    // The text is placed first, and icon and button are set from it. With s = 1 and a room of 600,
    // top is 249 and the gap 24; below a room of 318, top falls under 108 and the gap shrinks to
    // the item spacing.
    float top = (room - 60.0f * s - 18.0f * s - 24.0f * s) / 2.0f;
    const bool tight = top < 108.0f * s;
    const ImVec2 promptSize = ImGui::CalcTextSize(prompt);
    top -= promptSize.y / 2.0f;
    ImGui::SetCursorPos(ImVec2(centre.x - promptSize.x / 2.0f, top));
    const float textY = ImGui::GetCursorPosY();
    ImGui::Text("Choose a photo to adjust the settings or");
    const float gap = tight ? style.ItemSpacing.y : 24.0f * s;
    DrawImage(icons[Icon::Batch], ImVec2(centre.x - 30.0f * s, textY - 60.0f * s - gap), 60.0f * s);
    ImGui::SetCursorPos(ImVec2(centre.x - 160.0f * s, textY + ImGui::GetFontSize() + gap));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    PushBlueRounded(s);
    // Only LoadingPreviews and Stopped get this far, so the second label means Stopped. Both start
    // the batch through the same call.
    if (ui::SizedButton(state == BatchState::LoadingPreviews ? " Start Processing " : " Resume ",
                        ImVec2(320.0f * s, 36.0f * s)))
        StartBatch();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
}
