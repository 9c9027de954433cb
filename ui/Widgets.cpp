// The interface's own widgets on the interface library's internal item API.
#include "ui/Widgets.h"

#include <imgui_internal.h>

#include <cmath>
#include <cstdarg>

#include "platform/GlRenderer.h"
#include "ui/Style.h"

namespace ui {
namespace {

ImVec2 Add(const ImVec2& a, const ImVec2& b) { return ImVec2(a.x + b.x, a.y + b.y); }

// Held counts only while the mouse is also over the button, so dragging off a pressed button shows
// the plain colour again.
ImU32 ButtonColour(bool hovered, bool held) {
    return ImGui::GetColorU32(held && hovered ? ImGuiCol_ButtonActive
                                              : (hovered ? ImGuiCol_ButtonHovered : ImGuiCol_Button));
}

// GetColorU32 applies the style's alpha by itself, ColorConvertFloat4ToU32 does not; without the
// multiplication a caller's colour would stay solid while the rest of the interface fades.
ImU32 WithStyleAlpha(const ImVec4& colour) {
    ImVec4 c = colour;
    c.w *= ImGui::GetStyle().Alpha;
    return ImGui::ColorConvertFloat4ToU32(c);
}

// The frame and behaviour both plain buttons share. Returns false when the
// item is clipped; pressed, hovered and held come from ButtonBehavior.
bool ButtonFrame(ImGuiWindow* window, const char* label, const ImVec2& sizeArg, int flags, ImRect& bb, ImGuiID& id,
                 bool& pressed, bool& hovered, bool& held) {
    ImGuiContext& g = *GImGui;
    const ImGuiStyle& style = g.Style;
    id = window->GetID(label);
    const ImVec2 labelSize = ImGui::CalcTextSize(label, nullptr, true);
    ImVec2 pos = window->DC.CursorPos;
    // Lowers the button so that its label shares the baseline of text already on the line: with a
    // baseline offset of 5 and a vertical padding of 3 it moves down by 2.
    if ((flags & ImGuiButtonFlags_AlignTextBaseLine) != 0 && style.FramePadding.y < window->DC.CurrLineTextBaseOffset) {
        pos.y += window->DC.CurrLineTextBaseOffset - style.FramePadding.y;
    }
    // A component of 0 takes the label's size plus padding; a negative one is measured back from
    // the end of the content region.
    const ImVec2 size = ImGui::CalcItemSize(sizeArg, labelSize.x + style.FramePadding.x * 2.0f,
                                            labelSize.y + style.FramePadding.y * 2.0f);
    bb = ImRect(pos, Add(pos, size));
    // Comes before the clipping test, so a clipped button still advances the cursor and the layout
    // does not shift while scrolling.
    ImGui::ItemSize(size, style.FramePadding.y);
    if (!ImGui::ItemAdd(bb, id)) return false;
    // A repeat set through the item flags stack has to be carried over by hand, since
    // ButtonBehavior is steered here by flags.
    if ((g.LastItemData.InFlags & ImGuiItemFlags_ButtonRepeat) != 0) flags |= ImGuiButtonFlags_Repeat;
    pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, flags);
    ImGui::RenderNavHighlight(bb, id);
    ImGui::RenderFrame(bb.Min, bb.Max, ButtonColour(hovered, held), true, style.FrameRounding);
    return true;
}

}  // namespace

bool SizedButton(const char* label, const ImVec2& size, int flags) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    ImRect bb;
    ImGuiID id = 0;
    bool pressed = false, hovered = false, held = false;
    if (!ButtonFrame(window, label, size, flags, bb, id, pressed, hovered, held)) return false;
    const ImVec2 labelSize = ImGui::CalcTextSize(label, nullptr, true);
    ImGui::RenderTextClipped(bb.Min, bb.Max, label, nullptr, &labelSize, GImGui->Style.ButtonTextAlign, &bb);
    return pressed;
}

