// The interface fonts, from the executable's resources.
#pragma once

#include <cstddef>
#include <vector>

struct ImFont;

namespace ui {

// Resource ids of the faces: regular text, bold, title, and the icon font.
inline constexpr int kRegularFontId = 101;
inline constexpr int kBoldFontId = 146;
inline constexpr int kTitleFontId = 147;
inline constexpr int kIconFontId = 200;

// Adds the face in data (size bytes; nothing for null data) to the context's
// atlas at sizePx x scale pixels and appends it to fonts. The bytes must
// outlive the atlas.
void AddUiFont(const unsigned char* data, std::size_t size, float scale, std::vector<ImFont*>& fonts, float sizePx,
               bool fullRanges);

// Merges the icon glyphs (U+F000 to U+F950) into the last font added.
void MergeIconFont(float scale);

}  // namespace ui
