// Drawing the toasts: one small window each, stacked downwards from the top
// centre, fading in and out, dismissed by a click on their text.
#include <imgui.h>

#include <cstdio>
#include <vector>

#include "engine/PhotoEngine.h"
#include "engine/ToastQueue.h"
#include "platform/GlRenderer.h"
#include "ui/MainWindow.h"
#include "ui/Style.h"

namespace {

constexpr ImGuiWindowFlags kToastFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing |
                                         ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;

platform::Texture* IconTexture(const PhotoEngine& e, ToastType type) {
    switch (toasts::ToastIconFor(type)) {
        case toasts::ToastIcon::Info:
            return e.icons[Icon::ToastInfo];
        case toasts::ToastIcon::Warning:
            return e.icons[Icon::ToastWarning];
        case toasts::ToastIcon::Error:
            return e.icons[Icon::ToastError];
        default:
            return nullptr;
    }
}

ImVec4 ToFloat(toasts::Rgb c, float alpha) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, alpha); }

// The icon, with the following text line centred on it.
void DrawIconBeside(void* icon, float s) {
    ImGui::Image(icon, ImVec2(24.0f * s, 24.0f * s));
    ImGui::SameLine();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 12.0f * s - ImGui::CalcTextSize("A").y / 2.0f);
}

// The text as it is (never a format), wrapped; true when it was clicked.
bool ClickableText(const std::string& text) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    return ImGui::IsItemClicked(ImGuiMouseButton_Left);
}

}  // namespace

void DrawToasts(PhotoEngine& e, int width, int) {
    const float s = ui::StyleScale();
    const float W = static_cast<float>(width);
    const auto now = toasts::Clock::now();
    std::vector<uint64_t> dismissed;
    float y = 0.0f;
    for (const Toast& t : e.toastQueue.Shown(now)) {
        const float alpha = toasts::ToastAlpha(t, now);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, ToFloat(toasts::ToastColour(t.type), alpha));
        ImGui::SetNextWindowBgAlpha(alpha);
        ImGui::SetNextWindowPos(ImVec2(12.0f * s + W / 2.0f, 24.0f * s + y), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
        // Named by the toast's own id: its window, size and place stay its own
        // when a toast before it goes.
        char name[50];
        std::snprintf(name, sizeof(name), "##TOAST%llu", static_cast<unsigned long long>(t.id));
        ImGui::Begin(name, nullptr, kToastFlags);
        ImGui::PushTextWrapPos(W / 2.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, ToFloat(toasts::ToastTextColour(t.type), 1.0f));
        void* icon = platform::TextureId(IconTexture(e, t.type));
        bool clicked = false;
        if (!t.title.empty()) {
            if (icon != nullptr) DrawIconBeside(icon, s);
            clicked |= ClickableText(t.title);
        }
        if (!t.text.empty()) {
            if (!t.title.empty()) {
                ImGui::Separator();
                ImGui::SetCursorPosY(ImGui::GetCursorPosY() + ImGui::GetStyle().FramePadding.y);
            } else if (icon != nullptr) {
                DrawIconBeside(icon, s);
            }
            clicked |= ClickableText(t.text);
        }
        if (clicked) dismissed.push_back(t.id);
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
        y += ImGui::GetWindowHeight() + 6.0f * s;
        ImGui::End();
        ImGui::PopStyleColor();
    }
    // Clicked toasts go after the pass: the ones after them were drawn in place.
    e.toastQueue.Dismiss(dismissed);
}
