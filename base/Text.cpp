// UTF-8 <-> wide (UTF-32) conversions and hex text.
//
// Invalid input is replaced, never rejected: every maximal subpart of an
// ill-formed UTF-8 sequence becomes one U+FFFD (the practice Unicode
// recommends, and what the system converter does without flags), so overlong
// forms, encoded surrogates and values above U+10FFFF are each replaced.
#include "base/Text.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Appends one code point as UTF-8; the caller passes only valid scalar values.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

namespace {

// Decodes the UTF-8 sequence that starts at bytes[i] (not NUL). On success
// value is its code point and the result its length; on failure the result is
// negative, minus the length of the ill-formed part (at least 1).
int DecodeOne(const unsigned char* bytes, size_t size, size_t i, char32_t& value) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
        value = lead;
        return 1;
    }
    // Sequence length and the range of the second byte (Unicode table 3-7);
    // the narrow second-byte ranges are what rule out overlongs, encoded
    // surrogates and values above U+10FFFF.
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return -1;  // stray continuation or impossible lead
    }
    size_t j = i + 1;
    for (int k = 1; k < length; ++k, ++j) {
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (j >= size || bytes[j] < lo || bytes[j] > hi) return -static_cast<int>(j - i);
        value = (value << 6) | (bytes[j] & 0x3F);
    }
    return length;
}

// Path bytes that are not UTF-8 travel as these code units, one per byte.
constexpr char32_t kByteEscape = 0xDC00;
bool IsByteEscape(char32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

}  // namespace

std::wstring Utf8ToWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size && bytes[i] != 0) {
        char32_t value = 0;
        const int n = DecodeOne(bytes, size, i, value);
        // A broken sequence costs one replacement for the bytes that were
        // still valid; the byte that broke it starts the next round.
        out += static_cast<wchar_t>(n > 0 ? value : kReplacement);
        i += static_cast<size_t>(n > 0 ? n : -n);
    }
    return out;
}

std::wstring PathToWide(const std::string& bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    size_t i = 0;
    while (i < size && b[i] != 0) {
        char32_t value = 0;
        const int n = DecodeOne(b, size, i, value);
        if (n > 0) {
            out += static_cast<wchar_t>(value);
            i += static_cast<size_t>(n);
            continue;
        }
        for (int k = 0; k < -n; ++k, ++i) out += static_cast<wchar_t>(kByteEscape | b[i]);
    }
    return out;
}

namespace {

// Wide text to bytes; escapes become what escaped(byte) gives.
template <typename Escape>
std::string WideWithEscapes(const std::wstring& text, Escape escaped) {
    std::string out;
    std::wstring run;
    for (size_t i = 0; i < text.size() && text[i] != 0; ++i) {
        const auto c = static_cast<char32_t>(static_cast<std::uint32_t>(text[i]));
        if (!IsByteEscape(c)) {
            run += text[i];
            continue;
        }
        out += WideToUtf8(run);
        run.clear();
        out += escaped(static_cast<unsigned char>(c & 0xFF));
    }
    return out + WideToUtf8(run);
}

}  // namespace

std::string WideToPath(const std::wstring& path) {
    return WideWithEscapes(path, [](unsigned char b) { return std::string(1, static_cast<char>(b)); });
}

std::string PathForDisplay(const std::wstring& path) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    auto hex = [](unsigned char b) { return std::string("\\x") + kDigits[b >> 4] + kDigits[b & 0x0F]; };
    // Control characters (a line feed in a name) are shown like undecodable
    // bytes, so a message about a file stays on one line.
    std::string out;
    std::wstring run;
    for (size_t i = 0; i < path.size() && path[i] != 0; ++i) {
        const wchar_t c = path[i];
        if (c > 0 && (c < 0x20 || c == 0x7F)) {
            out += WideWithEscapes(run, hex) + hex(static_cast<unsigned char>(c));
            run.clear();
        } else {
            run += c;
        }
    }
    return out + WideWithEscapes(run, hex);
}

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size() && text[i] != 0; ++i) {
        auto c = static_cast<char32_t>(static_cast<std::uint32_t>(text[i]));
        // Surrogate units have no meaning in UTF-32; a high one followed by a
        // low one is still combined, as the UTF-16 converter would, and any
        // other surrogate or a value beyond U+10FFFF is replaced.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            const auto next = static_cast<char32_t>(static_cast<std::uint32_t>(text[i + 1]));
            if (next >= 0xDC00 && next <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        if (IsSurrogate(c) || c > 0x10FFFF) c = kReplacement;
        AppendUtf8(out, c);
    }
    return out;
}

std::string BytesToHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}
