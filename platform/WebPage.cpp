#include "platform/WebPage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern char** environ;

namespace platform {
namespace {

std::mutex launcherMutex;
WebPageLauncher customLauncher;

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The PATH lookup happens here, before forking: the child may only make
// calls that are safe after fork in a threaded program.
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr && *env != '\0' ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find(':', begin);
        if (end == std::string::npos) end = path.size();
        const std::string folder = end > begin ? path.substr(begin, end - begin) : ".";
        const std::string candidate = folder + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
        begin = end + 1;
    }
    return {};
}

std::string OpenerProgram() {
    const char* custom = std::getenv("QUORVELLE_WEB_OPENER");
    return custom != nullptr && *custom != '\0' ? custom : "xdg-open";
}

}  // namespace

std::string LaunchDetached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return "No program to start";
    const std::string program = FindProgram(argv[0]);
    if (program.empty()) return argv[0] + " was not found";
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) return std::string("Cannot open /dev/null: ") + std::strerror(errno);
    // Two forks: the middle child starts a new session, forks the opener and
    // ends at once, so we reap it right here and the opener is adopted (and
    // later reaped) by the system. Only async-signal-safe calls below.
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error = errno;
        ::close(devNull);
        return std::string("Cannot start ") + argv[0] + ": " + std::strerror(error);
    }
    if (middle == 0) {
        ::setsid();
        const pid_t opener = ::fork();
        if (opener != 0) ::_exit(opener < 0 ? 1 : 0);
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        // Nothing of ours (sockets, the display connection) reaches the browser.
        ::close_range(3, ~0U, 0);
        ::execve(program.c_str(), args.data(), environ);
        ::_exit(127);
    }
    ::close(devNull);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0) {
        if (errno != EINTR) return {};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string("Cannot start ") + argv[0];
    return {};
}

std::string OpenWebPage(const std::string& url) {
    WebPageLauncher launcher;
    {
        std::lock_guard lock(launcherMutex);
        launcher = customLauncher;
    }
    if (launcher) return launcher(url);
    return LaunchDetached({OpenerProgram(), url});
}

WebPageLauncher SetWebPageLauncher(WebPageLauncher launcher) {
    std::lock_guard lock(launcherMutex);
    WebPageLauncher previous = std::move(customLauncher);
    customLauncher = std::move(launcher);
    return previous;
}

}  // namespace platform
