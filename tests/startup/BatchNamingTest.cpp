// The command-line batch's naming turn, in process with the real library:
// lanes name their outputs in input order, so a later photograph whose lane
// is ready first still waits, and two photographs that want one name get
// it in input order, as in a run that takes one photograph at a time.
#include <gtest/gtest.h>

#include <FreeImage.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PhotoCreator.h"
#include "base/Text.h"
#include "platform/Resources.h"
#include "shell/App.h"
#include "shell/CommandLine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> NamingModelBytes(const char* file) {
    std::ifstream in(fs::path(QUORVELLE_MODELS_DIR) / file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A plain JPEG of w x h with a gradient: no face, so it comes back as it was.
void WriteNamingPhoto(const fs::path& path, int w, int h) {
    FIBITMAP* dib = FreeImage_Allocate(w, h, 24);
    ASSERT_NE(dib, nullptr);
    for (int y = 0; y < h; ++y) {
        BYTE* line = FreeImage_GetScanLine(dib, y);
        for (int x = 0; x < w; ++x) {
            line[3 * x + FI_RGBA_RED] = static_cast<BYTE>(x * 255 / w);
            line[3 * x + FI_RGBA_GREEN] = static_cast<BYTE>(y * 255 / h);
            line[3 * x + FI_RGBA_BLUE] = 90;
        }
    }
    ASSERT_TRUE(FreeImage_Save(FIF_JPEG, dib, path.c_str(), JPEG_QUALITYGOOD));
    FreeImage_Unload(dib);
}

int WidthOf(const fs::path& path) {
    FIBITMAP* dib = FreeImage_Load(FIF_JPEG, path.c_str(), 0);
    if (dib == nullptr) return -1;
    const int width = static_cast<int>(FreeImage_GetWidth(dib));
    FreeImage_Unload(dib);
    return width;
}

// The photographs that reached their naming turn, in the order they did.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> order;
};

TEST(BatchNaming, ALaterPhotographReadyFirstWaitsForItsTurn) {
    const std::vector<unsigned char> main = NamingModelBytes("Ocelline.synm");
    const std::vector<unsigned char> face = NamingModelBytes("regression_facesize.synm");
    ASSERT_FALSE(main.empty()) << "models not generated";
    platform::ResourceEntry entries[2] = {{120, "BINARY", main.data(), main.size()},
                                          {124, "BINARY", face.data(), face.size()}};
    platform::RegisterResourceTable(entries, 2);
    testsupport::TempDir config;
    testsupport::ScopedEnv env("XDG_CONFIG_HOME", config.path().c_str());
    testsupport::TempDir dir;
    // Both want out/x.jpg; the first in input order is the wider one.
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    WriteNamingPhoto(dir / "one" / "x.jpg", 96, 64);
    WriteNamingPhoto(dir / "two" / "x.jpg", 64, 96);

    PhotoCreator engine(true);
    engine.Initialize(3);
    ASSERT_TRUE(engine.LoadSynaptor(nullptr, nullptr, 3)) << engine.GetErrorSnapshot().text;

    // The first photograph's lane stops before its turn until the second's
    // lane has reached its own, and a while longer: without the turn the
    // second would take the name then.
    Arrivals arrivals;
    batch_testing::SetLanes(2);
    batch_testing::SetNamingHook([&](std::size_t index) {
        std::unique_lock lock(arrivals.mutex);
        arrivals.order.push_back(index);
        arrivals.changed.notify_all();
        if (index != 0) return;
        arrivals.changed.wait_for(lock, std::chrono::seconds(20), [&] { return arrivals.order.size() == 2; });
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });

    const std::vector<std::string> args = {"quorvelle", "-i", (dir / "one" / "x.jpg").string(),
                                           "-i", (dir / "two" / "x.jpg").string(), "-o", (dir / "out/").string()};
    std::vector<std::wstring> wide;
    for (const std::string& a : args) wide.push_back(Utf8ToWide(a));
    std::vector<wchar_t*> argv;
    for (std::wstring& w : wide) argv.push_back(w.data());
    std::ostringstream printed;
    std::streambuf* old = std::cout.rdbuf(printed.rdbuf());
    int exitCode = -5;
    CommandLineOptions options;
    const int parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options);
    // False: the run goes on to the start-up sequence, which ends it (no interface).
    const bool ended =
        parsed == 0 && RunBatch(engine, options, static_cast<int>(argv.size()), argv.data(), exitCode);
    std::cout.rdbuf(old);
    batch_testing::SetNamingHook({});
    batch_testing::SetLanes(0);
    platform::UnregisterResourceTable(entries);

    ASSERT_EQ(parsed, 0);
    EXPECT_FALSE(ended);
    EXPECT_EQ(exitCode, 0) << printed.str();
    EXPECT_NE(printed.str().find("Photographs written: 2, not written: 0"), std::string::npos) << printed.str();
    // The second photograph's lane got to its turn while the first was held.
    ASSERT_EQ(arrivals.order.size(), 2u);
    EXPECT_EQ(WidthOf(dir / "out" / "x.jpg"), 96) << printed.str();
    EXPECT_EQ(WidthOf(dir / "out" / "x-2.jpg"), 64) << printed.str();
    // Its lines come in input order too: the first made the output folder.
    const std::size_t made = printed.str().find("creating output path");
    const std::size_t renamed = printed.str().find("was given to an earlier photograph of this run; writing \"" +
                                                   (dir / "out" / "x-2.jpg").string() + "\"");
    ASSERT_NE(renamed, std::string::npos) << printed.str();
    EXPECT_LT(made, renamed) << printed.str();
}

}  // namespace
