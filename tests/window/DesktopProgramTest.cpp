// The real program as a desktop program, each run on an X server of the
// test's own: a quit signal ends it as its close button does, with no
// display it says so and ends, and under a window manager that decorates
// windows the window comes back where it was left, at a size that suits the
// interface scale.
//
// The layout is read from the screen: the Save button is the first
// accent-blue pixel of the bottom bar ("Not happy?" is left of Cancel, left
// of it), "Send photo" the accent blue in the middle of the popup.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/LoopbackServer.h"
#include "support/PrivateXServer.h"
#include "support/Process.h"
#include "support/TestSupport.h"
#include "support/X11Client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Program {
    const char* exe;
    const char* product;
};
constexpr Program kOcelline{"quorvelle-ocelline", "Quorvelle Ocelline"};
constexpr Program kVenalis{"quorvelle-venalis", "Quorvelle Venalis"};

fs::path WriteFlatPhoto(const fs::path& path, unsigned w, unsigned h) {
    std::vector<unsigned char> rgba(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 200;
        rgba[i + 1] = 30;
        rgba[i + 2] = 30;
        rgba[i + 3] = 255;
    }
    EXPECT_EQ(lodepng::encode(path.string(), rgba, w, h), 0u);
    return path;
}

nlohmann::json ReadSettings(const fs::path& config, const char* product) {
    std::ifstream in(config / product / "settings.json");
    if (!in) return nlohmann::json::object();
    return nlohmann::json::parse(in, nullptr, false);
}

bool Reddish(long p) { return p >= 0 && ((p >> 16) & 255) > 150 && ((p >> 8) & 255) < 90 && (p & 255) < 90; }

// The photograph shows in the middle of the window on three looks in a row:
// the network has run and its progress popup is gone.
bool WaitForPhotograph(testsupport::X11Client& x, unsigned long window, std::chrono::seconds timeout) {
    int seen = 0;
    for (auto until = std::chrono::steady_clock::now() + timeout; seen < 3 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(200ms);
        int wx = 0, wy = 0, w = 0, h = 0;
        x.Geometry(window, wx, wy, w, h);
        seen = Reddish(x.Pixel(window, w / 2, h / 2)) ? seen + 1 : 0;
    }
    return seen >= 3;
}

bool AccentBlue(long p) {
    return p >= 0 && std::abs(int((p >> 16) & 255) - 10) < 12 && std::abs(int((p >> 8) & 255) - 122) < 12 &&
           std::abs(int(p & 255) - 255) < 12;
}

// The first accent-blue pixel (row by row, left to right) in a rectangle of
// the window; (-1, -1) when there is none.
std::pair<int, int> FindAccentBlue(testsupport::X11Client& x, unsigned long window, int left, int top, int width,
                                   int height) {
    const std::vector<long> pixels = x.Pixels(window, left, top, width, height);
    for (int i = 0; i < width; ++i) {
        for (int j = 0; j < height; ++j) {
            if (AccentBlue(pixels[std::size_t(j) * width + i])) return {left + i, top + j};
        }
    }
    return {-1, -1};
}

// A click the interface sees: the pointer rests on the spot for a frame or
// more before the button goes down, and the button is held over a frame.
void ClickAt(testsupport::X11Client& x, int screenX, int screenY) {
    x.MoveMouse(screenX, screenY);
    std::this_thread::sleep_for(500ms);
    x.Button(1, true);
    std::this_thread::sleep_for(500ms);
    x.Button(1, false);
}

