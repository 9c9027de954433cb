// Text helpers: the settings information table's, and the cut of a text
// that must fit a width.
#include "ui/Widgets.h"

namespace ui {

std::vector<std::string> SplitString(const std::string& text, char delimiter) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(delimiter, start);
        if (at == std::string::npos) break;
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    // Runs even when nothing follows the last delimiter: "a;b;" cut at ';' gives "a", "b" and "",
    // and an empty text gives one empty piece.
    pieces.push_back(text.substr(start));
    return pieces;
}

std::string TrimWhitespace(const std::string& text) {
    static const char kBlank[] = " \r\t\n";
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(kBlank);
    return text.substr(first, last - first + 1);
}

std::string FitText(const std::string& text, float room) {
    if (ImGui::CalcTextSize(text.c_str()).x <= room) return text;
    std::string cut = text;
    // Each round removes one UTF-8 character: first its continuation bytes (10xxxxxx), then its
    // lead byte, so no half character is left.
    while (!cut.empty()) {
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
        if (!cut.empty()) cut.pop_back();
        if (ImGui::CalcTextSize((cut + "...").c_str()).x <= room) break;
    }
    // When not even the dots fit, cut is empty by now and "..." is returned all the same.
    return cut + "...";
}

}  // namespace ui
