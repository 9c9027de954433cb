// Defines the engine's LoadResourceTexture, CreateTextureFromPng and
// LoadTextures operations.
//
// Icons from the executable's resources: PNG bytes decoded to float pixels
// and made into textures like any other picture the interface shows.
#include <lodepng.h>

#include <vector>

#include "engine/PhotoEngine.h"
#include "platform/Resources.h"
#include "ui/Fonts.h"
#include "ui/Style.h"

void PhotoEngine::LoadResourceTexture(int id, platform::Texture** slot) {
    const std::span<const unsigned char> bytes = platform::FindResource(id, "BINARY");
    if (bytes.empty()) return;
    CreateTextureFromPng(bytes.data(), bytes.size(), slot);
}

void PhotoEngine::CreateTextureFromPng(const unsigned char* png, std::size_t size, platform::Texture** slot) {
    if (png == nullptr || size == 0) return;
    std::vector<unsigned char> rgba;
    unsigned w = 0, h = 0;
    if (lodepng::decode(rgba, w, h, png, size, LCT_RGBA, 8) != 0 || w == 0 || h == 0) return;
    std::vector<float> pixels(rgba.size());
    for (std::size_t i = 0; i < rgba.size(); ++i) pixels[i] = static_cast<float>(rgba[i]) / 255.0f;
    CreateTexture(pixels.data(), slot, static_cast<int>(w), static_cast<int>(h));
}

void PhotoEngine::LoadTextures() {
    if (texturesLoaded) return;
    texturesLoaded = true;
    ApplyStyleColors();
    for (const IconResource& icon : kIcons) LoadResourceTexture(icon.resourceId, icons.Slot(icon.icon));
    const float s = interfaceScale;
    LoadFonts(s);
    ui::MergeIconFont(s);
    ApplyDpiScale(this, s > 1.0f ? s : 1.0f);
}