std::map<std::string, std::string> ProgramEnv(const testsupport::PrivateXServer& server, const fs::path& config) {
    return {{"XDG_CONFIG_HOME", config.string()},
            {"DISPLAY", server.display()},
            {"QUORVELLE_SCALE", "1"},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
}

// SIGTERM (a logout, a service manager) and SIGINT end the program as its
// close button does, with the real OpenCL runtime loaded (its compiler
// library installs handlers of its own while the devices are listed): exit
// 0, the geometry written, a feedback upload the server never answers
// stopped.
TEST(DesktopProgram, AQuitSignalEndsTheProgramAsItsCloseButtonDoes) {
    struct Case {
        int signal;
        bool upload;
    };
    for (const Case c : {Case{SIGTERM, true}, Case{SIGINT, false}}) {
        SCOPED_TRACE(c.signal);
        testsupport::PrivateXServer server;
        if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
        testsupport::ScopedEnv display("DISPLAY", server.display().c_str());
        testsupport::TempDir dir;
        const fs::path photo = WriteFlatPhoto(dir / "red.png", 400, 300);
        feedbacktest::Answer silent;
        silent.stall = true;
        feedbacktest::LoopbackServer endpoint(silent);
        std::map<std::string, std::string> env = ProgramEnv(server, dir / "config");
        env["QUORVELLE_FEEDBACK_ENDPOINT"] = endpoint.Url();
        bool shown = false, uploading = false, exited = false;
        const auto r = testsupport::RunProcess(testsupport::BinaryDir() / kOcelline.exe, {photo.string()}, env, {},
                                               [&](int pid) {
            testsupport::X11Client x;
            const unsigned long window = x.FindWindow(pid, 120s);
            shown = window != 0 && WaitForPhotograph(x, window, 90s);
            if (shown && c.upload) {
                int wx = 0, wy = 0, w = 0, h = 0;
                x.Geometry(window, wx, wy, w, h);
                // "Not happy?" ends left of Cancel (90 wide), which ends left of Save.
                // Save turns accent blue once the pass is done, which on a busy
                // machine can be a little after the photograph first shows.
                auto save = FindAccentBlue(x, window, w / 2, h - 60, w / 2, 60);
                for (auto until = std::chrono::steady_clock::now() + 30s;
                     save.first < 0 && std::chrono::steady_clock::now() < until;) {
                    std::this_thread::sleep_for(200ms);
                    save = FindAccentBlue(x, window, w / 2, h - 60, w / 2, 60);
                }
                // Clicks a busy machine loses are made again.
                for (int attempt = 0; save.first >= 0 && attempt < 5 && !uploading; ++attempt) {
                    std::pair<int, int> send = FindAccentBlue(x, window, w / 4, h / 4, w / 2, h / 2);
                    if (send.first < 0) ClickAt(x, wx + save.first - 8 - 90 - 8 - 20, wy + save.second + 10);
                    for (auto until = std::chrono::steady_clock::now() + 5s;
                         send.first < 0 && std::chrono::steady_clock::now() < until;) {
                        std::this_thread::sleep_for(200ms);
                        send = FindAccentBlue(x, window, w / 4, h / 4, w / 2, h / 2);
                    }
                    if (send.first >= 0) ClickAt(x, wx + send.first + 30, wy + send.second + 10);
                    for (auto until = std::chrono::steady_clock::now() + 10s;
                         !uploading && std::chrono::steady_clock::now() < until;) {
                        std::this_thread::sleep_for(100ms);
                        uploading = !endpoint.LastRequest().empty();
                    }
                }
            }
            kill(pid, c.signal);
            exited = testsupport::WaitForEndOrKill(pid, 60s);
        });
        ASSERT_TRUE(shown) << r.err;
        if (c.upload) {
            EXPECT_TRUE(uploading) << "the upload never reached the server";
        }
        EXPECT_TRUE(exited) << "still running a minute after the signal";
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const nlohmann::json settings = ReadSettings(dir / "config", kOcelline.product);
        EXPECT_EQ(settings.value("width", ""), "1280") << settings.dump();
        EXPECT_EQ(settings.value("WIN_MAX", ""), "0");
        EXPECT_FALSE(settings.value("x", "").empty());
    }
}

// A display that goes away under the window (the X server ends, a forwarded
// connection drops) ends the program with a message and exit 1, not a crash
// of static destructors running beside its threads.
TEST(DesktopProgram, ALostDisplayEndsTheProgramWithoutACrash) {
    for (const Program& program : {kOcelline, kVenalis}) {
        SCOPED_TRACE(program.exe);
        std::optional<testsupport::PrivateXServer> server(std::in_place);
        if (server->display().empty()) GTEST_SKIP() << "Xvfb could not be started";
        testsupport::ScopedEnv display("DISPLAY", server->display().c_str());
        testsupport::TempDir dir;
        const fs::path photo = WriteFlatPhoto(dir / "red.png", 400, 300);
        bool shown = false, exited = false;
        const auto r = testsupport::RunProcess(testsupport::BinaryDir() / program.exe, {photo.string()},
                                               ProgramEnv(*server, dir / "config"), {}, [&](int pid) {
            {
                // Closed before the server goes: Xlib would end this process too.
                testsupport::X11Client x;
                const unsigned long window = x.FindWindow(pid, 120s);
                shown = window != 0 && WaitForPhotograph(x, window, 90s);
            }
            server.reset();
            exited = testsupport::WaitForEndOrKill(pid, 60s);
        });
        ASSERT_TRUE(shown) << r.err;
        EXPECT_TRUE(exited) << "still running a minute after the display went";
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(std::string(program.product) + ": the connection to the display was lost"),
                  std::string::npos)
            << r.err;
    }
}

