// The main window. Until its bars and canvas exist, it fills the client area
// and shows the preview of the open photograph, fitted and centred.
#include <imgui.h>

#include <atomic>

#include "engine/PhotoEngine.h"
#include "platform/GlRenderer.h"

void PhotoEngine::DrawMainWindow(int width, int height) {
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(width), static_cast<float>(height)));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::Begin("Main", nullptr, flags);
    ImGui::PopStyleVar();
    platform::Texture* texture = std::atomic_ref<platform::Texture*>(resultTexture).load();
    if (void* id = platform::TextureId(texture)) {
        const float w = static_cast<float>(texture->width());
        const float h = static_cast<float>(texture->height());
        const ImVec2 area = ImGui::GetContentRegionAvail();
        float fit = area.x / w < area.y / h ? area.x / w : area.y / h;
        if (fit > 1.0f) fit = 1.0f;
        const ImVec2 size(w * fit, h * fit);
        ImGui::SetCursorPos(ImVec2((area.x - size.x) * 0.5f, (area.y - size.y) * 0.5f));
        ImGui::Image(id, size);
    }
    ImGui::End();
}
