// The interface's icons, listed once: the resource each is compiled into,
// and the icon-font glyph and square size the build draws it from
// (tools/make_icons.cpp). The engine loads them into its IconSet.
#pragma once

#include <cstddef>
#include <iterator>

enum class Icon {
    Invert,
    PanZoom,
    Brush,
    Eraser,
    Delete,
    Settings,
    Drop,
    Original,
    Hold,
    SaveAs,
    Close,
    ZoomIn,
    ZoomOut,
    Batch,
    ToastError,
    ToastWarning,
    ToastInfo,
    PortraitCloseUp,
    PortraitHalf,
    PortraitFull,
    PortraitUnknown,
    PanCursor,
    GrabCursor,
};

struct IconResource {
    Icon icon;
    int resourceId;     // a "BINARY" resource holding the icon's PNG
    const char* glyph;  // the icon font's name for it
    int size;           // its square's side in pixels
};

// In Icon's order, which is also the order the engine loads them in.
inline constexpr IconResource kIcons[] = {
    {Icon::Invert, 118, "adjust", 36},
    {Icon::PanZoom, 115, "arrows", 36},
    {Icon::Brush, 116, "paint-brush", 36},
    {Icon::Eraser, 117, "eraser", 36},
    {Icon::Delete, 119, "trash", 36},                     // a batch item's delete button
    {Icon::Settings, 141, "cog", 36},
    {Icon::Drop, 142, "download", 96},                    // the start panel's drop zone
    {Icon::Original, 143, "eye", 36},                     // hold to see the photograph as loaded
    {Icon::Hold, 144, "bullseye", 36},                    // hold to see the mask
    {Icon::SaveAs, 145, "floppy-o", 36},
    {Icon::Close, 148, "times", 36},                      // popups' close button
    {Icon::ZoomIn, 149, "search-plus", 36},
    {Icon::ZoomOut, 150, "search-minus", 36},
    {Icon::Batch, 151, "th-large", 64},
    {Icon::ToastError, 152, "times-circle", 36},
    {Icon::ToastWarning, 153, "exclamation-triangle", 36},
    {Icon::ToastInfo, 154, "check-circle", 36},
    {Icon::PortraitCloseUp, 121, "user-circle", 36},      // the scale buttons; Auto shows the face size found
    {Icon::PortraitHalf, 122, "user", 36},
    {Icon::PortraitFull, 123, "male", 36},
    {Icon::PortraitUnknown, 125, "question-circle", 36},  // Auto with no face size found
    {Icon::PanCursor, 130, "hand-paper-o", 36},           // drawn in place of the cursor over the canvas
    {Icon::GrabCursor, 131, "hand-rock-o", 36},
};
inline constexpr std::size_t kIconCount = std::size(kIcons);

namespace icon_table_detail {
constexpr bool InIconOrder() {
    for (std::size_t i = 0; i < kIconCount; ++i)
        if (static_cast<std::size_t>(kIcons[i].icon) != i) return false;
    return static_cast<std::size_t>(Icon::GrabCursor) + 1 == kIconCount;
}
}  // namespace icon_table_detail
static_assert(icon_table_detail::InIconOrder(), "kIcons lists every Icon once, in the enumeration's order");
