#include "imageio/MemoryBudget.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A number from a one-value file; false for "max" and anything unreadable.
bool ReadNumber(const std::string& path, uint64_t& value) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    try {
        value = std::stoull(text);
    } catch (...) {
        return false;
    }
    return true;
}

uint64_t MemAvailable() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t kb = 0;
    std::string unit;
    while (in >> key >> kb) {
        std::getline(in, unit);
        if (key == "MemAvailable:") return kb * 1024;
    }
    return UINT64_MAX;
}

// Room left under one control group's limit: limit less usage, when there is a limit.
uint64_t RoomUnder(const std::string& limitFile, const std::string& usageFile) {
    uint64_t limit = 0, usage = 0;
    if (!ReadNumber(limitFile, limit) || limit >= (uint64_t{1} << 62)) return UINT64_MAX;  // "max" or no limit
    if (!ReadNumber(usageFile, usage)) usage = 0;
    return limit > usage ? limit - usage : 0;
}

// The tightest room over the process's memory control group and its
// ancestors (a limit may be set on any of them), in either hierarchy.
uint64_t ControlGroupRoom() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    uint64_t room = UINT64_MAX;
    while (std::getline(in, line)) {
        // "<id>:<controllers>:<path>"; version 2 has an empty controller list.
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        const bool v2 = controllers.empty();
        std::stringstream list(controllers);
        bool memory = false;
        for (std::string c; std::getline(list, c, ',');) memory = memory || c == "memory";
        if (!v2 && !memory) continue;
        const std::string root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
        const std::string limitName = v2 ? "/memory.max" : "/memory.limit_in_bytes";
        const std::string usageName = v2 ? "/memory.current" : "/memory.usage_in_bytes";
        // Inside a container the group's own path may not exist under the
        // mount; the mount's root is then the process's group.
        for (;;) {
            room = std::min(room, RoomUnder(root + path + limitName, root + path + usageName));
            if (path.empty() || path == "/") break;
            const std::size_t slash = path.rfind('/');
            path = slash == std::string::npos ? std::string() : path.substr(0, slash);
        }
    }
    return room;
}

}  // namespace

uint64_t AvailableMemoryBytes() { return std::min(MemAvailable(), ControlGroupRoom()); }
