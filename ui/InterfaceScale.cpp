// Where the interface scale comes from on this desktop.
#include <cstdlib>

#include "platform/DisplayScale.h"
#include "ui/Window.h"

namespace ui {

float DetectInterfaceScale() {
    if (const char* env = std::getenv("QUORVELLE_SCALE"); env != nullptr && *env != '\0') {
        if (const std::optional<float> s = ParseScale(env)) return *s;
    }
    if (const std::optional<double> dpi = platform::ReadXftDpi()) {
        const float s = static_cast<float>(*dpi / 96.0);
        if (s >= 0.5f && s <= 4.0f) return s;
    }
    return 1.0f;
}

}  // namespace ui
