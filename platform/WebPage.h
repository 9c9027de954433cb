// Opens a web page in the user's default browser: `xdg-open URL`, started
// detached so that a browser that stays open never holds up the caller.
// QUORVELLE_WEB_OPENER names another program to run in place of xdg-open.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

// Starts the opener and returns at once. The child gets a session of its own
// and /dev/null for its standard streams, and is reaped by the system, not by
// us. Returns an empty text, or why the opener could not be started.
std::string OpenWebPage(const std::string& url);

// What OpenWebPage runs; tests put a recorder in its place. An empty function
// restores the real opener. Returns the launcher it replaced.
using WebPageLauncher = std::function<std::string(const std::string& url)>;
WebPageLauncher SetWebPageLauncher(WebPageLauncher launcher);

// Starts argv detached as described above, without a shell. argv[0] is looked
// up in PATH unless it holds a slash. Returns an empty text, or why the
// program could not be started.
std::string LaunchDetached(const std::vector<std::string>& argv);

}  // namespace platform
