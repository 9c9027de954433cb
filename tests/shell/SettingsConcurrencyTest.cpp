// Several processes writing one settings folder at once: no value is lost,
// and a reader never finds a half-written file.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "shell/SettingsFixture.h"
#include "support/Process.h"

using settingstest::ReadBytes;
using settingstest::SettingsFixture;

namespace {

// Forks several writers that store values in one settings folder at the same time, while a thread
// in the parent keeps reading the file. Afterwards the parent counts the values to see that no
// writer undid another's work. Each child counts the messages reported to it and passes the
// outcome on through its exit status, because its memory is not shared with the parent.
int childMessages = 0;
// Replaces the fixture's recording sink in a child, where a recorded list would be lost when the
// process ends.
void CountMessage(std::string) {
    ++childMessages;
}

TEST_F(SettingsFixture, ProcessesLoseNoValueAndNeverLeaveAPartialFile) {
    constexpr int kProcesses = 6, kWrites = 40;
    const std::wstring folder = L"Quorvelle Venalis";
    // One value present before the writers start, of a kind that must survive them.
    Store("Quorvelle Venalis", {{"keep", "yes"}, {"number", 3}});

    // A child inherits a copy of unflushed stdio buffers; emptying them first keeps the same text
    // from being written twice.
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            messageSink = CountMessage;
            for (int i = 0; i < kWrites; ++i) {
                const std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
                WriteRegistryString(folder, name, std::to_string(i));
                // The one name all writers fight over; the others carry the process number p and
                // cannot collide.
                WriteRegistryString(folder, "shared", std::to_string(p));
                // A first read writes its default, which must not undo a neighbour's write.
                ReadRegistryString(folder, "r" + std::to_string(p) + "_" + std::to_string(i), "d", true);
            }
            // _exit runs no destructors or exit handlers, so a child cannot tear down the fixture
            // or the test run that belong to the parent.
            _exit(childMessages == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }

    // Meanwhile the file must always parse as a whole object.
    std::atomic<bool> done{false};
    int reads = 0, broken = 0;
    // Started after the last fork, so the children are copied from a process without this thread.
    // The two counters need no lock: the parent reads them after join.
    std::thread reader([&] {
        while (!done.load()) {
            const std::string text = ReadBytes(File("Quorvelle Venalis"));
            // The false turns off exceptions, so a half-written or empty file comes back as
            // discarded and is counted.
            const auto parsed = nlohmann::json::parse(text, nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object()) ++broken;
            ++reads;
        }
    });
    const auto start = std::chrono::steady_clock::now();
    for (const pid_t pid : children) {
        const int status = testsupport::WaitForChild(pid, 120, "a settings writer");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    reader.join();
    RecordProperty("writer_seconds", std::to_string(seconds));

    EXPECT_EQ(broken, 0) << "of " << reads << " reads";
    const nlohmann::json stored = Stored("Quorvelle Venalis");
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kWrites; ++i) {
            EXPECT_EQ(stored.value("p" + std::to_string(p) + "_" + std::to_string(i), ""), std::to_string(i));
            EXPECT_EQ(stored.value("r" + std::to_string(p) + "_" + std::to_string(i), ""), "d");
        }
    }
    EXPECT_EQ(stored.at("keep"), "yes");
    EXPECT_EQ(stored.at("number"), 3);
    // Which process wrote last is left to chance, so any valid process number will do.
    const int shared = std::stoi(stored.at("shared").get<std::string>());
    EXPECT_TRUE(shared >= 0 && shared < kProcesses);
    // 2 * 6 * 40 = 480 values named p and r, plus "keep", "number" and "shared", makes 483.
    EXPECT_EQ(stored.size(), static_cast<size_t>(2 * kProcesses * kWrites + 3));
    // Anything besides the settings and their lock would be a temporary file left behind by a
    // write.
    for (const auto& entry : std::filesystem::directory_iterator(Root() / "Quorvelle Venalis")) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "settings.json" || name == "settings.lock") << name;
    }
}

}  // namespace