// With no display (none set, or one nobody answers at) the program says what
// is missing, once, and ends with 1 instead of drawing unseen for ever.
TEST(DesktopProgram, NoDisplayEndsWithAMessage) {
    for (const char* display : {static_cast<const char*>(nullptr), ":997"}) {
        SCOPED_TRACE(display == nullptr ? "unset" : display);
        testsupport::TempDir dir;
        bool exited = false;
        const auto r = testsupport::RunProcess(
            testsupport::BinaryDir() / kOcelline.exe, {},
            {{"XDG_CONFIG_HOME", (dir / "config").string()},
             {"DISPLAY", display == nullptr ? testsupport::kUnset : std::string(display)},
             {"WAYLAND_DISPLAY", testsupport::kUnset},
             {"SDL_VIDEODRIVER", testsupport::kUnset},
             {"ASAN_OPTIONS", "detect_leaks=0"}},
            {}, [&](int pid) { exited = testsupport::WaitForEndOrKill(pid, 120s); });
        EXPECT_TRUE(exited) << "still running without a display";
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const std::string said = "Quorvelle Ocelline: cannot open a window: no display could be opened";
        // Said once, the product named once (libraries may add lines of their own).
        const std::size_t at = r.err.find(said);
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Quorvelle Ocelline"), at) << r.err;
        EXPECT_EQ(r.err.find("Quorvelle Ocelline", at + 1), std::string::npos) << r.err;
    }
}

// Runs the program on the server until its window shows, notes where its
// frame is, and closes it as the window manager's close button does.
struct Shown {
    bool found = false;
    int frameX = 0, frameY = 0, frameWidth = 0, width = 0, height = 0;
    int exitCode = -1;
    std::string err;
};

Shown ShowAndClose(const testsupport::PrivateXServer& server, const fs::path& config, const char* scale) {
    Shown shown;
    std::map<std::string, std::string> env = ProgramEnv(server, config);
    env["QUORVELLE_SCALE"] = scale;
    const auto r = testsupport::RunProcess(testsupport::BinaryDir() / kOcelline.exe, {}, env, {}, [&](int pid) {
        testsupport::X11Client x;
        const unsigned long window = x.FindWindow(pid, 120s);
        shown.found = window != 0;
        if (shown.found) {
            // The interface drawn (its dark grey in the middle): the main
            // loop runs, and has fitted the window to its frame.
            for (auto until = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < until;) {
                int cx = 0, cy = 0, cw = 0, ch = 0;
                x.Geometry(window, cx, cy, cw, ch);
                if (x.Pixel(window, cw / 2, ch / 2) == 0x1e1e1e) break;
                std::this_thread::sleep_for(100ms);
            }
            // Settled: the same place and size on three looks in a row.
            int same = 0, last[4] = {-1, -1, -1, -1};
            for (auto until = std::chrono::steady_clock::now() + 30s; same < 3 && std::chrono::steady_clock::now() < until;) {
                std::this_thread::sleep_for(200ms);
                int fx = 0, fy = 0, fw = 0, fh = 0, cx = 0, cy = 0;
                x.FrameGeometry(window, fx, fy, fw, fh);
                x.Geometry(window, cx, cy, shown.width, shown.height);
                const int now[4] = {fx, fy, shown.width, shown.height};
                same = std::equal(now, now + 4, last) ? same + 1 : 0;
                std::copy(now, now + 4, last);
                shown.frameX = fx;
                shown.frameY = fy;
                shown.frameWidth = fw;
            }
            x.RequestClose(window);
        }
        testsupport::WaitForEndOrKill(pid, 60s);
    });
    shown.exitCode = r.exitCode;
    shown.err = r.err;
    return shown;
}

