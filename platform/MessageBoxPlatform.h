// Message boxes of the platform: an SDL dialog when a display is there,
// otherwise (or when QUORVELLE_MESSAGES=stderr) one line "caption: text" on
// standard error, answered with the box's first button. Never blocks without
// a display.
#pragma once

#include <string>

namespace platform {

enum class BoxIcon { Information, Warning, Error, Question };
enum class BoxButtons { Ok, OkCancel, YesNo };
enum class BoxAnswer { Ok, Cancel, Yes, No, Other };

// True when boxes go to standard error: QUORVELLE_MESSAGES is "stderr", or
// neither DISPLAY nor WAYLAND_DISPLAY names a display.
bool MessagesGoToStandardError();

// Shows a modal box with UTF-8 text and caption and returns the button pressed.
BoxAnswer ShowPlatformMessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                                 BoxButtons buttons);

}  // namespace platform
