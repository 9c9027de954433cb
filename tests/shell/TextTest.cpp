// UTF-8 <-> wide conversions (wchar_t is UTF-32 here) and hex text.
#include <gtest/gtest.h>

#include <string>

#include "base/Text.h"

namespace {

// U+FFFD, the replacement character, which stands for input that can't be decoded. Its UTF-8 form,
// EF BF BD, is what the opposite table expects.
constexpr wchar_t R = 0xFFFD;

// The label becomes part of the test's name, so it must be unique within its table and use only
// letters, digits and underscores. The texts are string objects because some rows hold a NUL and
// need an explicit length.
struct ToWideCase {
    const char* label;
    std::string utf8;
    std::wstring wide;
};

class Utf8ToWideTest : public ::testing::TestWithParam<ToWideCase> {};

TEST_P(Utf8ToWideTest, Converts) {
    EXPECT_EQ(Utf8ToWide(GetParam().utf8), GetParam().wide);
}

// A sequence cut short gives one replacement for the part that was valid so far, and the byte that
// broke it is read afresh: F0 9F 98 then x gives R, x. A byte that can't continue its lead is not
// joined to it, so ED A0 80 gives three. In the last row F1 80 80, E1 80 and C2 give one each
// before b. The literal "\xE2\x82" "A" is split because a hex escape would otherwise swallow the
// A.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ToWideTest,
    ::testing::Values(
        ToWideCase{"empty", "", L""},
        ToWideCase{"ascii", "abc", L"abc"},
        ToWideCase{"two_bytes", "\xD0\x9F", L"\u041F"},
        ToWideCase{"three_bytes", "\xE2\x82\xAC", L"\u20AC"},
        ToWideCase{"beyond_FFFF_is_one_unit", "\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},
        ToWideCase{"largest", "\xF4\x8F\xBF\xBF", std::wstring(1, wchar_t(0x10FFFF))},
        ToWideCase{"embedded_NUL_ends", std::string("a\0b", 3), L"a"},
        ToWideCase{"leading_NUL", std::string("\0b", 2), L""},
        ToWideCase{"lone_continuation", "\x80", std::wstring(1, R)},
        ToWideCase{"impossible_bytes", "\xFE\xFF", std::wstring(2, R)},
        ToWideCase{"overlong_two_bytes", "\xC0\x80", std::wstring(2, R)},
        ToWideCase{"overlong_three_bytes", "\xE0\x80\x80", std::wstring(3, R)},
        ToWideCase{"overlong_four_bytes", "\xF0\x80\x80\x80", std::wstring(4, R)},
        ToWideCase{"encoded_surrogate", "\xED\xA0\x80", std::wstring(3, R)},
        ToWideCase{"above_10FFFF", "\xF4\x90\x80\x80", std::wstring(4, R)},
        ToWideCase{"lead_F5", "\xF5\x80", std::wstring(2, R)},
        ToWideCase{"truncated_three_is_one", "\xE2\x82", std::wstring(1, R)},
        ToWideCase{"truncated_then_ascii", "\xE2\x82" "A", std::wstring{R, L'A'}},
        ToWideCase{"truncated_four_then_ascii", "\xF0\x9F\x98x", std::wstring{R, L'x'}},
        ToWideCase{"lead_at_end", "ab\xC2", std::wstring{L'a', L'b', R}},
        ToWideCase{"truncated_before_NUL", std::string("\xE2\0z", 3), std::wstring(1, R)},
        // The example of maximal subparts in the Unicode standard.
        ToWideCase{"unicode_example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                   std::wstring{L'a', R, R, R, L'b', R, L'c', R, R, L'd'}}),
    [](const ::testing::TestParamInfo<ToWideCase>& info) { return std::string(info.param.label); });

struct ToUtf8Case {
    const char* label;
    std::wstring wide;
    std::string utf8;
};

class WideToUtf8Test : public ::testing::TestWithParam<ToUtf8Case> {};

TEST_P(WideToUtf8Test, Converts) {
    EXPECT_EQ(WideToUtf8(GetParam().wide), GetParam().utf8);
}

// Although one unit can hold any code point here, a surrogate pair is still combined: D83D and
// DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate without its partner is replaced alone,
// and the x after it is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, WideToUtf8Test,
    ::testing::Values(
        ToUtf8Case{"empty", L"", ""},
        ToUtf8Case{"mixed", L"a\u041F\u20AC", "a\xD0\x9F\xE2\x82\xAC"},
        ToUtf8Case{"beyond_FFFF", std::wstring(1, wchar_t(0x1F600)), "\xF0\x9F\x98\x80"},
        ToUtf8Case{"embedded_NUL_ends", std::wstring(L"a\0b", 3), "a"},
        ToUtf8Case{"lone_high_surrogate", std::wstring{wchar_t(0xD800), L'x'}, "\xEF\xBF\xBDx"},
        ToUtf8Case{"lone_low_surrogate", std::wstring(1, wchar_t(0xDC00)), "\xEF\xBF\xBD"},
        ToUtf8Case{"high_at_end", std::wstring{L'x', wchar_t(0xDBFF)}, "x\xEF\xBF\xBD"},
        ToUtf8Case{"paired_surrogates_combine", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"},
        ToUtf8Case{"above_10FFFF", std::wstring(1, wchar_t(0x110000)), "\xEF\xBF\xBD"},
        ToUtf8Case{"negative", std::wstring(1, wchar_t(-1)), "\xEF\xBF\xBD"}),
    [](const ::testing::TestParamInfo<ToUtf8Case>& info) { return std::string(info.param.label); });

TEST(TextTest, EveryCodePointRoundTrips) {
    // Starts at 1 because a NUL ends the text in both directions.
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        // Surrogates are replaced when encoded, so they can't come back as themselves.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::wstring wide(1, static_cast<wchar_t>(c));
        const std::string utf8 = WideToUtf8(wide);
        // The length is checked apart from the round trip, since two functions wrong in the same
        // way could still agree. The steps fall at the UTF-8 limits: 0x7FF takes two bytes, 0x800
        // three and 0x10000 four.
        const size_t expectedBytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        // ASSERT stops at the first bad code point; otherwise one mistake could report over a
        // million failures.
        ASSERT_EQ(utf8.size(), expectedBytes) << std::hex << static_cast<unsigned>(c);
        ASSERT_EQ(Utf8ToWide(utf8), wide) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(TextTest, BytesToHex) {
    // Unlike the text conversions, a NUL does not end the input. The length 3 is given because the
    // literal alone would make an empty string.
    EXPECT_EQ(BytesToHex(std::string("\x00\xAB\x7F", 3)), "00AB7F");
    EXPECT_EQ(BytesToHex(""), "");
    EXPECT_EQ(BytesToHex("\xFF\x10 "), "FF1020");
    std::string all;
    // The counter is an int because a char could never reach 256.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    const std::string hex = BytesToHex(all);
    ASSERT_EQ(hex.size(), 512u);
    EXPECT_EQ(hex.substr(0, 8), "00010203");
    // Two digits a byte put byte 252 at offset 504, so this tail covers the last four bytes.
    EXPECT_EQ(hex.substr(504), "FCFDFEFF");
}

}  // namespace

// Paths keep the system's bytes: whatever a folder lists can be opened again,
// and messages show the bytes that are not UTF-8 as \xNN.
TEST(TextTest, PathBytesRoundTrip) {
    // Shown is the display text, not the stored name: the line break, tab and 7F are valid UTF-8
    // and still appear as escapes.
    const struct {
        const char* label;
        std::string bytes;
        const char* shown;
    } cases[] = {
        {"utf8", "portr\xC3\xA4t.jpg", "portr\xC3\xA4t.jpg"},
        {"latin1", "caf\xE9.jpg", "caf\\xE9.jpg"},
        {"broken_sequence", "a\xE2\x82.png", "a\\xE2\\x82.png"},
        {"encoded_surrogate", "\xED\xB3\xA9", "\\xED\\xB3\\xA9"},
        {"every_high_byte", "\x80\xBF\xC0\xFF", "\\x80\\xBF\\xC0\\xFF"},
        {"line_break_and_tab", "a\nb\tc\x7F.jpg", "a\\x0Ab\\x09c\\x7F.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::wstring wide = PathToWide(c.bytes);
        // Utf8ToWide would turn the lone E9 into a replacement character and lose the byte, so the
        // wide form of a path has to keep it recoverable. The encoded surrogate must likewise
        // return as its three original bytes.
        EXPECT_EQ(WideToPath(wide), c.bytes);
        EXPECT_EQ(PathForDisplay(wide), c.shown);
    }
    EXPECT_EQ(PathToWide("caf\xC3\xA9"), Utf8ToWide("caf\xC3\xA9"));  // valid names are plain text
}
