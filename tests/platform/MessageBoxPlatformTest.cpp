// When boxes go to standard error instead of a dialog.
#include <gtest/gtest.h>

#include "platform/MessageBoxPlatform.h"
#include "support/TestSupport.h"

namespace {

TEST(MessageBoxPlatform, WhereBoxesGo) {
    struct Case {
        const char* messages;
        const char* display;
        const char* wayland;
        bool toStandardError;
    };
    // Only the exact value "stderr" forces standard error; "STDERR" is ignored. Otherwise one
    // display variable that is not empty is enough for a dialog, whether DISPLAY or
    // WAYLAND_DISPLAY. With neither, "dialog" cannot force one.
    const Case cases[] = {
        {"stderr", ":0", "wayland-0", true},
        {nullptr, ":0", nullptr, false},
        {nullptr, nullptr, "wayland-0", false},
        {nullptr, nullptr, nullptr, true},
        {nullptr, "", "", true},
        {"dialog", nullptr, nullptr, true},  // no display: nobody could answer
        {"STDERR", ":0", nullptr, false},
    };
    for (const Case& c : cases) {
        testsupport::ScopedEnv messages("QUORVELLE_MESSAGES", c.messages);
        testsupport::ScopedEnv display("DISPLAY", c.display);
        testsupport::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(platform::MessagesGoToStandardError(), c.toStandardError)
            << (c.messages ? c.messages : "-") << " " << (c.display ? c.display : "-");
    }
}

TEST(MessageBoxPlatform, StandardErrorLineAndAnswers) {
    // Forces standard error even on a desktop, where a real dialog would stop the test until
    // somebody answered.
    testsupport::ScopedEnv messages("QUORVELLE_MESSAGES", "stderr");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(platform::ShowPlatformMessageBox("line one\nline two", "Title", platform::BoxIcon::Error,
                                               platform::BoxButtons::Ok),
              platform::BoxAnswer::Ok);
    // Nobody is asked in this mode, so each call returns the agreeing answer of its button set:
    // Yes here, Ok for the other two.
    EXPECT_EQ(platform::ShowPlatformMessageBox("t", "c", platform::BoxIcon::Question, platform::BoxButtons::YesNo),
              platform::BoxAnswer::Yes);
    EXPECT_EQ(platform::ShowPlatformMessageBox("t", "c", platform::BoxIcon::Warning, platform::BoxButtons::OkCancel),
              platform::BoxAnswer::Ok);
    // Each box is written as title, colon, space, text and a newline. A line break inside the text
    // is kept as it is, and neither icon nor buttons leave a trace.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Title: line one\nline two\nc: t\nc: t\n");
}

}  // namespace
