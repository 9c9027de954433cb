// The programs' start-up as a user meets it: run the real executables and
// check exit codes and the messages they show.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/Process.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::RunProcess;
using testsupport::TempDir;

namespace {

struct Edition {
    const char* executable;
    const char* product;
};
const Edition kEditions[] = {{"quorvelle-ocelline", "Quorvelle Ocelline"}, {"quorvelle-venalis", "Quorvelle Venalis"}};

// A copy of the executable alone in a fresh folder: no inference library beside it.
fs::path LoneCopy(const TempDir& dir, const char* executable) {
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
        const auto r = RunProcess(program, {}, {{"XDG_CONFIG_HOME", config.path().string()}});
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

}  // namespace
