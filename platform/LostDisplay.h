// What the program does when the display goes away under its window.
#pragma once

#include <string>

namespace platform {

// From now on a lost connection to the X server (the server ended, a
// forwarded connection dropped) writes "<caption>: the connection to the
// display was lost" to standard error and ends the process at once with
// status 1. Xlib's own handler calls exit(), whose static destructors then
// run beside the program's threads (a render pass, the renderer's loader)
// and crash it; nothing of the user's is written in place, so there is
// nothing to finish.
void EndAtOnceWhenTheDisplayIsLost(const std::string& caption);

}  // namespace platform
