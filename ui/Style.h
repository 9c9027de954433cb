// The interface's look: palette, style sizes at the interface scale, the
// three font roles and the accent colours the drawing code pushes.
#pragma once

#include <imgui.h>

class PhotoEngine;

namespace ui {

// Accent blue of selected and primary controls, its hovered/active shade, and
// the orange of a stopped batch (8-bit RGBA stored as floats).
inline const ImVec4 kAccentBlue{10 / 255.0f, 122 / 255.0f, 255 / 255.0f, 1.0f};
inline const ImVec4 kAccentBlueHover{32 / 255.0f, 154 / 255.0f, 255 / 255.0f, 1.0f};
inline const ImVec4 kStoppedOrange{255 / 255.0f, 136 / 255.0f, 51 / 255.0f, 1.0f};
// The colour the main loop clears the window to.
inline const ImVec4 kClearColour{0.1f, 0.1f, 0.1f, 1.0f};

// A colour given as 8-bit channels, as the palette is written down.
inline ImVec4 Rgba(int r, int g, int b, int a = 255) {
    return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
}

// The fonts by role, in the engine's `fonts` list: Regular (index 0, 18 px,
// every window's default), Bold (1, 18 px: the strength slider's label, the
// settings popup's version line), Title (2, 32 px with the icon glyphs
// merged in: popup titles, the product name). A missing role falls back to
// Regular, then to the library's default font.
enum class FontRole { Regular = 0, Bold = 1, Title = 2 };
ImFont* GetFont(const PhotoEngine& engine, FontRole role);

// The scale the style sizes were last built with (at least 1). Sizes the
// drawing code computes itself are multiplied by it.
float StyleScale();

// Writes the palette into the current style; the five parameter greys in the
// order 0.9, 0.25, 0.2, 0.1, 165/255.
void SetStyleColors(const ImVec4& grey90, const ImVec4& grey25, const ImVec4& grey20, const ImVec4& grey10,
                    const ImVec4& header);

}  // namespace ui

// Rebuilds the style sizes for scale s (keeping the colours) and the
// renderer's objects; the result is the renderer's. The engine is not used.
bool ApplyDpiScale(PhotoEngine* engine, float s);
