#include "platform/LogFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string TempFolder() {
    // An empty value is taken as unset: it would otherwise name the root folder.
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return std::string(value) + "/";
    }
    return {};
}

bool LocalTimeNow(std::tm& out) {
    const std::time_t now = std::time(nullptr);
    return now != static_cast<std::time_t>(-1) && localtime_r(&now, &out) != nullptr;
}

bool AppendToFile(const std::string& path, const std::string& text) {
    if (path.empty()) return false;
    // The temporary folder is shared: never follow a link planted there, and
    // never add to a file that someone else owns.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    if (ok) {
        // One write with O_APPEND: lines of two processes never interleave.
        ssize_t n;
        do {
            n = write(fd, text.data(), text.size());
        } while (n < 0 && errno == EINTR);
        ok = n == static_cast<ssize_t>(text.size());
    }
    if (close(fd) != 0) ok = false;
    return ok;
}

}  // namespace platform