bool PlusButton(const char* label, const ImVec2& size, const ImVec2& crossSize, float thickness, int flags) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    ImRect bb;
    ImGuiID id = 0;
    bool pressed = false, hovered = false, held = false;
    if (!ButtonFrame(window, label, size, flags, bb, id, pressed, hovered, held)) return false;
    // The centre comes from the size argument and not from bb, so the cross sits in the middle
    // only when both components of size are positive.
    const ImVec2 c(bb.Min.x + size.x * 0.5f, bb.Min.y + size.y * 0.5f);
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    window->DrawList->AddRectFilled(ImVec2(c.x - crossSize.x * 0.5f, c.y - thickness * 0.5f),
                                    ImVec2(c.x + crossSize.x * 0.5f, c.y + thickness * 0.5f), text);
    window->DrawList->AddRectFilled(ImVec2(c.x - thickness * 0.5f, c.y - crossSize.y * 0.5f),
                                    ImVec2(c.x + thickness * 0.5f, c.y + crossSize.y * 0.5f), text);
    return pressed;
}

// Lays the icon and then the label out as one block, sizes the frame around it, and centres the
// block in the frame. The layout is complete before the item is added, since the click area is the
// whole frame.
bool ImageTextButton(platform::Texture* texture, const char* label, const ImVec2& imageSizeArg,
                     const ImVec2& minLabelSize, const ImVec2& buttonSize, int padding, const ImVec4& background,
                     const ImVec4& tint, const ImVec2& uv0, const ImVec2& uv1, int corners) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImGuiStyle& style = GImGui->Style;
    const ImGuiID id = window->GetID(label);
    void* textureId = platform::TextureId(texture);

    const ImVec2 p = padding >= 0 ? ImVec2(static_cast<float>(padding), static_cast<float>(padding)) : style.FramePadding;
    ImVec2 image = imageSizeArg;
    // One given side makes the icon square; with neither, it takes no room.
    if (image.x <= 0.0f && image.y > 0.0f) image.x = image.y;
    if (image.y <= 0.0f && image.x > 0.0f) image.y = image.x;
    ImVec2 labelSize = ImGui::CalcTextSize(label, nullptr, true);
    // A wider minimum replaces the height along with the width, so its y then drives the vertical
    // centring.
    if (minLabelSize.x > 0.0f && minLabelSize.x > labelSize.x) labelSize = minLabelSize;
    const float gap = labelSize.x > 0.0f ? p.x : 0.0f;
    const ImVec2 content(labelSize.x + image.x + gap, ImMax(image.y, labelSize.y));

    const ImVec2 pos = window->DC.CursorPos;
    ImVec2 frame;
    if (buttonSize.x > 0.0f) {
        frame = ImVec2(ImMax(content.x, buttonSize.x), ImMax(content.y, buttonSize.y));
    } else {
        // Sized by content. A label 60 wide, an icon of 20, padding 4 and rounding 3 make content
        // 84 and a frame 84 + 4 + 8 + 3 = 99 wide. In the branch above the given size is a lower
        // limit and no padding is added.
        frame = ImVec2(content.x + gap + 2.0f * p.x + style.FrameRounding, ImMax(content.y, buttonSize.y) + 2.0f * p.y);
    }
    const ImRect bb(pos, Add(pos, frame));
    // The -1 says that the item has no text baseline to align its line to.
    ImGui::ItemSize(bb, -1.0f);
    if (!ImGui::ItemAdd(bb, id)) return false;
    bool hovered = false, held = false;
    const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, 0);

    const float left = bb.Min.x + (frame.x - content.x) * 0.5f;
    const float top = bb.Min.y + (frame.y - content.y) * 0.5f;
    ImVec2 imageMin(left, top);
    // The lower of the two is centred against the taller: here the icon, further down the label.
    // At most one of them moves.
    if (labelSize.y > image.y && textureId != nullptr) imageMin.y += (labelSize.y - image.y) * 0.5f;
    ImVec2 labelPos(left, top);
    if (textureId != nullptr) {
        labelPos.x = left + image.x + gap;
        if (image.y > labelSize.y) labelPos.y = top + (image.y - labelSize.y) * 0.5f;
    }

    // A caller's background does not change under the mouse; only the style's button colours show
    // hovering and pressing.
    const ImU32 fill = background.w > 0.0f ? ImGui::ColorConvertFloat4ToU32(background) : ButtonColour(hovered, held);
    window->DrawList->AddRectFilled(bb.Min, bb.Max, fill, style.FrameRounding, corners);
    // A tint with alpha 0 skips the drawing only: the label keeps its place beside the empty
    // space.
    if (textureId != nullptr && tint.w > 0.0f) {
        window->DrawList->AddImage(textureId, imageMin, Add(imageMin, image), uv0, uv1,
                                   ImGui::ColorConvertFloat4ToU32(tint));
    }
    if (labelSize.x > 0.0f) ImGui::RenderText(labelPos, label, nullptr, true);
    return pressed;
}

