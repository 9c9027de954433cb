// The atomic file's own rule: the target changes only on Commit; a file
// discarded or abandoned leaves the target as it was, no temporary in the
// folder and no descriptor open.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A missing file gives nullopt rather than an empty string, so "no target" and "a target of no
// bytes" stay distinct in the comparisons below.
std::optional<std::string> Contents(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names come in whatever order the folder iterator yields; the expected lists hold at most one
// name, so no sort is needed.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// The count includes the descriptor the iterator itself holds on the folder, so it is only good
// for comparing two calls: the extra one is in both and cancels out.
std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Abandon means that neither Commit nor Discard is called and the destructor alone has to clean
// up.
enum class End { Commit, Discard, Abandon };

TEST(AtomicFile, TheTargetChangesOnlyOnCommit) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        End end;
        std::optional<std::string> after;
    };
    const Case cases[] = {
        {"a new file committed", std::nullopt, End::Commit, "new bytes"},
        {"a file replaced", "old", End::Commit, "new bytes"},
        {"a replacement discarded", "old", End::Discard, "old"},
        {"a replacement abandoned", "old", End::Abandon, "old"},
        {"a new file discarded", std::nullopt, End::Discard, std::nullopt},
        {"a new file abandoned", std::nullopt, End::Abandon, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const fs::path target = dir / "photo.jpg";
        // The temporary stream closes at the end of the statement, so the old bytes are on disk
        // and its descriptor is gone before the count is taken.
        if (c.before) std::ofstream(target, std::ios::binary) << *c.before;
        const std::size_t descriptors = OpenDescriptors();
        {
            // The inner block ends the file's life before the checks that follow, which is what
            // exercises the Abandon rows.
            platform::AtomicFile file;
            ASSERT_TRUE(file.Open(target.string())) << file.failure();
            ASSERT_NE(file.stream(), nullptr);
            ASSERT_GE(std::fputs("new bytes", file.stream()), 0);
            EXPECT_EQ(Contents(target), c.before) << "the target changed before the end";
            if (c.end == End::Commit) {
                EXPECT_TRUE(file.Commit()) << file.failure();
            } else if (c.end == End::Discard) {
                file.Discard();
            }
        }
        EXPECT_EQ(Contents(target), c.after);
        EXPECT_EQ(Names(dir.path()), c.after ? std::vector<std::string>{"photo.jpg"} : std::vector<std::string>{});
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }
}

}  // namespace
