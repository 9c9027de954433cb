// Defines the engine's LoadFonts operation.
//
// The three text faces and the icon glyphs merged into the title face.
#include "ui/Fonts.h"

#include <imgui.h>

#include "engine/PhotoEngine.h"
#include "platform/Resources.h"

namespace ui {
namespace {

// Inclusive code-point pairs; the atlas keeps pointers to them.
const ImWchar kShortRanges[] = {0x0020, 0x00FF, 0x0400, 0x044F, 0x2000, 0x206F, 0};
const ImWchar kFullRanges[] = {0x0020, 0x00FF, 0x0400, 0x044F, 0x2000, 0x206F, 0x3000, 0x30FF, 0x31F0,
                               0x31FF, 0xFF00, 0xFFEF, 0xFFFD, 0xFFFD, 0x4E00, 0x9FAF, 0};
const ImWchar kIconRanges[] = {0xF000, 0xF950, 0};

}  // namespace

void AddUiFont(const unsigned char* data, std::size_t size, float scale, std::vector<ImFont*>& fonts, float sizePx,
               bool fullRanges) {
    if (data == nullptr || size == 0) return;
    ImFontConfig config;
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.PixelSnapH = true;
    config.FontDataOwnedByAtlas = false;  // the bytes live in the executable
    ImFont* font = ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(size),
                                                              sizePx * scale, &config,
                                                              fullRanges ? kFullRanges : kShortRanges);
    fonts.push_back(font);
}

void MergeIconFont(float scale) {
    const std::span<const unsigned char> icons = platform::FindResource(kIconFontId, "BINARY");
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // Merging needs a font to merge into.
    if (icons.empty() || atlas->Fonts.empty()) return;
    ImFontConfig config;
    config.MergeMode = true;
    config.PixelSnapH = true;
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = 3;
    config.OversampleV = 1;
    atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(icons.data()), static_cast<int>(icons.size()), 18.0f * scale,
                                &config, kIconRanges);
}

}  // namespace ui

void PhotoEngine::LoadFonts(float scale) {
    const struct {
        int id;
        float size;
        bool full;
    } faces[] = {{ui::kRegularFontId, 18.0f, true}, {ui::kBoldFontId, 18.0f, true}, {ui::kTitleFontId, 32.0f, false}};
    for (const auto& face : faces) {
        const std::span<const unsigned char> bytes = platform::FindResource(face.id, "BINARY");
        if (bytes.empty()) continue;  // a missing face moves the later ones up
        ui::AddUiFont(bytes.data(), bytes.size(), scale, fonts, face.size, face.full);
    }
}