// Under a window manager that puts a title bar above the window, the window
// comes back where it was left, start after start.
TEST(DesktopProgram, TheWindowComesBackWhereItWasLeft) {
    testsupport::PrivateXServer server(testsupport::XServerOptions{"1280x1024x24", true});
    if (!server.windowManagerRunning()) GTEST_SKIP() << "no window manager could be started";
    testsupport::ScopedEnv display("DISPLAY", server.display().c_str());
    struct Case {
        const char* name;
        const char* x;
        const char* y;
    };
    for (const Case c : {Case{"first start", "", ""}, Case{"a place of its own", "103", "160"}}) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const fs::path config = dir / "config";
        if (*c.x != '\0') {
            fs::create_directories(config / kOcelline.product);
            std::ofstream(config / kOcelline.product / "settings.json")
                << nlohmann::json{{"x", c.x}, {"y", c.y}, {"width", "1280"}, {"height", "720"}}.dump();
        }
        std::vector<Shown> runs;
        std::vector<std::pair<std::string, std::string>> stored;
        for (int i = 0; i < 3; ++i) {
            runs.push_back(ShowAndClose(server, config, "1"));
            ASSERT_TRUE(runs.back().found) << runs.back().err;
            EXPECT_EQ(runs.back().exitCode, 0) << runs.back().err;
            const nlohmann::json settings = ReadSettings(config, kOcelline.product);
            stored.emplace_back(settings.value("x", ""), settings.value("y", ""));
        }
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(runs[i].frameX, runs[0].frameX);
            EXPECT_EQ(runs[i].frameY, runs[0].frameY);
            EXPECT_EQ(stored[i], stored[0]);
        }
        // The place kept is the frame's, where a new window is put.
        EXPECT_EQ(stored[0].first, std::to_string(runs[0].frameX));
        EXPECT_EQ(stored[0].second, std::to_string(runs[0].frameY));
        if (*c.x != '\0') {
            EXPECT_EQ(runs[0].frameX, 103);
            EXPECT_EQ(runs[0].frameY, 160);
        }
    }
}

// At interface scale 2 on a 2560 x 1600 screen the window opens at twice the
// scale-1 size, cut to the screen, so the tool column and the bars fit.
TEST(DesktopProgram, TheWindowSizeFollowsTheInterfaceScale) {
    testsupport::PrivateXServer server(testsupport::XServerOptions{"2560x1600x24", true});
    if (!server.windowManagerRunning()) GTEST_SKIP() << "no window manager could be started";
    testsupport::ScopedEnv display("DISPLAY", server.display().c_str());
    struct Case {
        const char* name;
        const char* storedWidth;
        const char* storedHeight;
    };
    for (const Case c : {Case{"first start", "", ""}, Case{"a scale-1 size stored", "1280", "720"}}) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const fs::path config = dir / "config";
        if (*c.storedWidth != '\0') {
            fs::create_directories(config / kOcelline.product);
            std::ofstream(config / kOcelline.product / "settings.json")
                << nlohmann::json{{"width", c.storedWidth}, {"height", c.storedHeight}}.dump();
        }
        const Shown shown = ShowAndClose(server, config, "2");
        ASSERT_TRUE(shown.found) << shown.err;
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        // The frame's sides take a little of the screen's width.
        EXPECT_GE(shown.width, 2540);
        EXPECT_LE(shown.width, 2560);
        EXPECT_EQ(shown.height, 1440);
        // The whole frame on the screen, its borders included.
        EXPECT_GE(shown.frameX, 0);
        EXPECT_LE(shown.frameX + shown.frameWidth, 2560) << shown.err;
        const nlohmann::json settings = ReadSettings(config, kOcelline.product);
        EXPECT_EQ(settings.value("width", ""), std::to_string(shown.width));
        EXPECT_EQ(settings.value("height", ""), "1440");
    }
}