bool RoundedImage(const char* idText, platform::Texture* texture, const ImVec2& size, const ImVec2& uv0,
                  const ImVec2& uv1, const ImVec4& tint, const ImVec4& border, int corners) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImGuiStyle& style = GImGui->Style;
    const ImGuiID id = window->GetID(idText);
    const ImRect bb(window->DC.CursorPos, Add(window->DC.CursorPos, size));
    ImGui::ItemSize(bb, -1.0f);
    if (!ImGui::ItemAdd(bb, id)) return false;
    // Asks about the item just added, so it must follow ItemAdd directly. It reports the press of
    // the mouse button, whereas the buttons above by default report its release over them.
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    // Without a texture id the item still takes its space and reports clicks.
    if (void* textureId = platform::TextureId(texture)) {
        window->DrawList->AddImageRounded(textureId, bb.Min, bb.Max, uv0, uv1, ImGui::ColorConvertFloat4ToU32(tint),
                                          style.FrameRounding, corners);
    }
    if (border.w > 0.0f) {
        // The border's line is b thick and centred on its path, so the path is pulled inwards: for
        // b = 3 by 1 at the left and right and 0.75 at the top, with the bottom left on the edge.
        const float b = style.FrameBorderSize;
        window->DrawList->AddRect(ImVec2(bb.Min.x + b / 3.0f, bb.Min.y + b / 4.0f), ImVec2(bb.Max.x - b / 3.0f, bb.Max.y),
                                  ImGui::ColorConvertFloat4ToU32(border), style.FrameRounding, 0, b);
    }
    return clicked;
}

