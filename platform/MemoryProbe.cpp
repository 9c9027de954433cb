#include "platform/MemoryProbe.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {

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

// A value of /proc/meminfo in bytes; UINT64_MAX when it is not there.
uint64_t MemInfo(const std::string& wanted) {
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t kb = 0;
    std::string unit;
    while (in >> key >> kb) {
        std::getline(in, unit);
        if (key == wanted) return kb * 1024;
    }
    return UINT64_MAX;
}

// One value of a control group's memory.stat; 0 when it is not there.
uint64_t StatValue(const std::string& statFile, const std::string& wanted) {
    std::ifstream in(statFile);
    std::string key;
    uint64_t value = 0;
    while (in >> key >> value)
        if (key == wanted) return value;
    return 0;
}

// Room left under one control group's limit, when there is a limit: the
// limit less what the group uses, not counting file pages it has not used
// lately (the system takes those back before it kills anything).
uint64_t RoomUnder(const std::string& folder, bool v2) {
    uint64_t limit = 0, usage = 0;
    const std::string limitFile = folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes");
    if (!ReadNumber(limitFile, limit) || limit >= (uint64_t{1} << 62)) return UINT64_MAX;  // "max" or no limit
    if (!ReadNumber(folder + (v2 ? "/memory.current" : "/memory.usage_in_bytes"), usage)) usage = 0;
    const uint64_t reclaimable = StatValue(folder + "/memory.stat", v2 ? "inactive_file" : "total_inactive_file");
    usage = usage > reclaimable ? usage - reclaimable : 0;
    return limit > usage ? limit - usage : 0;
}

}  // namespace

uint64_t ControlGroupRoom(const std::string& groupList, const std::string& mountRoot) {
    std::ifstream in(groupList);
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
        const std::string root = v2 ? mountRoot : mountRoot + "/memory";
        // Inside a container the group's own path may not exist under the
        // mount; the mount's root is then the process's group. A limit may be
        // set on any ancestor.
        for (;;) {
            room = std::min(room, RoomUnder(root + path, v2));
            if (path.empty() || path == "/") break;
            const std::size_t slash = path.rfind('/');
            path = slash == std::string::npos ? std::string() : path.substr(0, slash);
        }
    }
    return room;
}

uint64_t ControlGroupRoom() { return ControlGroupRoom("/proc/self/cgroup", "/sys/fs/cgroup"); }

uint64_t SystemAvailableMemory() { return MemInfo("MemAvailable:"); }

uint64_t PhysicalMemory() { return MemInfo("MemTotal:"); }

}  // namespace platform
