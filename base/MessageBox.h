// Message boxes. Shown through the platform layer: a dialog when a display is
// there, standard error (as "caption: text") when QUORVELLE_MESSAGES=stderr
// or there is no display.
#pragma once

#include <string>

enum MessageIcon : int { Information = 0, Warning = 1, Error = 2, Question = 3 };
enum MessageButtons : int { Ok = 0, OkCancel = 1, YesNo = 2, Quit = 3 };
enum class MessageResult : unsigned {
    Ok = 0,
    Cancel = 1,
    Yes = 2,
    No = 3,
    Quit = 4,
    Other = 5,
    ConversionFailed = 6,
};

MessageResult ShowMessageBox(const char* text, const char* caption, MessageIcon icon, MessageButtons buttons);
bool TryUtf8ToWide(const char* text, std::wstring& out);
MessageResult ShowMessage(std::string text, std::string caption);
MessageResult ShowMessageWideCaption(std::string text, std::wstring caption);
MessageResult ShowWideMessage(std::wstring text, const char* caption);
