// The interface's own widgets, written on the interface library's internal
// item interface the way its own widgets are: each reserves an item
// rectangle at the cursor, takes its interaction from ButtonBehavior and
// draws into the current window's draw list. Interface thread only, inside a
// frame. Sizes are taken as given (only ShowTooltip and DrawBusySpinner apply
// the style scale themselves).
#pragma once

#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/CompositeImage.h"
#include "platform/Texture.h"

namespace ui {

// A button whose label is placed by the style's ButtonTextAlign within the
// whole frame (not the frame less its padding), clipped to the frame.
bool SizedButton(const char* label, const ImVec2& size = ImVec2(0, 0), int flags = 0);

// A flat button with an optional icon and an optional label side by side.
// padding < 0: the style's FramePadding. A background with alpha 0 takes the
// button colours; a tint with alpha 0 hides the icon. corners: ImDrawFlags.
bool ImageTextButton(platform::Texture* texture, const char* label, const ImVec2& imageSize,
                     const ImVec2& minLabelSize, const ImVec2& buttonSize, int padding, const ImVec4& background,
                     const ImVec4& tint, const ImVec2& uv0 = ImVec2(0, 0), const ImVec2& uv1 = ImVec2(1, 1),
                     int corners = ImDrawFlags_RoundCornersAll);

// A button showing a plus sign (two bars in the Text colour); the label is
// only the identifier.
bool PlusButton(const char* label, const ImVec2& size, const ImVec2& crossSize, float thickness, int flags = 0);

// An image with rounded corners that reports left clicks.
bool RoundedImage(const char* id, platform::Texture* texture, const ImVec2& size, const ImVec2& uv0,
                  const ImVec2& uv1, const ImVec4& tint, const ImVec4& border, int corners = ImDrawFlags_RoundCornersAll);

// The opening widget of a combo box with a caller-given size. True while the
// popup is open: list the choices, then ImGui::EndCombo().
bool ComboWithWidth(const char* label, const char* preview, const ImVec2& size, int flags = 0);

// The open photograph's composite shown at the cursor at size (an item of
// that size), as an image of the composite's preview would be; false, and
// nothing laid out, when it cannot be composed (show something else).
// heldOnly: only the image drawn before, kept while a photograph's textures
// are still going up (platform::HeldComposite).
bool CompositeImage(platform::CompositeImage& composite, const ImVec2& size, bool heldOnly = false);

// A tooltip with the interface's padding and rounding.
void ShowTooltip(const char* format, ...) IM_FMTARGS(1);

// An animated ring: mode 0 steady arc, 1 swinging start, 2 pulsing radius,
// 3 oscillating start, 4 three-lobed curve.
void Spinner(const char* label, float radius, float thickness, const ImVec4& colour, const ImVec4& background,
             float speed, float angle, int mode);
// The radius of the spinner's curve at an angle.
float SpinnerRadius(float angle, float radius, int mode);
// A blue spinner in a window of its own, centred over everything.
void DrawBusySpinner(const char* id);

// Strokes count points generator(i) + centre as one open polyline.
void DrawGeneratedPolyline(const std::function<ImVec2(int)>& generator, int count, const ImVec2& centre,
                           ImU32 colour, float thickness);

// The mouse is inside the rectangle (edges included), in screen pixels.
bool IsMouseInRect(float x, float y, float width, float height);

// Pieces of text between delimiters, empty ones included (one more piece
// than there are delimiters).
std::vector<std::string> SplitString(const std::string& text, char delimiter);
// The text cut at a whole character and ended with "..." so that it fits
// into room pixels in the current font; the text itself when it fits.
std::string FitText(const std::string& text, float room);
// The text without blanks, tabs, carriage returns and line feeds at either end.
std::string TrimWhitespace(const std::string& text);

}  // namespace ui
