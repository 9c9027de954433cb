#include "platform/LostDisplay.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// Made before the handler is set: the handler only writes and ends.
char message[256];
std::size_t messageLength = 0;

int OnLostDisplay(Display*) {
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message, messageLength);
    _exit(1);
}

}  // namespace

void EndAtOnceWhenTheDisplayIsLost(const std::string& caption) {
    const std::string text = caption + ": the connection to the display was lost\n";
    messageLength = std::min(text.size(), sizeof message);
    std::memcpy(message, text.data(), messageLength);
    XSetIOErrorHandler(OnLostDisplay);
}

}  // namespace platform