// A file dialog that tells the test it was asked, then waits for the test's
// answer (a file written whole, by rename) and gives it as the chosen name;
// after ten minutes without one it gives up as a cancelled dialog does.
fs::path WriteWaitingDialog(const fs::path& dir) {
    const fs::path script = dir / "dialog.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "touch '" << (dir / "asked").string() << "'\n"
                          << "for i in $(seq 12000); do\n"
                          << "  if [ -f '" << (dir / "answer").string() << "' ]; then cat '"
                          << (dir / "answer").string() << "'; exit 0; fi\n"
                          << "  sleep 0.05\n"
                          << "done\n"
                          << "exit 1\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// Closing the window while a save is being written finishes the save, then
// ends the program as usual. Without timing: the close request reaches the
// program while its Save As dialog is open, so it is read in the first frame
// of the save that the dialog's answer starts.
TEST(DesktopProgram, ClosingDuringASaveFinishesTheSaveFirst) {
    for (const Program program : {kOcelline, kVenalis}) {
        SCOPED_TRACE(program.exe);
        testsupport::PrivateXServer server;
        if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
        testsupport::ScopedEnv display("DISPLAY", server.display().c_str());
        testsupport::TempDir dir;
        const unsigned width = 2400, height = 1600;
        const fs::path photo = WriteFlatPhoto(dir / "red.png", width, height);
        const fs::path saved = dir / "saved.png";
        std::map<std::string, std::string> env = ProgramEnv(server, dir / "config");
        env["QUORVELLE_FILE_DIALOG"] = WriteWaitingDialog(dir.path()).string();
        bool shown = false, asked = false, exited = false;
        const auto r = testsupport::RunProcess(testsupport::BinaryDir() / program.exe, {photo.string()}, env, {},
                                               [&](int pid) {
            testsupport::X11Client x;
            const auto settleBy = std::chrono::steady_clock::now() + 150s;
            const unsigned long window = x.FindWindow(pid, 120s);
            shown = window != 0 && WaitForPhotograph(x, window, 120s);
            int wx = 0, wy = 0, w = 0, h = 0;
            if (shown) x.Geometry(window, wx, wy, w, h);
            // The bar's blue shows undimmed once the network's progress
            // popup has gone (three looks in a row): the result is there to save.
            std::pair<int, int> save{-1, -1};
            int seen = 0;
            while (shown && seen < 3 && std::chrono::steady_clock::now() < settleBy) {
                std::this_thread::sleep_for(200ms);
                const auto now = FindAccentBlue(x, window, w / 2, h - 60, w / 2, 60);
                seen = now.first >= 0 && now == save ? seen + 1 : 0;
                save = now;
            }
            if (seen < 3) save = {-1, -1};
            // Save As: the 54-wide half right of Save (90 wide), past a 4-pixel gap.
            // Clicks a busy machine loses are made again.
            for (int attempt = 0; save.first >= 0 && attempt < 5 && !asked; ++attempt) {
                ClickAt(x, wx + save.first + 90 + 4 + 27, wy + save.second + 10);
                for (auto until = std::chrono::steady_clock::now() + 20s;
                     !asked && std::chrono::steady_clock::now() < until;) {
                    std::this_thread::sleep_for(100ms);
                    asked = fs::exists(dir / "asked");
                }
            }
            if (asked) {
                x.RequestClose(window);
                std::ofstream(dir / "answer.part") << saved.string() << "\n";
                fs::rename(dir / "answer.part", dir / "answer");
            } else {
                x.RequestClose(window);
            }
            exited = testsupport::WaitForEndOrKill(pid, 180s);
        });
        ASSERT_TRUE(shown) << r.err;
        ASSERT_TRUE(asked) << "the Save As dialog was never asked for (no undimmed Save button, or clicks lost)\n"
                           << r.err;
        EXPECT_TRUE(exited) << "still running three minutes after the close\n" << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<unsigned char> pixels;
        unsigned w = 0, h = 0;
        ASSERT_EQ(lodepng::decode(pixels, w, h, saved.string()), 0u) << "not written whole\n" << r.err;
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
    }
}

}  // namespace
