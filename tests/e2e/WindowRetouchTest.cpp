// The programs' windows driven through the X server's own input (on a server
// of the test's own), as a person drives them: open a generated portrait, drag the strength slider to 0 and
// find the photograph's own colours in the canvas, then erase the mask along
// a stroke and find the mask view changed under it and nowhere else.
//
// The layout is read from the screen: the slider is the accent-blue bar of
// the middle bar; the canvas fits the photograph into the space right of the
// tool column and above the two bars.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/Portrait.h"
#include "support/PrivateXServer.h"
#include "support/Process.h"
#include "support/TestSupport.h"
#include "support/X11Client.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Rgb {
    int r = -1, g = -1, b = -1;
};
Rgb FromPixel(long p) { return p < 0 ? Rgb{} : Rgb{int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)}; }
// The photograph's colour around (fx, fy) (fractions of its size): the mean
// of a small box, as a downscaled view shows it.
Rgb PhotoAt(const testsupport::Portrait& p, float fx, float fy) {
    const int cx = int(fx * p.width), cy = int(fy * p.height);
    double sum[3] = {0, 0, 0};
    int n = 0;
    for (int y = cy - 1; y <= cy + 1; ++y) {
        for (int x = cx - 1; x <= cx + 1; ++x, ++n) {
            for (int c = 0; c < 3; ++c) sum[c] += p.rgb[(std::size_t(y) * p.width + x) * 3 + c];
        }
    }
    return {int(std::lround(sum[0] / n * 255)), int(std::lround(sum[1] / n * 255)), int(std::lround(sum[2] / n * 255))};
}
bool Near(const Rgb& a, const Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
std::ostream& operator<<(std::ostream& out, const Rgb& c) { return out << c.r << "," << c.g << "," << c.b; }

constexpr int kBar = 60;  // each bar: 36 + 2 x 12 at interface scale 1

// The slider: the longest run of accent blue in the middle bar, in window
// coordinates; its right end is where the knob sits.
struct Slider {
    int left = 0, right = 0, y = 0;
    int length() const { return right - left; }
};
Slider FindSlider(testsupport::X11Client& x, unsigned long window, int width, int height) {
    Slider best;
    const int top = height - 2 * kBar;
    const std::vector<long> pixels = x.Pixels(window, 0, top, width, kBar);
    for (int j = 0; j < kBar; ++j) {
        for (int i = 0; i < width;) {
            int k = i;
            while (k < width && Near(FromPixel(pixels[std::size_t(j) * width + k]), {10, 122, 255}, 12)) ++k;
            if (k - i > best.length()) best = {i, k, top + j};
            i = k + 1;
        }
    }
    return best;
}

// A left-button drag in small steps, so the window sees the way between.
// The interface library polls the button and pointer once a frame, so the
// button stays down until settled() says the window has followed (a loaded
// machine's frame can outlast any fixed pause).
template <class Settled>
void Drag(testsupport::X11Client& x, int x0, int y0, int x1, int y1, Settled settled) {
    x.MoveMouse(x0, y0);
    std::this_thread::sleep_for(150ms);
    x.Button(1, true);
    std::this_thread::sleep_for(150ms);
    for (int i = 1; i <= 12; ++i) {
        x.MoveMouse(x0 + (x1 - x0) * i / 12, y0 + (y1 - y0) * i / 12);
        std::this_thread::sleep_for(60ms);
    }
    std::this_thread::sleep_for(150ms);
    for (auto until = std::chrono::steady_clock::now() + 30s; !settled() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
    }
    x.Button(1, false);
}

// Whether the brush's white outline is drawn around (px, py), window
// coordinates: white at the same distance left and right of it on its row.
bool BrushCursorAt(testsupport::X11Client& x, unsigned long window, int px, int py) {
    constexpr int kReach = 300;
    const std::vector<long> row = x.Pixels(window, px - kReach, py, 2 * kReach + 1, 1);
    auto white = [&](int i) { return Near(FromPixel(row[std::size_t(i)]), {255, 255, 255}, 4); };
    int right = -1, left = -1;
    for (int d = 2; d <= kReach && (right < 0 || left < 0); ++d) {
        if (right < 0 && white(kReach + d)) right = d;
        if (left < 0 && white(kReach - d)) left = d;
    }
    return right > 0 && left > 0 && std::abs(right - left) <= 2;
}

// A brush stroke that each frame follows: every step waits until the window
// has drawn the brush outline at the pointer's new place, so a loaded
// machine's slow frames cannot skip the way between (up to 10 s a step).
// Window coordinates; wx, wy is the window's place on the screen.
void Stroke(testsupport::X11Client& x, unsigned long window, int wx, int wy, std::pair<int, int> from,
            std::pair<int, int> to) {
    auto moveAndFollow = [&](int px, int py) {
        x.MoveMouse(wx + px, wy + py);
        for (auto until = std::chrono::steady_clock::now() + 10s;
             !BrushCursorAt(x, window, px, py) && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(50ms);
        }
    };
    moveAndFollow(from.first, from.second);
    x.Button(1, true);
    // The frame that draws the outline at the next place has taken the
    // press before it.
    for (int i = 1; i <= 12; ++i) {
        moveAndFollow(from.first + (to.first - from.first) * i / 12, from.second + (to.second - from.second) * i / 12);
    }
    x.Button(1, false);
}

class WindowRetouch : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowRetouch, SliderToZeroShowsThePhotographAndAStrokeErasesTheMask) {
    testsupport::PrivateXServer server;
    if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    testsupport::ScopedEnv display("DISPLAY", server.display().c_str());
    testsupport::TempDir dir;
    // A PNG portrait: its colours are exact, and it is small enough for the
    // preview to be the photograph itself.
    testsupport::PortraitSpec spec;
    spec.width = 480;
    spec.height = 360;
    const testsupport::Portrait portrait = testsupport::MakePortrait(spec);
    std::vector<unsigned char> bytes(std::size_t(spec.width) * spec.height * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(std::lround(portrait.rgb[i] * 255));
    const fs::path photo = dir / "portrait.png";
    ASSERT_EQ(lodepng::encode(photo.string(), bytes, spec.width, spec.height, LCT_RGB, 8), 0u);

    bool shown = false, maskShown = false, closed = false;
    Slider atStart, atZero;
    Rgb background, face, onStroke, offStroke;
    const auto run = testsupport::RunProcess(
        testsupport::BinaryDir() / GetParam(), {photo.string()},
        {{"XDG_CONFIG_HOME", (dir / "config").string()}, {"QUORVELLE_SCALE", "1"}, {"DISPLAY", server.display()},
         {"ASAN_OPTIONS", "detect_leaks=0"}},
        {}, [&](int pid) {
            testsupport::X11Client x;
            const unsigned long window = x.FindWindow(pid, 120s);
            if (window == 0) {
                testsupport::WaitForEndOrKill(pid, 0s);
                return;
            }
            int wx = 0, wy = 0, width = 0, height = 0;
            // Where the canvas shows a photograph pixel (the window's size is
            // known once it shows).
            float fit = 1, left = 0, top = 0;
            auto place = [&] {
                const float aw = float(width - 66), ah = float(height - 2 * kBar);
                fit = std::min(aw / spec.width, ah / spec.height);
                left = 66 + aw / 2 - spec.width * fit / 2;
                top = std::max(0.0f, (ah - spec.height * fit) / 2);
            };
            auto at = [&](float fx, float fy) {
                return std::pair<int, int>(int(left + fx * spec.width * fit), int(top + fy * spec.height * fit));
            };
            auto pixel = [&](std::pair<int, int> p) { return FromPixel(x.Pixel(window, p.first, p.second)); };
            // The network has run once the slider shows and the progress popup
            // (centred in the window, above the slider) no longer hides the
            // photograph there.
            auto popupGone = [&] {
                const float fx = (width / 2.0f - left) / (spec.width * fit), fy = (height / 2.0f - top) / (spec.height * fit);
                return Near(pixel({width / 2, height / 2}), PhotoAt(portrait, fx, fy), 16);
            };
            // Seen on three looks in a row: a popup that is closing may still
            // take the next click.
            int seen = 0;
            for (auto until = std::chrono::steady_clock::now() + 90s; seen < 3 && std::chrono::steady_clock::now() < until;) {
                std::this_thread::sleep_for(300ms);
                x.Geometry(window, wx, wy, width, height);
                place();
                atStart = FindSlider(x, window, width, height);
                seen = atStart.length() > 40 && popupGone() ? seen + 1 : 0;
            }
            shown = seen >= 3;
            if (!shown) {
                x.RequestClose(window);
                testsupport::WaitForEndOrKill(pid, 30s);
                return;
            }

            // Strength 0: the canvas shows the photograph's own colours.
            Drag(x, wx + atStart.right - 2, wy + atStart.y, wx + atStart.left - 60, wy + atStart.y, [&] {
                atZero = FindSlider(x, window, width, height);
                return atZero.length() < 20;
            });
            // The canvas follows within some frames: looked at until it
            // shows the photograph (or a minute has gone).
            for (auto until = std::chrono::steady_clock::now() + 60s;;) {
                background = pixel(at(0.03f, 0.03f));
                face = pixel(at(0.5f, 0.75f));
                const bool photograph = Near(background, PhotoAt(portrait, 0.03f, 0.03f), 8) &&
                                        Near(face, PhotoAt(portrait, 0.5f, 0.75f), 8);
                if (photograph || std::chrono::steady_clock::now() >= until) break;
                std::this_thread::sleep_for(200ms);
            }

            // The eraser along a line through the face: where the mask went,
            // the mask view shows the photograph's green; elsewhere none.
            // The eraser shows the mask view: the full mask over the face. The
            // key is held until it shows, so a slow frame cannot miss it.
            x.KeyState("e", true);
            for (auto until = std::chrono::steady_clock::now() + 30s; !maskShown && std::chrono::steady_clock::now() < until;) {
                std::this_thread::sleep_for(200ms);
                maskShown = pixel(at(0.5f, 0.75f)).g < 20 && pixel(at(0.5f, 0.25f)).g < 20;
            }
            x.KeyState("e", false);
            const auto from = at(0.3f, 0.75f), to = at(0.7f, 0.75f);
            // The mask view follows once the stroke ends.
            Stroke(x, window, wx, wy, from, to);
            for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
                std::this_thread::sleep_for(200ms);
                onStroke = pixel(at(0.5f, 0.75f));
                if (std::abs(onStroke.g - PhotoAt(portrait, 0.5f, 0.75f).g) <= 8) break;
            }
            offStroke = pixel(at(0.5f, 0.25f));  // the forehead
            x.RequestClose(window);
            closed = testsupport::WaitForEndOrKill(pid, 60s);
        });
    ASSERT_TRUE(shown) << "no window with the strength slider and the photograph\n" << run.err;
    EXPECT_TRUE(Near(background, PhotoAt(portrait, 0.03f, 0.03f), 8)) << background;
    EXPECT_TRUE(Near(face, PhotoAt(portrait, 0.5f, 0.75f), 8)) << face;
    EXPECT_LT(atZero.length(), 20) << "the slider's fill stayed";
    EXPECT_TRUE(maskShown) << "the eraser did not show the mask view";
    EXPECT_NEAR(onStroke.g, PhotoAt(portrait, 0.5f, 0.75f).g, 8) << "on the stroke " << onStroke;
    EXPECT_LT(offStroke.g, 20) << "off the stroke " << offStroke;
    EXPECT_TRUE(closed) << "the window did not close";
}

INSTANTIATE_TEST_SUITE_P(Editions, WindowRetouch, ::testing::Values("quorvelle-ocelline", "quorvelle-venalis"));

}  // namespace
