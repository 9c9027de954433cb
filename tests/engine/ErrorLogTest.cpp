// The error log's rules apart from the engine: what a report, a replacement
// and the command line's take do to what is collected.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/ErrorLog.h"

namespace {

// Every row runs its steps on a log of its own, so no text, title or pending mark carries over
// from the row before. The checks inside the steps look at what a call returns; those after the
// loop's snapshot look at what it left behind.
TEST(ErrorLog, EachOperationLeavesTheCollectedErrorAsItsRuleSays) {
    struct Case {
        const char* name;
        std::function<void(ErrorLog&)> steps;
        bool pending;
        std::string text, title;
    };
    const std::vector<Case> cases = {
        {"a handler's report takes the text's place, keeps the title and is pending",
         [](ErrorLog& log) {
             log.Add("Load Image Error", "first line");
             // Add marks the log pending by itself. The mark is dropped here so that the pending
             // state expected at the end can only come from Report.
             log.SetPending(false);
             ErrorSink& sink = log;
             sink.Report("CMS Error: Failed to load profile.");
         },
         true, "CMS Error: Failed to load profile.", "Load Image Error"},
        {"a second report leaves only its own message",
         [](ErrorLog& log) {
             // No title was ever added in this row, so the expected title stays empty: Report
             // brings a text and no title.
             log.Report("one");
             log.Report("two");
         },
         true, "two", ""},
        {"a replacement waits while an error is pending",
         [](ErrorLog& log) {
             log.Add("Face Size error", "shown first");
             EXPECT_FALSE(log.ReplaceUnlessPending("library text"));
         },
         true, "shown first", "Face Size error"},
        {"a replacement takes the place of text nobody waits for",
         [](ErrorLog& log) {
             log.Add("Face Size error", "old");
             // Only the mark goes; the old text and its title are still held. The replacement then
             // changes the text alone and does not mark the log pending again, hence the false
             // expected below.
             log.SetPending(false);
             EXPECT_TRUE(log.ReplaceUnlessPending("library text"));
         },
         false, "library text", "Face Size error"},
        {"a set title wins over the first one added",
         [](ErrorLog& log) {
             log.Add("Saving Image Error", "line");
             log.SetTitle("Load Image Error");
         },
         true, "line", "Load Image Error"},
        {"clearing forgets every group",
         [](ErrorLog& log) {
             log.Add("A", "a");
             log.Add("B", "b");
             log.Clear();
         },
         false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorLog log;
        c.steps(log);
        const ErrorLog::Snapshot s = log.GetSnapshot();
        EXPECT_EQ(s.pending, c.pending);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.title, c.title);
    }
}

// The command line takes every line after each photograph, pending or not,
// the groups held under other titles first, and nothing is left after.
TEST(ErrorLog, TakingTheTextTakesEveryGroupInOrder) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> added;  // title, text
        bool pendingAfter;
        std::string text;
    };
    // With alternating titles the groups come out in the order they were begun: a1, b1, a2. The
    // text "b1\n" already ends in a line feed and gets no second one, while a1 gets the one it
    // lacks and the last line gets none.
    const Case cases[] = {
        {"nothing", {}, true, ""},
        {"one title", {{"A", "a1"}, {"A", "a2"}}, true, "a1\na2"},
        {"titles alternate", {{"A", "a1"}, {"B", "b1\n"}, {"A", "a2"}}, true, "a1\nb1\na2"},
        {"collected but not pending", {{"A", "a1"}}, false, "a1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorLog log;
        for (const auto& [title, text] : c.added) log.Add(title, text);
        // This has to follow the adds, since each Add sets the mark again. In the first row it
        // marks a log that holds nothing, and the take must still clear it.
        log.SetPending(c.pendingAfter);
        EXPECT_EQ(log.TakeText(), c.text);
        const ErrorLog::Snapshot s = log.GetSnapshot();
        EXPECT_FALSE(s.pending);
        EXPECT_EQ(s.text, "");
        EXPECT_EQ(s.title, "");
        EXPECT_EQ(log.TakeText(), "");
    }
}

}  // namespace
