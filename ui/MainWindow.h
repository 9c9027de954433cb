// Free functions of the main window and the regions it draws. Interface
// thread only, inside a frame.
#pragma once

#include <imgui.h>

class PhotoEngine;

// ImGui's slider with a filled bar up to a round knob, the value centred in
// the frame and the label (if any) beside it without taking room. True when
// the value changed this frame. Ctrl+click or tabbing types a value.
bool FillSlider(const char* label, ImGuiDataType type, void* value, const void* minimum, const void* maximum,
                const char* format, ImGuiSliderFlags flags);

// The toasts, stacked at the top centre of a main window width wide; expired
// ones are removed and clicked ones dismissed (ui/Toasts.cpp).
void DrawToasts(PhotoEngine& engine, int width, int height);

// The body of the "Resolution Was Changed" popup; it ends the popup.
void DrawResolutionChangedPopup(PhotoEngine& engine);
