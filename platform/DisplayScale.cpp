/*
 * Opens a short-lived connection to the X display, reads its resource string and scans that for
 * the first Xft.dpi line.
 */
#include "platform/DisplayScale.h"

#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace platform {

std::optional<double> ParseXftDpi(const std::string& resources) {
    std::istringstream lines(resources);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        if (name != "Xft.dpi") continue;
        std::string value = line.substr(colon + 1);
        const std::size_t start = value.find_first_not_of(" \t");
        // The first matching line decides: a blank or unusable value ends the search.
        if (start == std::string::npos) return std::nullopt;
        value = value.substr(start);
        char* end = nullptr;
        const double dpi = std::strtod(value.c_str(), &end);
        // With no number, strtod leaves end at the start. Text after a number is accepted, so "96
        // dpi" gives 96.
        if (end == value.c_str() || !std::isfinite(dpi) || dpi <= 0.0) return std::nullopt;
        return dpi;
    }
    return std::nullopt;
}

std::optional<double> ReadXftDpi() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    std::optional<double> dpi;
    // The string belongs to the display connection, so it is parsed before XCloseDisplay.
    if (const char* resources = XResourceManagerString(display)) dpi = ParseXftDpi(resources);
    XCloseDisplay(display);
    return dpi;
}

}  // namespace platform
