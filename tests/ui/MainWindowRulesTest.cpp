// The main window's rules that need no window: the pending error's handover
// to toasts and the bars' layout.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/PhotoEngine.h"
#include "ui/MainWindowRules.h"

namespace {

// Runs the window's rules as plain functions on a PhotoEngine or on bare numbers, mostly from
// tables of cases. For errors, AddError collects them, ShowPendingErrorAsToast moves them into the
// toast queue and returns whether it queued anything, and TakeToasts empties that queue for
// checking. Snapshots taken before and after the handover show what was collected and what is
// left. The layout tests feed widths and scales, including zero and NaN, and compare the resulting
// sizes and positions.
TEST(MainWindowRules, PendingErrorBecomesOneToast) {
    struct Case {
        const char* name;
        bool pending;
        std::string text, title;
        BatchState state;
        bool toast, stillPending;
    };
    const Case cases[] = {
        {"error", true, "Bad file %s", "Load Image Error", BatchState::Empty, true, false},
        {"empty text", true, "", "Title", BatchState::Empty, false, false},
        {"nothing pending", false, "old", "Title", BatchState::Empty, false, false},
        {"batch processing", true, "Bad", "T", BatchState::Processing, false, true},
        {"batch stopped", true, "Bad", "T", BatchState::Stopped, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotoEngine engine;
        engine.AddError(c.title, c.text);
        // This has to follow AddError so that the case's flag is the one that counts: "nothing
        // pending" keeps its old text with the flag off.
        engine.errorLog.SetPending(c.pending);
        engine.batchList.batchState = c.state;
        EXPECT_EQ(mainwindow::ShowPendingErrorAsToast(engine), c.toast);
        const auto queued = engine.TakeToasts();
        // An assertion, because queued[0] is read next.
        ASSERT_EQ(queued.size(), c.toast ? 1u : 0u);
        if (c.toast) {
            EXPECT_EQ(queued[0].type, ToastType::Error);
            // 36000000 ms is ten hours, so in practice the toast stays until it is dismissed.
            EXPECT_EQ(queued[0].durationMs, 36000000);
            EXPECT_EQ(queued[0].text, c.text);  // as typed: no formatting
            EXPECT_EQ(queued[0].title, c.title);
        }
        const auto after = engine.GetErrorSnapshot();
        EXPECT_EQ(after.pending, c.stillPending);
        // Holds for the empty text too: it gives no toast, yet the flag and the title are cleared.
        // While a batch is processing the error stays pending, so it can still be shown later.
        if (c.pending && !c.stillPending) {
            EXPECT_TRUE(after.text.empty());
            EXPECT_TRUE(after.title.empty());
        }
        engine.batchList.batchState = BatchState::Empty;
    }
}

// Errors collected together (two thumbnails, a batch's load and save
// failures) keep every line, each toast titled for what failed.
TEST(MainWindowRules, CollectedErrorsBecomeOneToastPerTitle) {
    using Lines = std::vector<std::pair<std::string, std::string>>;  // title, text
    struct Case {
        const char* name;
        Lines added;
        Lines toasts;
        std::string snapshotTitle;
    };
    const std::string load = "Load Image Error", save = "Saving Image Error";
    // Toasts come in the order their titles first appeared, and lines with the same title are
    // joined by a newline. In "alternating", x and y share the first toast and a and b the second,
    // though they were added as x, a, y, b.
    const Case cases[] = {
        {"two thumbnails", {{load, "a"}, {load, "b"}}, {{load, "a\nb"}}, load},
        {"save errors only", {{save, "x"}, {save, "y"}}, {{save, "x\ny"}}, save},
        {"a load, then a save", {{load, "a"}, {save, "x"}}, {{load, "a"}, {save, "x"}}, load},
        {"alternating", {{save, "x"}, {load, "a"}, {save, "y"}, {load, "b"}}, {{save, "x\ny"}, {load, "a\nb"}}, save},
        {"an untitled line takes the next title", {{"", "cms"}, {load, "a"}}, {{load, "cms\na"}}, load},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotoEngine engine;
        std::string all;
        for (const auto& [title, text] : c.added) {
            engine.AddError(title, text);
            all += (all.empty() ? "" : "\n") + text;
        }
        // Taken before the handover, which clears the pending error. Its title is the first one
        // that is not empty, and its text is not grouped by title.
        const auto snapshot = engine.GetErrorSnapshot();
        EXPECT_EQ(snapshot.text, all);  // every line, in the order collected
        EXPECT_EQ(snapshot.title, c.snapshotTitle);
        ASSERT_TRUE(mainwindow::ShowPendingErrorAsToast(engine));
        Lines shown;
        for (const Toast& t : engine.TakeToasts()) shown.emplace_back(t.title, t.text);
        EXPECT_EQ(shown, c.toasts);
        EXPECT_FALSE(engine.GetErrorSnapshot().pending);
        // A second call finds nothing pending, so one error cannot be queued twice.
        EXPECT_FALSE(mainwindow::ShowPendingErrorAsToast(engine));
    }
}

TEST(MainWindowRules, AnErrorShownOnceNeverComesBack) {
    PhotoEngine engine;
    engine.AddError("First", "first failure");
    ASSERT_TRUE(mainwindow::ShowPendingErrorAsToast(engine));
    engine.AddError("Second", "second failure");
    ASSERT_TRUE(mainwindow::ShowPendingErrorAsToast(engine));
    const auto queued = engine.TakeToasts();
    ASSERT_EQ(queued.size(), 2u);
    // Only the second text: the first handover emptied the collected error, so the new one was not
    // appended to it. Both toasts waited in the queue until taken.
    EXPECT_EQ(queued[1].text, "second failure");
    EXPECT_EQ(queued[1].title, "Second");
    EXPECT_FALSE(mainwindow::ShowPendingErrorAsToast(engine));
}

TEST(MainWindowRules, BarLayoutAtAnyWidth) {
    EXPECT_EQ(mainwindow::StrengthSliderWidth(900, 70, 1), 210);  // 300 - (70 + 20)
    // Without a label the 20 of spacing is not subtracted either.
    EXPECT_EQ(mainwindow::StrengthSliderWidth(900, 0, 1), 300);
    EXPECT_EQ(mainwindow::StrengthSliderWidth(200, 70, 1), 1);   // never negative
    // NaN must end at the minimum of 1 as well; it compares false with everything, so a careless
    // clamp would let it through.
    EXPECT_EQ(mainwindow::StrengthSliderWidth(std::numeric_limits<float>::quiet_NaN(), 70, 1), 1);
    EXPECT_FLOAT_EQ(mainwindow::PortraitRowWidth(1), 165);
    // Not 2 * 165 = 330: part of the row's width does not grow with the scale.
    EXPECT_FLOAT_EQ(mainwindow::PortraitRowWidth(2), 327);

    struct Case {
        float width;
        bool batch, notHappy;
        bool centred;
    };
    // The same 800 is wide enough without the notHappy part and too narrow with it, while 1280 has
    // room for both.
    const Case cases[] = {
        {1280, false, true, true}, {1280, true, true, true}, {800, false, true, false},
        {800, false, false, true}, {300, true, false, false}, {0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " batch " << c.batch << " notHappy " << c.notHappy);
        const mainwindow::BottomBarLayout layout{c.width, 1.0f, c.width / 2, 0, c.batch, c.notHappy, 70, 8, 4};
        // Empty when the row cannot be centred.
        const auto x = mainwindow::PortraitRowX(layout);
        ASSERT_EQ(x.has_value(), c.centred);
        if (x) {
            // 82.5 is half the row's 165, so at width 1280 the row starts at 640 - 82.5 = 557.5.
            EXPECT_FLOAT_EQ(*x, c.width / 2 - 82.5f);
        }
    }
}

TEST(MainWindowRules, ThumbnailsAreNeverTooNarrowToReach) {
    struct Case {
        const char* name;
        int w, h;
        float scale;
        float width, v0, v1;
    };
    // The minimum width is 66 times the scale. A narrower thumbnail is widened to it and shows
    // only the middle w / minimum of its height: 33 / 66 = 0.5 gives 0.25 to 0.75. A size of zero
    // takes the minimum width with the full range.
    const Case cases[] = {
        {"landscape as it is", 200, 132, 1, 200, 0, 1},
        {"at the minimum", 66, 132, 1, 66, 0, 1},
        {"10 x 3000: one column, cut to the minimum", 1, 132, 1, 66, 0.5f - 0.5f / 66, 0.5f + 0.5f / 66},
        {"half the minimum shows the middle half", 33, 132, 1, 66, 0.25f, 0.75f},
        {"interface scale 2", 1, 264, 2, 132, 0.5f - 0.5f / 132, 0.5f + 0.5f / 132},
        {"no size yet", 0, 0, 1, 66, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mainwindow::ThumbnailSlot slot = mainwindow::ThumbnailSlotFor(c.w, c.h, c.scale);
        EXPECT_FLOAT_EQ(slot.width, c.width);
        // An absolute tolerance, since some expected values are 0, where a relative comparison
        // allows almost no rounding.
        EXPECT_NEAR(slot.v0, c.v0, 1e-6);
        EXPECT_NEAR(slot.v1, c.v1, 1e-6);
    }
}

}  // namespace
