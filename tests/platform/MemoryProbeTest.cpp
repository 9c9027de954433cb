// The room left under memory control groups, read from a folder laid out as
// /sys/fs/cgroup is (version 2, and version 1 under "memory/") and a group
// list in the form of /proc/self/cgroup.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/MemoryProbe.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// One layout of control group files and the room expected from it.
struct Row {
    const char* name;
    std::string groupList;                     // /proc/self/cgroup
    std::map<std::string, std::string> files;  // relative to the mount root
    // UINT64_MAX means that no limit applies.
    uint64_t room;
};

// Kernel-format memory.stat with the file pages split as given.
std::string Stat(uint64_t activeFile, uint64_t inactiveFile) {
    // The "file" line is the sum of both parts, as a decoy: only the inactive part may be taken
    // off the usage. Note that "active_file" is also the tail of "inactive_file", so a reader of
    // this text has to match whole keys.
    return "anon 4096\nfile " + std::to_string(activeFile + inactiveFile) + "\nactive_file " +
           std::to_string(activeFile) + "\ninactive_file " + std::to_string(inactiveFile) + "\nfile_mapped 0\n";
}

// Being 64 bits wide, it keeps products such as 3072 * MiB, which is 3221225472, from overflowing
// an int.
constexpr uint64_t MiB = 1024 * 1024;

// For each group the room is the limit less (usage less inactive file pages), with both
// subtractions stopping at zero; the smallest room among the group and its ancestors wins. In the
// first row usage counts as 2600 - 2400 = 200 MiB, leaving 2872 of 3072 MiB. In the row with 1000,
// 300 and 900 the usage drops to zero rather than wrapping round, so all 1000 bytes remain.
TEST(MemoryProbe, ControlGroupRoomIsTheTightestLimitLessUsageWithoutInactiveFilePages) {
    // In the ancestor row the group itself has no limit, and its parent gives 500 - (300 - 50) =
    // 250 MiB. In the version 1 row the total_ line must be used: 1024 - (900 - 300) = 424 MiB,
    // whereas the plain inactive_file of 1 byte would leave about 124 MiB. In the cpuset row,
    // following the wrong line to /tight would give 10 instead of 600. With both versions present
    // the rooms are 600 and 300, so 300 is expected.
    const Row rows[] = {
        {"v2: usage less inactive file pages",
         "0::/user.slice/run\n",
         {{"user.slice/run/memory.max", "3221225472\n"},
          {"user.slice/run/memory.current", std::to_string(2600 * MiB) + "\n"},
          {"user.slice/run/memory.stat", Stat(100 * MiB, 2400 * MiB)}},
         3072 * MiB - 200 * MiB},
        {"v2: no limit anywhere",
         "0::/user.slice/run\n",
         {{"user.slice/run/memory.max", "max\n"}, {"user.slice/run/memory.current", "1000\n"}},
         UINT64_MAX},
        {"v2: the limit of an ancestor",
         "0::/user.slice/run\n",
         {{"user.slice/run/memory.max", "max\n"},
          {"user.slice/run/memory.current", std::to_string(100 * MiB) + "\n"},
          {"user.slice/memory.max", std::to_string(500 * MiB) + "\n"},
          {"user.slice/memory.current", std::to_string(300 * MiB) + "\n"},
          {"user.slice/memory.stat", Stat(0, 50 * MiB)}},
         250 * MiB},
        {"v2: the tighter of the group and its ancestor",
         "0::/user.slice/run\n",
         {{"user.slice/run/memory.max", std::to_string(200 * MiB) + "\n"},
          {"user.slice/run/memory.current", std::to_string(150 * MiB) + "\n"},
          {"user.slice/memory.max", std::to_string(1000 * MiB) + "\n"},
          {"user.slice/memory.current", std::to_string(300 * MiB) + "\n"}},
         50 * MiB},
        {"v2: usage above the limit leaves nothing",
         "0::/run\n",
         {{"run/memory.max", "1000\n"}, {"run/memory.current", "5000\n"}, {"run/memory.stat", Stat(0, 10)}},
         0},
        {"v2: more inactive file pages than usage leaves the whole limit",
         "0::/run\n",
         {{"run/memory.max", "1000\n"}, {"run/memory.current", "300\n"}, {"run/memory.stat", Stat(0, 900)}},
         1000},
        {"v2 in a container: the group is not under the mount, whose root is the group",
         "0::/system.slice/docker-abc.scope\n",
         {{"memory.max", std::to_string(800 * MiB) + "\n"},
          {"memory.current", std::to_string(100 * MiB) + "\n"},
          {"memory.stat", Stat(0, 60 * MiB)}},
         760 * MiB},
        {"v2: a limit that is not a number counts as none",
         "0::/run\n",
         {{"run/memory.max", "lots\n"}, {"run/memory.current", "300\n"}},
         UINT64_MAX},
        {"v1: the memory hierarchy, with the hierarchy's own total of inactive file pages",
         "12:pids:/batch\n7:cpu,cpuacct:/batch\n4:memory:/batch\n1:name=systemd:/batch\n",
         {{"memory/batch/memory.limit_in_bytes", std::to_string(1024 * MiB) + "\n"},
          {"memory/batch/memory.usage_in_bytes", std::to_string(900 * MiB) + "\n"},
          {"memory/batch/memory.stat", "cache 400\ninactive_file 1\ntotal_inactive_file " +
                                           std::to_string(300 * MiB) + "\n"}},
         424 * MiB},
        {"v1: no limit is the largest number the kernel writes",
         "4:memory:/batch\n",
         {{"memory/batch/memory.limit_in_bytes", "9223372036854771712\n"},
          {"memory/batch/memory.usage_in_bytes", "1000\n"}},
         UINT64_MAX},
        {"v1: memory among other controllers on one line; cpuset is not memory",
         "5:cpuset:/tight\n4:blkio,memory:/batch\n",
         {{"memory/batch/memory.limit_in_bytes", "1000\n"},
          {"memory/batch/memory.usage_in_bytes", "400\n"},
          {"memory/tight/memory.limit_in_bytes", "10\n"},
          {"memory/tight/memory.usage_in_bytes", "0\n"}},
         600},
        {"both versions: the tighter counts",
         "4:memory:/batch\n0::/user.slice\n",
         {{"memory/batch/memory.limit_in_bytes", "1000\n"},
          {"memory/batch/memory.usage_in_bytes", "400\n"},
          {"user.slice/memory.max", "700\n"},
          {"user.slice/memory.current", "400\n"}},
         300},
        {"no group list lines at all", "", {}, UINT64_MAX},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh folder for each row, so that limit files of one row cannot tighten the next.
        testsupport::TempDir dir;
        // The root is created only along with the files in it, so the last row, which has none,
        // runs without a mount folder at all.
        const fs::path root = dir / "cgroup";
        for (const auto& [name, text] : row.files) {
            // The keys contain folders, and an output stream does not create them; without this
            // step the write would fail silently and the row would look like one without limits.
            fs::create_directories((root / name).parent_path());
            std::ofstream(root / name) << text;
        }
        // Written even when the list is empty, so that the last row reads an empty list and not a
        // missing one.
        std::ofstream(dir / "groups") << row.groupList;
        EXPECT_EQ(platform::ControlGroupRoom((dir / "groups").string(), root.string()), row.room);
    }
}

}  // namespace
