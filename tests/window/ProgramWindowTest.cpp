// The real program, reached through the X server as a user reaches it.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/Process.h"
#include "support/TestSupport.h"
#include "support/X11Client.h"

namespace {

namespace fs = std::filesystem;

// Starts the built program as a child process on a red PNG written to a temporary folder, then
// steers it from outside by process id: find the window, click it, poll its centre pixel, ask it
// to close. What the callback saw goes into locals, which are judged with the exit code and the
// settings file once the process has ended. The configuration folder lies in the same temporary
// folder, so the run starts without stored settings.
TEST(ProgramWindow, ShowsThePhotographAndSavesItsGeometryOnClose) {
    testsupport::TempDir dir;
    const fs::path photo = dir / "red.png";
    const unsigned w = 400, h = 300;
    std::vector<unsigned char> rgba(w * h * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 200;
        rgba[i + 1] = 30;
        rgba[i + 2] = 30;
        rgba[i + 3] = 255;
    }
    ASSERT_EQ(lodepng::encode(photo.string(), rgba, w, h), 0u);
    const fs::path config = dir / "config";

    // Stays -1 until a pixel has been read. Every bit of -1 is set, so its red byte would pass as
    // 255; hence the test for `centre >= 0` in the polling loop.
    long centre = -1;
    bool found = false;
    int wx = 0, wy = 0, ww = 0, wh = 0;
    const auto r = testsupport::RunProcess(
        testsupport::BinaryDir() / "quorvelle-ocelline", {photo.string()}, {{"XDG_CONFIG_HOME", config.string()}}, {},
        [&](int pid) {
            testsupport::X11Client x;
            const unsigned long window = x.FindWindow(pid, std::chrono::seconds(60));
            found = window != 0;
            if (!found) return;
            x.Geometry(window, wx, wy, ww, wh);
            // The pointer moves over the photograph and clicks it, as a user would.
            x.MoveMouse(wx + ww / 2, wy + wh / 2);
            x.Click(1);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < end) {
                centre = x.Pixel(window, ww / 2, wh / 2);
                // The pixel is packed as 0xRRGGBB: the photograph's 200, 30, 30 is 0xC81E1E, so
                // red gives 200 > 150 and green 30 < 90. Blue is left to the checks after the run.
                if (centre >= 0 && ((centre >> 16) & 0xFF) > 150 && ((centre >> 8) & 0xFF) < 90) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // Where the window is now: placed after it was created.
            x.Geometry(window, wx, wy, ww, wh);
            // Comes last, since the window's geometry can no longer be asked for once it has
            // closed.
            x.RequestClose(window);
        });
    ASSERT_TRUE(found) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GT((centre >> 16) & 0xFF, 150) << std::hex << centre;
    EXPECT_LT((centre >> 8) & 0xFF, 90) << std::hex << centre;
    EXPECT_LT(centre & 0xFF, 90) << std::hex << centre;

    std::ifstream in(config / "Quorvelle Ocelline" / "settings.json");
    ASSERT_TRUE(in) << "no settings written";
    const nlohmann::json settings = nlohmann::json::parse(in);
    // The values are stored as strings, numbers too. A missing key yields "" and fails the
    // comparison.
    EXPECT_EQ(settings.value("WIN_MAX", ""), "0");
    EXPECT_EQ(settings.value("width", ""), "1280");
    EXPECT_EQ(settings.value("height", ""), "720");
    // Where the first window was put: the default place, fitted onto the display.
    EXPECT_EQ(settings.value("x", ""), std::to_string(wx));
    EXPECT_EQ(settings.value("y", ""), std::to_string(wy));
    EXPECT_LE(wx, 100);
    EXPECT_LE(wy, 100);
}

}  // namespace
