// The desktop's font resolution: the X resource Xft.dpi.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Xft.dpi of the display named by DISPLAY, or nothing when there is no
// display or the resource is not set.
std::optional<double> ReadXftDpi();
// Xft.dpi within an X resource string ("name:\tvalue" lines).
std::optional<double> ParseXftDpi(const std::string& resources);

}  // namespace platform
