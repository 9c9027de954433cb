// Message boxes as tests see them: one "caption: text" line on standard error.
#include <gtest/gtest.h>

#include "base/MessageBox.h"
#include "support/TestSupport.h"

namespace {

// Checks the message box functions in the mode where a box becomes a "caption: text" line on
// standard error and is answered at once. The table test shows one box per row and compares the
// line and the answer; the other tests cover null arguments, the conversion between UTF-8 and wide
// text, and the fallback when there is no display. Each test sets the environment variables it
// needs and captures standard error around the calls.
struct BoxCase {
    const char* label;
    MessageIcon icon;
    MessageButtons buttons;
    MessageResult expected;
};

class MessageBoxTest : public ::testing::TestWithParam<BoxCase> {
protected:
    testsupport::ScopedEnv messages_{"QUORVELLE_MESSAGES", "stderr"};
};

// The icon leaves no trace in the line written, so the rows differ just in their answer.
TEST_P(MessageBoxTest, WritesCaptionAndTextAndAnswersFirstButton) {
    ::testing::internal::CaptureStderr();
    const MessageResult result = ShowMessageBox("Some text", "Caption", GetParam().icon, GetParam().buttons);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Caption: Some text\n");
    EXPECT_EQ(result, GetParam().expected);
}

// With nobody to press a button the first one is the answer, so YesNo gives Yes and OkCancel gives
// Ok. Numbers that match no listed icon or button are answered with Ok.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageBoxTest,
    ::testing::Values(BoxCase{"information_ok", Information, Ok, MessageResult::Ok},
                      BoxCase{"error_quit", Error, Quit, MessageResult::Quit},
                      BoxCase{"warning_ok_cancel", Warning, OkCancel, MessageResult::Ok},
                      BoxCase{"question_yes_no", Question, YesNo, MessageResult::Yes},
                      BoxCase{"values_not_listed", static_cast<MessageIcon>(42), static_cast<MessageButtons>(17),
                              MessageResult::Ok}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.label); });

TEST(MessageBoxConversion, NullTextOrCaptionShowsNothing) {
    testsupport::ScopedEnv messages("QUORVELLE_MESSAGES", "stderr");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ShowMessageBox(nullptr, "Caption", Information, Ok), MessageResult::ConversionFailed);
    EXPECT_EQ(ShowMessageBox("Text", nullptr, Information, Ok), MessageResult::ConversionFailed);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(MessageBoxConversion, TryUtf8ToWide) {
    // A recognisable start value shows that a failed conversion leaves the output as it was, while
    // an empty text succeeds and clears it.
    std::wstring out = L"untouched";
    EXPECT_FALSE(TryUtf8ToWide(nullptr, out));
    EXPECT_EQ(out, L"untouched");
    EXPECT_TRUE(TryUtf8ToWide("", out));
    EXPECT_EQ(out, L"");
    // D0 9F is one letter, U+041F. FF cannot occur in UTF-8 and becomes U+FFFD, yet the call still
    // reports success.
    EXPECT_TRUE(TryUtf8ToWide("\xD0\x9F\xFF", out));
    EXPECT_EQ(out, (std::wstring{L'\u041F', wchar_t(0xFFFD)}));
}

TEST(MessageBoxConversion, WrappersConvertTheirWideStrings) {
    testsupport::ScopedEnv messages("QUORVELLE_MESSAGES", "stderr");
    ::testing::internal::CaptureStderr();
    // The literal is split because a hex escape takes in every hex digit that follows: "\xFFb"
    // would be read as one escape.
    EXPECT_EQ(ShowMessage("a\xFF" "b", "Cap"), MessageResult::Ok);
    EXPECT_EQ(ShowWideMessage(L"\u041F\u0440\u0438\u0432\u0435\u0442 \U0001F600", "Warning"), MessageResult::Ok);
    // This text ends with a line break of its own, so the expected output has two.
    EXPECT_EQ(ShowMessageWideCaption("Synaptor libs failed to load. Error: 126\n", L"/opt/quorvelle"),
              MessageResult::Ok);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Cap: a\xEF\xBF\xBD" "b\n"
              "Warning: \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xF0\x9F\x98\x80\n"
              "/opt/quorvelle: Synaptor libs failed to load. Error: 126\n\n");
}

TEST(MessageBoxConversion, NoDisplayMeansStandardError) {
    // With the override gone and neither an X11 nor a Wayland display named, no box can be opened,
    // so the line goes to standard error.
    testsupport::ScopedEnv messages("QUORVELLE_MESSAGES", nullptr);
    testsupport::ScopedEnv display("DISPLAY", nullptr);
    testsupport::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ShowMessageBox("Text", "Caption", Information, Ok), MessageResult::Ok);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Caption: Text\n");
}

}  // namespace
