// Message boxes through SDL, or standard error when there is no one to click.
#include "platform/MessageBoxPlatform.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// The answer of a box nobody can see: its first button, as if Enter was pressed.
BoxAnswer FirstButton(BoxButtons buttons) {
    return buttons == BoxButtons::YesNo ? BoxAnswer::Yes : BoxAnswer::Ok;
}

BoxAnswer WriteToStandardError(const std::string& text, const std::string& caption, BoxButtons buttons) {
    // One write, so lines of several threads do not interleave.
    const std::string line = caption + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return FirstButton(buttons);
}

}  // namespace

bool MessagesGoToStandardError() {
    const char* mode = std::getenv("QUORVELLE_MESSAGES");
    if (mode != nullptr && std::strcmp(mode, "stderr") == 0) return true;
    return !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY");
}

BoxAnswer ShowPlatformMessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                                 BoxButtons buttons) {
    if (MessagesGoToStandardError()) return WriteToStandardError(text, caption, buttons);

    Uint32 flags = SDL_MESSAGEBOX_INFORMATION;  // SDL has no question icon
    if (icon == BoxIcon::Warning) flags = SDL_MESSAGEBOX_WARNING;
    if (icon == BoxIcon::Error) flags = SDL_MESSAGEBOX_ERROR;

    constexpr int kOk = 0, kCancel = 1, kYes = 2, kNo = 3;
    SDL_MessageBoxButtonData data[2] = {};
    int count = 1;
    switch (buttons) {
        case BoxButtons::Ok:
            data[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kOk, "OK"};
            break;
        case BoxButtons::OkCancel:
            data[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kOk, "OK"};
            data[1] = {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kCancel, "Cancel"};
            count = 2;
            break;
        case BoxButtons::YesNo:
            data[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kYes, "Yes"};
            data[1] = {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kNo, "No"};
            count = 2;
            break;
    }
    const SDL_MessageBoxData box = {flags, nullptr, caption.c_str(), text.c_str(), count, data, nullptr};
    int pressed = -1;
    if (SDL_ShowMessageBox(&box, &pressed) != 0) {
        // No dialog could be shown (no usable display after all): say it anyway.
        return WriteToStandardError(text, caption, buttons);
    }
    switch (pressed) {
        case kOk: return BoxAnswer::Ok;
        case kCancel: return BoxAnswer::Cancel;
        case kYes: return BoxAnswer::Yes;
        case kNo: return BoxAnswer::No;
        // Closed from the window frame: the answer of the Escape button.
        case -1:
            return buttons == BoxButtons::Ok ? BoxAnswer::Ok
                   : buttons == BoxButtons::OkCancel ? BoxAnswer::Cancel
                                                     : BoxAnswer::No;
        default: return BoxAnswer::Other;
    }
}

}  // namespace platform
