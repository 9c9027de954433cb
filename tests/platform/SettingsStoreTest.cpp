// The JSON settings back end on its own: where it keeps folders, the error
// numbers it reports, and what a change leaves on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/SettingsStore.h"
#include "support/TestSupport.h"

namespace {

// A file that cannot be opened gives an empty string, which the JSON parser then rejects with an
// exception, failing the test.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Builds a decision that ignores the stored values and asks for one change. The capture copies
// both strings, so the decision does not depend on the lifetime of the arguments.
platform::SettingsDecision Set(const std::string& name, const std::string& value) {
    return [=](const platform::SettingsValues&) { return platform::SettingsChanges{{name, value}}; };
}

TEST(SettingsStore, ConfigRootTable) {
    struct Case {
        const char* xdg;
        const char* home;
        std::string expected;
    };
    // An absolute XDG_CONFIG_HOME is used as it is; in the other rows the result is HOME with
    // "/.config" added.
    const Case cases[] = {
        {"/x/config", "/home/u", "/x/config"},
        {"relative/config", "/home/u", "/home/u/.config"},  // relative values are ignored
        {"", "/home/u", "/home/u/.config"},
        {nullptr, "/home/u", "/home/u/.config"},
    };
    for (const Case& c : cases) {
        testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        testsupport::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(platform::XdgSettingsBackend::ConfigRoot(), c.expected);
    }
    // Without either, the password database still knows the home folder.
    testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    testsupport::ScopedEnv home("HOME", nullptr);
    const std::string root = platform::XdgSettingsBackend::ConfigRoot();
    // Eight is the length of "/.config", so a longer root must have a home folder in front of it.
    // An empty root is accepted for an account whose home folder cannot be found.
    EXPECT_TRUE(root.empty() || (root.front() == '/' && root.size() > 8 && root.substr(root.size() - 8) == "/.config"))
        << root;
}

TEST(SettingsStore, FolderNames) {
    // A name is a single path component: a backslash is an ordinary character here, and so are
    // bytes outside ASCII.
    for (const char* ok : {"Quorvelle Ocelline", "Synaptor", "a.b", "back\\slash", "\xD0\x9F"}) {
        EXPECT_TRUE(platform::XdgSettingsBackend::IsAcceptableFolderName(ok)) << ok;
    }
    // Two dots in a row are refused even inside a name, while the single dot of "a.b" is fine. The
    // last name needs its explicit length, as otherwise it would end at the zero byte and become
    // the acceptable "a"; this is also why the list holds strings and not pointers.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "/abs", "x..y", std::string("a\0b", 3)}) {
        EXPECT_FALSE(platform::XdgSettingsBackend::IsAcceptableFolderName(bad)) << bad;
    }
}

TEST(SettingsStore, ErrorNumbers) {
    // Several errno values share one number. One without a number of its own is kept whole under a
    // marker bit: EXDEV is 18 on Linux, which gives 0x20000012.
    const std::pair<int, int> cases[] = {
        {EACCES, 5}, {EPERM, 5}, {EROFS, 5}, {EISDIR, 5}, {ENOENT, 3}, {ENOTDIR, 3}, {ENOSPC, 112},
        {EDQUOT, 112}, {ENAMETOOLONG, 206}, {EEXIST, 183}, {EMFILE, 4}, {ENOMEM, 8}, {EIO, 1117},
        {EXDEV, 0x20000000 | EXDEV},
    };
    for (const auto& [error, expected] : cases) EXPECT_EQ(platform::SettingsErrorFromErrno(error), expected) << error;
}

