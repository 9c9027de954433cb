// The programs' start-up as a user meets it: run the real executables and
// check exit codes and the messages they show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/Process.h"
#include "support/TestSupport.h"
#include "support/X11Client.h"

namespace fs = std::filesystem;
using testsupport::RunProcess;
using testsupport::TempDir;

namespace {

// One program under test. The message test walks kEditions and its own list of models with a
// single index, so both lists must keep the same order.
struct Edition {
    const char* executable;
    const char* product;
};
const Edition kEditions[] = {{"quorvelle-ocelline", "Quorvelle Ocelline"}, {"quorvelle-venalis", "Quorvelle Venalis"}};

// A copy of the executable alone in a fresh folder: no inference library beside it.
fs::path LoneCopy(const TempDir& dir, const char* executable) {
    // copy_file throws when the target exists, so each copy needs a folder of its own. It carries
    // the permissions over, which keeps the copy executable.
    const fs::path target = dir / executable;
    fs::copy_file(testsupport::BinaryDir() / executable, target);
    return target;
}

TEST(Startup, WithoutTheInferenceLibraryEndsWithMinusOneAndTheCollectedError) {
    for (const Edition& e : kEditions) {
        SCOPED_TRACE(e.executable);
        TempDir dir;
        TempDir config;
        const fs::path program = LoneCopy(dir, e.executable);
        // The settings folder is a temporary one, so the run neither reads nor changes the
        // settings of the person running the tests.
        const auto r = RunProcess(program, {}, {{"XDG_CONFIG_HOME", config.path().string()}});
        // An exit status keeps only the low eight bits, so -1 arrives as 255.
        EXPECT_EQ(r.exitCode, 255) << r.err;  // -1
        const std::string folder = dir.path().string();
        EXPECT_NE(r.err.find("Warning: Warning! SYNAPTORCL DLL not found:\n" + folder + "/libsynaptorcl.so"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(folder + ": Synaptor libs failed to load. Error: 126\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string(e.product) + " Error: Failed to load synaptor library, error 493"),
                  std::string::npos)
            << r.err;
        // The settings were read with their defaults written back.
        EXPECT_TRUE(fs::exists(config / e.product / "settings.json"));
    }
}

// The executable with a given build of the inference library in synaptor/.
fs::path CopyWithLibrary(const TempDir& dir, const char* executable, const fs::path& library) {
    // LoneCopy puts no library beside the program, which leaves the one in synaptor/ as the build
    // under test.
    const fs::path program = LoneCopy(dir, executable);
    fs::create_directory(dir / "synaptor");
    fs::copy_file(library, dir / "synaptor" / "libsynaptorcl.so");
    return program;
}

TEST(Startup, LibraryFaultsGiveTheirMessagesAndMinusOne) {
    struct Case {
        const char* variant;
        std::vector<std::string> messages;  // "%L" stands for the library's path, "%M" for the main model
    };
    // "%P" stands for the product name. The first message of a case tells its faults apart; the
    // second is the same in all four, so checking it alone would not show which fault was met.
    const Case cases[] = {
        {"wrong-version",
         {"Quorvelle Synaptor error: Synaptor libs version invalid\n%L",
          "%P Error: Failed to load synaptor library, wrong version:\n%L"}},
        {"missing-entry",
         {"Quorvelle Synaptor error: Synaptor libs version incorrect:\n%L",
          "%P Error: Failed to load synaptor library, wrong version:\n%L"}},
        {"context-error",
         {"Quorvelle Synaptor error: Synaptor libs initialization error: Context creation failed:\n"
          "No compute device could be initialised for this context\nCode:547\n<%M>",
          "%P Error: Failed to load synaptor library, wrong version:\n%L"}},
        {"context-null",
         {"Quorvelle Synaptor error: Synaptor libs initialization error: Context creation failed\n%L",
          "%P Error: Failed to load synaptor library, wrong version:\n%L"}},
    };
    const std::pair<const char*, const char*> models[] = {{"quorvelle-ocelline", "Ocelline"},
                                                          {"quorvelle-venalis", "Venalis"}};
    for (const Case& c : cases) {
        for (std::size_t e = 0; e < 2; ++e) {
            SCOPED_TRACE(std::string(c.variant) + " " + kEditions[e].executable);
            // Both folders are made anew for each pair of variant and program, so no library or
            // settings file is left over from the run before.
            TempDir dir;
            TempDir config;
            const fs::path program = CopyWithLibrary(
                dir, kEditions[e].executable,
                testsupport::BinaryDir() / "synaptor-variants" / c.variant / "libsynaptorcl.so");
            const auto r = RunProcess(program, {}, {{"XDG_CONFIG_HOME", config.path().string()}});
            EXPECT_EQ(r.exitCode, 255) << r.err;
            // Each message is taken by value because the placeholders are replaced in place; the
            // second program must start from the untouched pattern.
            for (std::string m : c.messages) {
                const std::string library = (dir / "synaptor" / "libsynaptorcl.so").string();
                // Only the first pair spells out its type; the others are converted to it, which
                // turns the plain character pointers into strings.
                for (auto [key, value] : {std::pair<std::string, std::string>{"%L", library},
                                          {"%M", models[e].second},
                                          {"%P", kEditions[e].product}}) {
                    // The search starts over after each replacement and ends when the key is gone,
                    // so a value must not contain its own key. For the first program "<%M>"
                    // becomes "<Ocelline>". The 2 is the length of a key.
                    for (std::size_t at; (at = m.find(key)) != std::string::npos;) m.replace(at, 2, value);
                }
                EXPECT_NE(r.err.find(m), std::string::npos) << "missing: " << m << "\nin: " << r.err;
            }
        }
    }
}

// The interface opens its window: close it as the user would.
void CloseTheWindow(int pid) { testsupport::CloseWindowOfProcess(pid, std::chrono::seconds(120)); }

// In the sanitizer build: the system's D-Bus library and the GL driver (which
// is unloaded before the report, so its frames cannot be named or suppressed)
// keep allocations LeakSanitizer counts as leaks; the window's own memory
// errors are still caught.
std::string WindowSanitizerOptions() {
    // The setting is appended because AddressSanitizer lets a later option override an earlier
    // one, and the caller's other options stay in force. With the variable unset the result merely
    // starts with a separator.
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string(options != nullptr ? options : "") + ":detect_leaks=0";
}

TEST(Startup, WithTheLibraryBothProgramsStartAndEndCleanly) {
    for (const Edition& e : kEditions) {
        SCOPED_TRACE(e.executable);
        TempDir config;
        // The program runs from the build folder and not from a lone copy, so it finds the library
        // it was built with. CloseTheWindow is handed to RunProcess because the program would
        // otherwise wait for its user.
        const auto r = RunProcess(testsupport::BinaryDir() / e.executable, {},
                                  {{"XDG_CONFIG_HOME", config.path().string()}, {"ASAN_OPTIONS", WindowSanitizerOptions()}},
                                  {}, CloseTheWindow);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // An exit code of 0 alone would not reveal an error that was shown and then passed over,
        // so the output is searched too.
        EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    }
}

TEST(Startup, LoggingSwitchAppendsOneLinePerStartOnlyForExactlyOne) {
    // "1" starts twice: the second start appends, never truncates.
    struct Case {
        const char* value;
        int starts;
        int lines;
    };
    // Only the exact text "1" turns logging on: a leading zero, a trailing space or the word
    // "true" leaves the log without lines.
    const Case cases[] = {{"1", 2, 2}, {"01", 1, 0}, {"1 ", 1, 0}, {"true", 1, 0}};
    for (const auto& [value, starts, lines] : cases) {
        SCOPED_TRACE(std::string("logging=\"") + value + "\"");
        TempDir config;
        TempDir temp;
        fs::create_directories(config / "Synaptor");
        // The unnamed stream is destroyed at the end of this statement, so the file is complete
        // before the program starts. The value goes in unescaped and must hold no quote or
        // backslash.
        std::ofstream(config / "Synaptor" / "settings.json") << "{\"logging\": \"" << value << "\"}";
        for (int i = 0; i < starts; ++i) {
            const auto r = RunProcess(testsupport::BinaryDir() / "quorvelle-ocelline", {},
                                      {{"XDG_CONFIG_HOME", config.path().string()},
                                       {"TEMP", temp.path().string()},
                                       {"ASAN_OPTIONS", WindowSanitizerOptions()}},
                                      {}, CloseTheWindow);
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        int count = 0;
        // When logging is off there may be no log file at all; the stream then fails to open, the
        // loop makes no pass and the count stays 0.
        std::ifstream log(temp / "synaptor.log");
        for (std::string line; std::getline(log, line);) {
            EXPECT_NE(line.find(" Starting interface"), std::string::npos) << line;
            ++count;
        }
        EXPECT_EQ(count, lines);
    }
}

}  // namespace