// Adds the frame and label as one item, toggles a popup named after that item, draws the closed
// state and hands over to BeginComboPopup while it is open. Only a true result may be followed by
// EndCombo.
bool ComboWithWidth(const char* label, const char* preview, const ImVec2& size, int flags) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Next-window data belongs to the popup, not to whatever opens before it.
    const ImGuiNextWindowDataFlags savedNextWindowFlags = g.NextWindowData.Flags;
    // Cleared before the early returns too, so settings meant for this popup cannot reach the next
    // window when the combo is skipped or clipped.
    g.NextWindowData.ClearFlags();
    if (window->SkipItems) return false;
    const ImGuiStyle& style = g.Style;
    const ImGuiID id = window->GetID(label);
    const ImVec2 labelSize = ImGui::CalcTextSize(label, nullptr, true);

    // The arrow's part is a square as high as a normal frame plus one padding; without an arrow it
    // takes no width.
    const float arrow = (flags & ImGuiComboFlags_NoArrowButton) != 0 ? 0.0f : ImGui::GetFrameHeight() + style.FramePadding.x;
    float w = 0.0f;
    if ((flags & ImGuiComboFlags_NoPreview) != 0) {
        // Without a preview only the arrow's part is left, whatever size says.
        w = arrow;
    } else if (size.x > labelSize.x + arrow + style.ItemInnerSpacing.x + 2.0f * style.FramePadding.x) {
        // The given width must exceed label, arrow, spacing and padding together. With a label of
        // 40, an arrow part of 24 and spacing and padding of 4 the limit is 76: 100 is used as
        // given, 76 falls back to the current item width.
        w = size.x;
    } else {
        w = ImGui::CalcItemWidth();
    }
    const float h = ImMax(size.y, labelSize.y + 2.0f * style.FramePadding.y);
    const ImRect bb(window->DC.CursorPos, Add(window->DC.CursorPos, ImVec2(w, h)));
    // The label to the right belongs to the item for layout and clipping, but only bb, the frame,
    // takes clicks.
    const ImRect total(bb.Min, Add(bb.Max, ImVec2(labelSize.x > 0.0f ? style.ItemInnerSpacing.x + labelSize.x : 0.0f, 0.0f)));
    ImGui::ItemSize(total, style.FramePadding.y);
    if (!ImGui::ItemAdd(total, id, &bb)) return false;

    bool hovered = false, held = false;
    const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    // Seeded with the item's own id, so two combos in one window do not share a popup.
    const ImGuiID popupId = ImHashStr("##ComboPopup", 0, id);
    bool open = ImGui::IsPopupOpen(popupId, ImGuiPopupFlags_None);
    if (pressed && !open) {
        ImGui::OpenPopupEx(popupId, ImGuiPopupFlags_None);
        // Set by hand so that the popup is begun in the same frame as the click.
        open = true;
    }

    const ImU32 frameColour = ImGui::GetColorU32(hovered ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg);
    // Keeps the arrow's part from starting left of the frame when the combo is narrower than the
    // arrow.
    const float x2 = ImMax(bb.Min.x, bb.Max.x - arrow);
    ImGui::RenderNavHighlight(bb, id);
    if ((flags & ImGuiComboFlags_NoPreview) == 0) {
        const ImDrawFlags previewCorners =
            (flags & ImGuiComboFlags_NoArrowButton) != 0 ? ImDrawFlags_RoundCornersAll : ImDrawFlags_RoundCornersLeft;
        window->DrawList->AddRectFilled(bb.Min, ImVec2(x2, bb.Max.y), frameColour, style.FrameRounding, previewCorners);
    }
    if ((flags & ImGuiComboFlags_CustomPreview) != 0) {
        // Nothing is drawn here: the rectangle is only recorded, for the caller to fill through
        // the library's combo preview calls.
        g.ComboPreviewData.PreviewRect = ImRect(bb.Min.x, bb.Min.y, x2, bb.Max.y);
    } else if (preview != nullptr && (flags & ImGuiComboFlags_NoPreview) == 0) {
        // Clipped at x2 so that a long preview does not run under the arrow; the 0.5 centres it
        // vertically.
        ImGui::RenderTextClipped(ImVec2(bb.Min.x + 3.0f * style.FramePadding.x, bb.Min.y), ImVec2(x2, bb.Max.y), preview,
                                 nullptr, nullptr, ImVec2(0.0f, 0.5f), &bb);
    }
    if (labelSize.x > 0.0f) {
        ImGui::RenderText(ImVec2(bb.Max.x + style.ItemInnerSpacing.x, bb.Min.y + style.FramePadding.y), label);
    }
    if ((flags & ImGuiComboFlags_NoArrowButton) == 0) {
        // An arrow that fills the whole width has no preview to its left and is rounded on all
        // corners.
        const ImDrawFlags arrowCorners = w <= arrow ? ImDrawFlags_RoundCornersAll : ImDrawFlags_RoundCornersRight;
        window->DrawList->AddRectFilled(ImVec2(x2, bb.Min.y), bb.Max, frameColour, style.FrameRounding, arrowCorners);
        // Leaves the arrow out when the frame is too narrow to hold it.
        if (bb.Max.x >= x2 + arrow - style.FramePadding.x) {
            const float f = g.FontSize;
            const float r = 0.4f * f;
            const float cx = x2 + style.FramePadding.y + 0.5f * f;
            const float cy = bb.Min.y + (h - labelSize.y) * 0.5f + 0.5f * f;
            // An open stroke pointing down, as y grows downwards. For a font size of 20, r is 8:
            // the ends lie about 6.9 to each side and 3.5 above the centre, the tip 3.5 below.
            const ImVec2 points[3] = {ImVec2(cx - 0.866f * r, cy - 0.433f * r), ImVec2(cx, cy + 0.433f * r),
                                      ImVec2(cx + 0.866f * r, cy - 0.433f * r)};
            window->DrawList->AddPolyline(points, 3, ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
        }
    }
    ImGui::RenderFrameBorder(bb.Min, bb.Max, style.FrameRounding);
    if (!open) return false;
    // Given back just before the popup begins, which is where a size constraint set by the caller
    // takes effect.
    g.NextWindowData.Flags = savedNextWindowFlags;
    return ImGui::BeginComboPopup(popupId, bb, flags);
}