TEST(SettingsStore, ChangeLeavesOneWholeFileAndNoTemporaries) {
    testsupport::TempDir dir;
    // Points the back end at the temporary folder, so the user's real settings are not touched.
    testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
    platform::XdgSettingsBackend backend;
    ASSERT_EQ(backend.Update("F", true, Set("a", "1"), nullptr).outcome, platform::SettingsOutcome::Done);
    // The second update has to keep what the first one stored: the file is expected to hold both
    // values, not just the latest.
    ASSERT_EQ(backend.Update("F", true, Set("b", "2"), nullptr).outcome, platform::SettingsOutcome::Done);
    EXPECT_EQ(nlohmann::json::parse(ReadAll(dir / "F" / "settings.json")), (nlohmann::json{{"a", "1"}, {"b", "2"}}));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "F")) {
        names.push_back(entry.path().filename().string());
    }
    // Folder order is not specified, so the names are sorted before the comparison. The lock file
    // is expected to stay behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"settings.json", "settings.lock"}));
    // The folder is private to its user.
    const auto perms = std::filesystem::status(dir / "F").permissions();
    // The mask covers the group and other bits, 077, and none may be set: 0700 gives zero, whereas
    // 0755 would give 055.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

TEST(SettingsStore, DecisionSeesNonTextValuesAsUnreadable) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
    std::filesystem::create_directories(dir / "F");
    // One text value between a number and an object, neither of which the store can return as
    // text.
    std::ofstream(dir / "F" / "settings.json") << R"({"n": 1, "s": "t", "o": {}})";
    platform::SettingsValues seen;
    platform::XdgSettingsBackend backend;
    const auto result = backend.Update("F", false,
                                       [&](const platform::SettingsValues& values) {
                                           // Copies the values out, since the decision is the only
                                           // place where the test gets to see them; returning no
                                           // changes still counts as Done.
                                           seen = values;
                                           return platform::SettingsChanges{};
                                       },
                                       nullptr);
    EXPECT_EQ(result.outcome, platform::SettingsOutcome::Done);
    // Names with unreadable values are still listed, with nullopt, so a decision can tell them
    // from names that are absent.
    EXPECT_EQ(seen, (platform::SettingsValues{{"n", std::nullopt}, {"o", std::nullopt}, {"s", "t"}}));
}

TEST(SettingsStore, MissingFolderWithoutCreate) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
    platform::XdgSettingsBackend backend;
    // The second argument says whether a missing folder may be created. With false the update
    // stops, and the checks below show that not even an empty folder is left, on disk or in
    // memory.
    EXPECT_EQ(backend.Update("F", false, Set("a", "1"), nullptr).outcome, platform::SettingsOutcome::FolderMissing);
    EXPECT_FALSE(std::filesystem::exists(dir / "F"));
    platform::MemorySettingsBackend memory;
    EXPECT_EQ(memory.Update("F", false, Set("a", "1"), nullptr).outcome, platform::SettingsOutcome::FolderMissing);
    EXPECT_FALSE(memory.HasFolder("F"));
}

TEST(SettingsStore, ThreadsLoseNoValue) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
    constexpr int kThreads = 8, kWrites = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread has its own back end, so a lock held inside one object would not be
            // enough to keep the updates apart.
            platform::XdgSettingsBackend backend;
            for (int i = 0; i < kWrites; ++i) {
                // Names such as "t3_17" are unique across threads, so no write replaces another
                // and each must survive.
                const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                EXPECT_EQ(backend.Update("F", true, Set(name, name), nullptr).outcome,
                          platform::SettingsOutcome::Done);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const nlohmann::json stored = nlohmann::json::parse(ReadAll(dir / "F" / "settings.json"));
    // 8 threads with 25 writes each make 200 names. If two updates read the same old file, the
    // later one would drop the other's name and the count would fall short.
    EXPECT_EQ(stored.size(), static_cast<size_t>(kThreads * kWrites));
}

TEST(SettingsStore, ProcessWideReplacement) {
    platform::MemorySettingsBackend memory;
    // The setter returns the back end it replaces. It has to be put back before the test ends,
    // because the process-wide pointer would otherwise refer to a destroyed local.
    platform::SettingsBackend* before = platform::SetSettingsBackend(&memory);
    EXPECT_EQ(&platform::CurrentSettingsBackend(), &memory);
    EXPECT_EQ(platform::SetSettingsBackend(before), &memory);
    EXPECT_NE(&platform::CurrentSettingsBackend(), &memory);
}

}  // namespace
