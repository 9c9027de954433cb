// Message boxes of the program: UTF-8 in, shown through the platform layer.
#include "base/MessageBox.h"

#include <cstring>
#include <utility>

#include "base/Text.h"
#include "platform/MessageBoxPlatform.h"

namespace {

platform::BoxIcon ToPlatformIcon(MessageIcon icon) {
    switch (icon) {
        case Warning: return platform::BoxIcon::Warning;
        case Error: return platform::BoxIcon::Error;
        case Question: return platform::BoxIcon::Question;
        default: return platform::BoxIcon::Information;  // also any value not listed
    }
}

platform::BoxButtons ToPlatformButtons(MessageButtons buttons) {
    switch (buttons) {
        case OkCancel: return platform::BoxButtons::OkCancel;
        case YesNo: return platform::BoxButtons::YesNo;
        default: return platform::BoxButtons::Ok;  // Ok, Quit (one OK button) and any value not listed
    }
}

}  // namespace

bool TryUtf8ToWide(const char* text, std::wstring& out) {
    if (text == nullptr) return false;
    // Invalid sequences are replaced, so any text converts; a NUL-terminated
    // input always yields at least its terminator.
    out = Utf8ToWide(std::string(text, std::strlen(text)));
    return true;
}

MessageResult ShowMessageBox(const char* text, const char* caption, MessageIcon icon, MessageButtons buttons) {
    std::wstring wideText, wideCaption;
    if (!TryUtf8ToWide(text, wideText) || !TryUtf8ToWide(caption, wideCaption)) {
        return MessageResult::ConversionFailed;
    }
    // Shown as the wide strings read: invalid bytes appear as U+FFFD.
    const platform::BoxAnswer answer = platform::ShowPlatformMessageBox(
        WideToUtf8(wideText), WideToUtf8(wideCaption), ToPlatformIcon(icon), ToPlatformButtons(buttons));
    switch (answer) {
        case platform::BoxAnswer::Ok: return buttons == Quit ? MessageResult::Quit : MessageResult::Ok;
        case platform::BoxAnswer::Cancel: return MessageResult::Cancel;
        case platform::BoxAnswer::Yes: return MessageResult::Yes;
        case platform::BoxAnswer::No: return MessageResult::No;
        case platform::BoxAnswer::Other: break;
    }
    return MessageResult::Other;
}

MessageResult ShowMessage(std::string text, std::string caption) {
    return ShowMessageBox(text.c_str(), caption.c_str(), Information, Ok);
}

MessageResult ShowMessageWideCaption(std::string text, std::wstring caption) {
    return ShowMessage(std::move(text), WideToUtf8(caption));
}

MessageResult ShowWideMessage(std::wstring text, const char* caption) {
    const std::string narrow = WideToUtf8(text);
    return ShowMessageBox(narrow.c_str(), caption, Information, Ok);
}
