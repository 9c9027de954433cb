// Writes the interface's icon pictures: glyphs of the icon font, white on
// transparent, centred in a square of the icon's size, as 8-bit RGBA PNGs.
//
// quorvelle-make-icons <icon font .ttf> <font stylesheet .css> <output folder>
//
// The stylesheet maps glyph names to code points (".fa-name:before { content:
// "\fXXX"; }"), so the icon table (engine/IconTable.h) names glyphs, not
// numbers.
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>
#include <lodepng.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/IconTable.h"

namespace {

// The code point the stylesheet gives the glyph, or 0.
int CodePoint(const std::string& css, const std::string& name) {
    const std::string selector = ".fa-" + name + ":before";
    std::size_t at = 0;
    while ((at = css.find(selector, at)) != std::string::npos) {
        const char next = css[at + selector.size()];
        at += selector.size();
        if (next != ' ' && next != ',' && next != '{' && next != '\n') continue;  // a longer name
        const std::size_t content = css.find("content:", at);
        if (content == std::string::npos) return 0;
        const std::size_t slash = css.find('\\', content);
        if (slash == std::string::npos) return 0;
        return static_cast<int>(std::strtol(css.c_str() + slash + 1, nullptr, 16));
    }
    return 0;
}

bool Render(const stbtt_fontinfo& font, int codePoint, int size, std::vector<unsigned char>& rgba) {
    if (stbtt_FindGlyphIndex(&font, codePoint) == 0) return false;
    // Scale so the glyph's larger side fills 80 % of the square.
    int x0, y0, x1, y1;
    stbtt_GetCodepointBox(&font, codePoint, &x0, &y0, &x1, &y1);
    const int extent = std::max(x1 - x0, y1 - y0);
    if (extent <= 0) return false;
    const float scale = 0.8f * static_cast<float>(size) / static_cast<float>(extent);
    int w = 0, h = 0, ox = 0, oy = 0;
    unsigned char* coverage = stbtt_GetCodepointBitmap(&font, scale, scale, codePoint, &w, &h, &ox, &oy);
    if (coverage == nullptr) return false;
    rgba.assign(static_cast<std::size_t>(size) * size * 4, 0);
    const int left = (size - w) / 2, top = (size - h) / 2;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int tx = left + x, ty = top + y;
            if (tx < 0 || ty < 0 || tx >= size || ty >= size) continue;
            unsigned char* p = &rgba[(static_cast<std::size_t>(ty) * size + tx) * 4];
            p[0] = p[1] = p[2] = 255;
            p[3] = coverage[y * w + x];
        }
    }
    stbtt_FreeBitmap(coverage, nullptr);
    return true;
}

std::string ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: quorvelle-make-icons <font.ttf> <font.css> <output folder>\n";
        return 2;
    }
    const std::string fontBytes = ReadAll(argv[1]);
    const std::string css = ReadAll(argv[2]);
    stbtt_fontinfo font;
    const auto* data = reinterpret_cast<const unsigned char*>(fontBytes.data());
    if (fontBytes.empty() || stbtt_InitFont(&font, data, stbtt_GetFontOffsetForIndex(data, 0)) == 0) {
        std::cerr << "cannot read the icon font " << argv[1] << "\n";
        return 1;
    }
    for (const IconResource& icon : kIcons) {
        const int code = CodePoint(css, icon.glyph);
        std::vector<unsigned char> rgba;
        if (code == 0 || !Render(font, code, icon.size, rgba)) {
            std::cerr << "the icon font has no glyph \"" << icon.glyph << "\"\n";
            return 1;
        }
        const std::string out = std::string(argv[3]) + "/" + std::to_string(icon.resourceId) + ".png";
        const std::string temp = out + ".tmp";
        if (lodepng::encode(temp, rgba, static_cast<unsigned>(icon.size), static_cast<unsigned>(icon.size)) != 0 ||
            std::rename(temp.c_str(), out.c_str()) != 0) {
            std::cerr << "cannot write " << out << "\n";
            return 1;
        }
    }
    return 0;
}