void ShowTooltip(const char* format, ...) {
    // The three variables are pushed before SetTooltipV because the tooltip's window reads them as
    // it begins; the count in PopStyleVar must match the pushes.
    const float s = StyleScale();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(5.0f * s, 5.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 4.0f * s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    va_list args;
    va_start(args, format);
    ImGui::SetTooltipV(format, args);
    va_end(args);
    ImGui::PopStyleVar(3);
}

bool CompositeImage(platform::CompositeImage& composite, const ImVec2& size, bool heldOnly) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at = window->DC.CursorPos;
    // The innermost clip rectangle, as left, top, right, bottom in x, y, z, w; the placement
    // passes it on so that the composer knows which part can be seen.
    const ImVec4 clip = window->DrawList->_ClipRectStack.back();
    const platform::CompositePlacement placement{at.x,   at.y,   at.x + size.x, at.y + size.y,
                                                 clip.x, clip.y, clip.z,        clip.w};
    // Scrolled out of the canvas: nothing to compose.
    if (placement.x1 <= clip.x || placement.x0 >= clip.z || placement.y1 <= clip.y || placement.y0 >= clip.w) {
        // Still reserves the space, so the scroll range stays the same, and returns true because
        // the caller needs no substitute.
        ImGui::Dummy(size);
        return true;
    }
    const platform::ComposedImage shown =
        heldOnly ? platform::HeldComposite(composite, placement) : platform::ComposeForDisplay(composite, placement);
    // Must come before Dummy: the cursor has not moved yet, so the caller can put something else
    // in the same place.
    if (shown.id == nullptr) return false;
    ImGui::Dummy(size);
    const auto f = [](int32_t v) { return static_cast<float>(v); };
    // Drawn at the bounds the composer returned, which may differ from the item's own rectangle.
    window->DrawList->AddImage(shown.id, ImVec2(f(shown.x0), f(shown.y0)), ImVec2(f(shown.x1), f(shown.y1)));
    return true;
}

// With both edges included, a mouse on the border between two touching rectangles is inside both.
bool IsMouseInRect(float x, float y, float width, float height) {
    const ImVec2 m = ImGui::GetMousePos();
    return x <= m.x && m.x <= x + width && y <= m.y && m.y <= y + height;
}

// In mode 4 the radius goes negative, which puts the point on the opposite side of the centre: at
// an angle of pi/6 it is -radius, at pi/2 it is +radius. One full turn therefore runs over the
// three lobes twice.
float SpinnerRadius(float angle, float radius, int mode) {
    return mode == 4 ? -radius * std::sin(3.0f * angle) : radius;
}

void DrawGeneratedPolyline(const std::function<ImVec2(int)>& generator, int count, const ImVec2& centre, ImU32 colour,
                           float thickness) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The path buffer belongs to the draw list and is shared, so leftovers must go first, and the
    // generator must not build a path on the same list.
    list->PathClear();
    for (int i = 0; i < count; ++i) list->PathLineTo(Add(generator(i), centre));
    list->AddPolyline(list->_Path.Data, list->_Path.Size, colour, 0, thickness);
    // AddPolyline does not empty the path as PathStroke would; left in place, the points would
    // join the next shape drawn.
    list->PathClear();
}

