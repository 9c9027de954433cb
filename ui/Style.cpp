// Defines the engine's ApplyStyleColors operation.
//
// The palette, the style sizes at a display scale, and the font roles.
#include "ui/Style.h"

#include <algorithm>
#include <cstring>

#include "engine/PhotoEngine.h"
#include "platform/GlRenderer.h"

namespace ui {
namespace {
// Written only by ApplyDpiScale; until that has run, drawing code reads 1.
float styleScale = 1.0f;

ImVec4 Grey(float level, float alpha) { return ImVec4(level, level, level, alpha); }
// Replaces the alpha instead of multiplying it, so the alpha of the colours given to
// SetStyleColors has no effect.
ImVec4 WithAlpha(const ImVec4& rgb, float alpha) { return ImVec4(rgb.x, rgb.y, rgb.z, alpha); }
}  // namespace

// A null entry counts as missing, just like an index past the end: Title with two loaded fonts
// gives fonts[0]. The result is null only when the library's own font list is empty too.
ImFont* GetFont(const PhotoEngine& engine, FontRole role) {
    const std::size_t index = static_cast<std::size_t>(role);
    if (index < engine.fonts.size() && engine.fonts[index] != nullptr) return engine.fonts[index];
    if (!engine.fonts.empty() && engine.fonts[0] != nullptr) return engine.fonts[0];
    return ImGui::GetIO().Fonts->Fonts.empty() ? nullptr : ImGui::GetIO().Fonts->Fonts[0];
}

float StyleScale() { return styleScale; }

// Entries not listed here keep their current colour. Call it with no style colours pushed, since a
// later pop would put an old value back over the new one.
void SetStyleColors(const ImVec4& grey90, const ImVec4& grey25, const ImVec4& grey20, const ImVec4& grey10,
                    const ImVec4& header) {
    ImVec4* c = ImGui::GetStyle().Colors;
    c[ImGuiCol_Text] = Grey(1.0f, 1.0f);
    c[ImGuiCol_TextDisabled] = Grey(168 / 255.0f, 1.0f);
    c[ImGuiCol_WindowBg] = Grey(30 / 255.0f, 1.0f);
    c[ImGuiCol_ChildBg] = Grey(30 / 255.0f, 1.0f);
    c[ImGuiCol_PopupBg] = WithAlpha(grey10, 0.95f);
    c[ImGuiCol_Border] = Grey(65 / 255.0f, 1.0f);
    c[ImGuiCol_BorderShadow] = Grey(30 / 255.0f, 1.0f);
    // All three frame states share one grey, so fields do not change under the mouse; buttons do,
    // going from 65 to 87.
    c[ImGuiCol_FrameBg] = Grey(65 / 255.0f, 1.0f);
    c[ImGuiCol_FrameBgHovered] = Grey(65 / 255.0f, 1.0f);
    c[ImGuiCol_FrameBgActive] = Grey(65 / 255.0f, 1.0f);
    c[ImGuiCol_TitleBg] = WithAlpha(grey10, 1.0f);
    c[ImGuiCol_TitleBgActive] = WithAlpha(grey10, 1.0f);
    c[ImGuiCol_TitleBgCollapsed] = WithAlpha(grey20, 0.1f);
    c[ImGuiCol_MenuBarBg] = WithAlpha(grey20, 0.1f);
    c[ImGuiCol_ScrollbarBg] = WithAlpha(grey20, 0.1f);
    c[ImGuiCol_ScrollbarGrab] = WithAlpha(grey25, 0.9f);
    c[ImGuiCol_ScrollbarGrabHovered] = WithAlpha(grey25, 0.95f);
    c[ImGuiCol_ScrollbarGrabActive] = WithAlpha(grey25, 1.0f);
    c[ImGuiCol_CheckMark] = WithAlpha(grey90, 1.0f);
    c[ImGuiCol_SliderGrab] = WithAlpha(grey90, 1.0f);
    c[ImGuiCol_SliderGrabActive] = WithAlpha(grey90, 1.0f);
    c[ImGuiCol_Button] = Grey(65 / 255.0f, 1.0f);
    c[ImGuiCol_ButtonHovered] = Grey(87 / 255.0f, 1.0f);
    c[ImGuiCol_ButtonActive] = Grey(65 / 255.0f, 1.0f);
    c[ImGuiCol_Header] = Grey(44 / 255.0f, 1.0f);
    c[ImGuiCol_HeaderHovered] = Grey(65 / 255.0f, 1.0f);
    c[ImGuiCol_HeaderActive] = Grey(44 / 255.0f, 1.0f);
    c[ImGuiCol_ResizeGrip] = WithAlpha(grey25, 1.0f);
    c[ImGuiCol_ResizeGripHovered] = WithAlpha(grey25, 1.0f);
    c[ImGuiCol_ResizeGripActive] = WithAlpha(grey25, 1.0f);
    c[ImGuiCol_PlotLines] = WithAlpha(grey90, 1.0f);
    c[ImGuiCol_PlotLinesHovered] = WithAlpha(grey25, 1.0f);
    c[ImGuiCol_PlotHistogram] = WithAlpha(grey90, 1.0f);
    c[ImGuiCol_PlotHistogramHovered] = WithAlpha(grey25, 1.0f);
    c[ImGuiCol_TableHeaderBg] = WithAlpha(header, 1.0f);
    c[ImGuiCol_TextSelectedBg] = WithAlpha(grey90, 0.3f);
}

}  // namespace ui

void PhotoEngine::ApplyStyleColors() {
    const ImVec4 grey90(0.9f, 0.9f, 0.9f, 1.0f);
    const ImVec4 grey25(0.25f, 0.25f, 0.25f, 1.0f);
    const ImVec4 grey20(0.2f, 0.2f, 0.2f, 1.0f);
    const ImVec4 grey10(0.1f, 0.1f, 0.1f, 1.0f);
    const ImVec4 header(165 / 255.0f, 165 / 255.0f, 165 / 255.0f, 1.0f);
    // All five arguments have the same type, so a swapped pair would still compile and only show
    // as wrong colours.
    ui::SetStyleColors(grey90, grey25, grey20, grey10, header);
}

// ScaleAllSizes multiplies the sizes in place, so the style is first reset to the library's
// defaults. Without that, scaling by 1.5 and later by 2 would give 3 times the size. The reset
// also brings back the default palette, which is why the colours are copied out and in again.
bool ApplyDpiScale(PhotoEngine*, float s) {
    ImGuiStyle& style = ImGui::GetStyle();
    ImVec4 colours[ImGuiCol_COUNT];
    std::memcpy(colours, style.Colors, sizeof(colours));
    style = ImGuiStyle();
    std::memcpy(style.Colors, colours, sizeof(colours));
    // Set before scaling so that they grow too. ScaleAllSizes rounds down: a frame rounding of 3.5
    // becomes 3 at scale 1 and 7 at scale 2.
    style.WindowRounding = 0.0f;
    style.ChildRounding = 4.0f;
    style.PopupRounding = 4.0f;
    style.ScrollbarRounding = 4.0f;
    style.GrabRounding = 4.0f;
    style.FrameRounding = 3.5f;
    style.ScaleAllSizes(s);
    // LoadTextures already hands the scale to LoadFonts, so text is not enlarged a second time
    // here.
    ImGui::GetIO().FontGlobalScale = 1.0f;
    // The scale is ours: the window back end rewrites DisplayFramebufferScale
    // every frame, so nothing may keep it there.
    ui::styleScale = s;
    // On false the new style and scale are already in place; nothing is rolled back.
    return platform::RendererRecreateDeviceObjects();
}
