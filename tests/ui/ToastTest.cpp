// Toasts without a window: cutting on character boundaries, the timeline
// against a fake clock, colours and icons, the queue's stable ids, and what
// the queue shows, drops and takes away.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/PhotoEngine.h"
#include "engine/ToastQueue.h"

namespace {

using namespace std::chrono_literals;
using toasts::Clock;

// Walks the string one character at a time and fails on a bad first byte, a missing byte or a
// wrong following byte. A cut through the middle of a character is thus found; an empty string
// passes.
bool ValidUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The top bits of the first byte give the length: 0 is one byte, 110 two, 1110 three and
        // 11110 four. 0xE2 >> 4 is 14, so the euro sign takes three. Anything else, such as a
        // following byte found in first place, gives 0.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A length of 0 must be refused here, since adding it to i would loop for ever. The second
        // test keeps the inner loop within the string.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            // Every byte after the first has the form 10xxxxxx.
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

TEST(Toasts, CutKeepsWholeCharacters) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    // The limit counts bytes, not characters. "a" and the euro sign take 4 bytes, so a limit of 3
    // falls inside the sign and the cut moves back to 1. When the first character does not fit,
    // the result is empty.
    const Case cases[] = {
        {"abc", 5, "abc"},
        {"abcdef", 4, "abcd"},
        {"ab\xC3\xA9", 3, "ab"},                 // é would be split
        {"ab\xC3\xA9", 4, "ab\xC3\xA9"},         // fits exactly
        {"a\xE2\x82\xAC", 3, "a"},               // € needs 3 bytes
        {"\xF0\x9F\x98\x80x", 3, ""},            // a 4-byte character first
        {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(toasts::CutUtf8(c.text, c.max), c.expected);
    }
}

TEST(Toasts, TextIsCutOnABoundaryAndKeptUnformatted) {
    // "x" then 3-byte characters: byte 4095 falls inside one, so the cut
    // ends at 1 + 3 x 1364 = 4093 bytes.
    std::string longText = "x";
    while (longText.size() < 5000) longText += "\xE2\x82\xAC";
    // The text is 1 + 3 x 1667 = 5002 bytes here, well over the limit. The title is made of format
    // codes, which must come out as typed.
    const Toast t = toasts::MakeToast(1000, ToastType::Error, longText, "%s %d %n", Clock::now());
    EXPECT_EQ(t.text.size(), 4093u);
    EXPECT_TRUE(ValidUtf8(t.text));
    EXPECT_EQ(t.title, "%s %d %n");
}

TEST(Toasts, PhasesAndAlphaFollowTheClock) {
    const auto t0 = Clock::now();
    const Toast t = toasts::MakeToast(4000, ToastType::Notice, "x", "", t0);
    struct Case {
        int ms;
        int phase;
        float alpha;
    };
    // The toast fades in over 150 ms, stays at 0.8 for its 4000 ms and fades out over another 150
    // ms, so it ends after 4300 ms. Halfway through the fade in, at 75 ms, alpha is 0.8 x 75 / 150
    // = 0.4. The last millisecond of a phase still belongs to it, and a time before the start
    // counts as phase 1 with alpha 0.
    const Case cases[] = {
        {-10, 1, 0.0f},  {0, 1, 0.0f},     {75, 1, 0.4f},     {150, 1, 0.8f},  {151, 2, 0.8f},
        {4150, 2, 0.8f}, {4151, 3, 0.795f}, {4225, 3, 0.4f},  {4300, 3, 0.0f}, {4301, 4, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        const auto now = t0 + std::chrono::milliseconds(c.ms);
        EXPECT_EQ(toasts::GetToastPhase(t, now), c.phase);
        EXPECT_NEAR(toasts::ToastAlpha(t, now), c.alpha, 0.006f);
    }
    // Sub-millisecond time is cut, not rounded.
    EXPECT_EQ(toasts::GetToastPhase(t, t0 + 150ms + 999us), 1);
}

TEST(Toasts, ColoursIconsAndReadableText) {
    struct Case {
        // A plain int, so the table can also hold 9 and -1, which must look like type 0.
        int type;
        toasts::Rgb window;
        toasts::ToastIcon icon;
        bool darkText;
    };
    const Case cases[] = {
        {0, {255, 255, 255}, toasts::ToastIcon::None, true},
        {1, {26, 168, 0}, toasts::ToastIcon::Info, false},
        {2, {255, 136, 51}, toasts::ToastIcon::Warning, false},
        {3, {183, 0, 55}, toasts::ToastIcon::Error, false},
        {4, {0, 122, 255}, toasts::ToastIcon::Warning, false},
        {9, {255, 255, 255}, toasts::ToastIcon::None, true},
        {-1, {255, 255, 255}, toasts::ToastIcon::None, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const auto type = static_cast<ToastType>(c.type);
        EXPECT_EQ(toasts::ToastColour(type), c.window);
        EXPECT_EQ(toasts::ToastIconFor(type), c.icon);
        // Red alone stands for brightness here: below 128 the text counts as dark, which is
        // expected on the white windows only.
        EXPECT_EQ(toasts::ToastTextColour(type).r < 128, c.darkText);
    }
}

TEST(Toasts, QueuedToastsHaveDistinctLastingIds) {
    PhotoEngine engine;
    engine.AddToast(10, ToastType::Plain, "one", "");
    engine.AddToast(10, ToastType::Plain, "two", "");
    engine.AddToast(10, ToastType::Plain, "three", "");
    // Taking hands over the toasts in the order they were added and leaves the queue empty, as the
    // last check confirms.
    const auto queued = engine.TakeToasts();
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_LT(queued[0].id, queued[1].id);
    EXPECT_LT(queued[1].id, queued[2].id);
    EXPECT_TRUE(engine.TakeToasts().empty());
}

// What the window shows of the queue at a time: expired toasts are gone for
// good, clicked ones go by id, and the rest keep their order.
TEST(Toasts, TheQueueShowsTheLiveToastsInOrderAndDropsTheRest) {
    const Clock::time_point t0 = Clock::now();
    ToastQueue queue;
    std::vector<uint64_t> ids;
    for (int durationMs : {1000, 100, 5000, 1000}) {
        const Toast toast = toasts::MakeToast(durationMs, ToastType::Plain, "t", "", t0);
        // The id is noted before the toast is queued, so the comparisons below also prove that the
        // queue keeps it.
        ids.push_back(toast.id);
        queue.Add(toast);
    }
    auto idsOf = [](const auto& list) {
        std::vector<uint64_t> out;
        for (const Toast& t : list) out.push_back(t.id);
        return out;
    };
    struct Step {
        const char* name;
        Clock::duration at;
        std::vector<uint64_t> dismissed;
        std::vector<uint64_t> shown;
    };
    // The steps share one queue, so their order matters. The 100 ms toast lasts 100 + 300 = 400 ms
    // with its fades: shown at 400, gone at 401, and still gone when the clock goes back to 0. The
    // 1000 ms toasts go at 1301 by the same sum.
    const Step steps[] = {
        {"all live", 0ms, {}, {ids[0], ids[1], ids[2], ids[3]}},
        {"the short one fading out is still shown", 400ms, {}, {ids[0], ids[1], ids[2], ids[3]}},
        {"the short one expired", 401ms, {}, {ids[0], ids[2], ids[3]}},
        {"an earlier time brings nothing back", 0ms, {}, {ids[0], ids[2], ids[3]}},
        {"a clicked one goes", 0ms, {ids[2]}, {ids[0], ids[3]}},
        {"an unknown id dismisses nothing", 0ms, {12345678}, {ids[0], ids[3]}},
        {"both others expired", 1301ms, {}, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Dismissing comes before the query, so a clicked toast is already missing from this
        // step's list.
        queue.Dismiss(s.dismissed);
        EXPECT_EQ(idsOf(queue.Shown(t0 + s.at)), s.shown);
    }
    // Expired and dismissed toasts have left the queue itself and are not merely hidden from the
    // list.
    EXPECT_TRUE(queue.Take().empty());

    // Created 900 ms in the past, so a queue that stamped toasts with its own time would fail the
    // check on created.
    queue.Add(toasts::MakeToast(1000, ToastType::Error, "kept as it was", "title", t0 - 900ms));
    const auto taken = queue.Take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].created, t0 - 900ms);
    EXPECT_EQ(taken[0].text, "kept as it was");
    EXPECT_TRUE(queue.Take().empty());
    queue.Add(toasts::MakeToast(1000, ToastType::Plain, "a", "", t0));
    queue.Clear();
    // At t0 this toast would still be live, so the empty list can only come from Clear.
    EXPECT_TRUE(queue.Shown(t0).empty());
}

}  // namespace