// Draws two curves around one centre: the full ring in the background colour, then the moving arc
// over it. The clock gives all movement, so nothing is stored between frames.
void Spinner(const char* label, float radius, float thickness, const ImVec4& colour, const ImVec4& background,
             float speed, float angle, int mode) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    const ImGuiStyle& style = GImGui->Style;
    const ImGuiID id = window->GetID(label);
    const ImVec2 pos = window->DC.CursorPos;
    // The box is higher than the ring by one frame padding above and one below, so the centre lies
    // radius plus padding under the cursor.
    const ImRect bb(pos, Add(pos, ImVec2(2.0f * radius, 2.0f * (radius + style.FramePadding.y))));
    ImGui::ItemSize(bb, style.FramePadding.y);
    if (!ImGui::ItemAdd(bb, id)) return;
    const ImVec2 centre = bb.GetCenter();
    const int n = window->DrawList->_CalcCircleAutoSegmentCount(radius);
    const float t = static_cast<float>(ImGui::GetTime()) * speed;
    float r = radius;
    // Swings between 0.6 and 1.0 of the radius, so the ring never outgrows its box.
    if (mode == 2) r = radius * (0.8f + 0.2f * std::cos(t));

    // Dividing by n - 1 puts the last point on the first and so closes the ring, although the
    // polyline itself is open.
    const float step = n > 1 ? 2.0f * IM_PI / static_cast<float>(n - 1) : 0.0f;
    DrawGeneratedPolyline(
        [&](int i) {
            const float a = t + static_cast<float>(i) * step;
            const float rho = SpinnerRadius(a, r, mode);
            return ImVec2(std::cos(a) * rho, std::sin(a) * rho);
        },
        n, centre, WithStyleAlpha(background), thickness);

    // How far the arc's start lies behind t, in radians; 0 in modes 0, 2 and 4.
    float b = 0.0f;
    const float wave = std::sin(1.1f * t);
    if (mode == 1) {
        float q = 1.0f;
        if (wave > 0.0f) {
            // Rounds the wave up in steps of 0.01. At the wave's peak of 1, q is about 0.51, so b
            // drops from angle to roughly half of it; during the negative half of the wave b stays
            // at angle.
            float fall = 0.0f;
            while (fall < wave) fall += 0.01f;
            q = (10.0f - 4.905f * fall * fall) / 10.0f;
        }
        b = angle * q;
    } else if (mode == 3) {
        // Stays within about 0.35 radian to either side, so the start sways around t.
        b = wave * std::cos(1.1f * t) / (wave * wave + 1.0f);
    }
    DrawGeneratedPolyline(
        [&](int i) {
            // Divides by n and not by n - 1, so the arc ends one step short of angle: with 30
            // points it covers 29/30 of it.
            const float a = t - b + static_cast<float>(i) * angle / static_cast<float>(n);
            const float rho = SpinnerRadius(a, r, mode);
            return ImVec2(std::cos(a) * rho, std::sin(a) * rho);
        },
        n, centre, WithStyleAlpha(colour), thickness);
}

void DrawBusySpinner(const char* id) {
    const float s = StyleScale();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Set on each call, so the window stays centred when the viewport moves or changes size.
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f - 40.0f * s,
                                   viewport->Pos.y + viewport->Size.y * 0.5f - 40.0f * s),
                            ImGuiCond_Always, ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(80.0f * s, 80.0f * s));
    // The name is built from id, so spinners with different ids get windows of their own.
    const std::string name = std::string(id) + "win";
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMouseInputs |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNavInputs |
                                   ImGuiWindowFlags_NoNavFocus;
    ImGui::Begin(name.c_str(), nullptr, flags);
    // Repeated on each call, because windows opened or focused later would otherwise cover the
    // spinner. With mouse input off, clicks still reach what lies beneath.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    const ImVec2 size = ImGui::GetWindowSize();
    ImGui::SetCursorPos(ImVec2((size.x - 40.0f * s) * 0.5f, (size.y - 40.0f * s) * 0.5f));
    // An arc of 4.712389 radians is three quarters of a circle, turning at 6 radians a second. The
    // background's alpha of 0 leaves the ring behind it invisible.
    Spinner(id, 20.0f * s, 5.0f * s, kAccentBlue, ImVec4(1.0f, 1.0f, 1.0f, 0.0f), 6.0f, 4.712389f, 0);
    ImGui::End();
}

}  // namespace ui
