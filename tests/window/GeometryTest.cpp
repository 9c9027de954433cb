// Stored geometry, placement on the displays and the interface scale.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/DisplayScale.h"
#include "support/TestSupport.h"
#include "ui/Window.h"

namespace {

// A stored number counts only if the whole text is one: an empty text, a leading space, a trailing
// letter or a value too large for an int gives no value, not a partly read one. Both range
// arguments are limits: 16384 itself is accepted, while -101 falls just below -100 and is refused.
TEST(Geometry, StoredIntegersAreReadStrictly) {
    const struct {
        const char* text;
        std::optional<int> value;
    } cases[] = {{"900", 900}, {"-40", -40}, {"", std::nullopt}, {"9x", std::nullopt}, {" 9", std::nullopt},
                 {"99999999999999", std::nullopt}, {"-101", std::nullopt}, {"16384", 16384}};
    // The comparison is between optionals, so a refused text can't pass for a parsed 0.
    for (const auto& c : cases) EXPECT_EQ(ui::ParseStoredInt(c.text, -100, 16384), c.value) << c.text;
    // Unlike the integers above, an empty resolution is a valid entry and reads as -1. At the
    // upper end 3 is taken and 4 refused, with no clamping.
    EXPECT_EQ(ui::ParseStoredResolution(""), -1);
    EXPECT_EQ(ui::ParseStoredResolution("3"), 3);
    EXPECT_EQ(ui::ParseStoredResolution("4"), std::nullopt);
    EXPECT_EQ(ui::ParseStoredResolution("one"), std::nullopt);
}

// A window that is visible enough keeps its exact place, and any other is centred on the nearest
// display and shrunk to it if needed. With no display to judge by, the rectangle comes back
// unchanged, even at x -5000.
TEST(Geometry, WindowsOffEveryDisplayAreCentredOnTheNearest) {
    // The second display starts where the first ends and has another height, so the expected
    // position shows which of the two was chosen.
    const std::vector<ui::Rect> two = {{0, 0, 1920, 1040}, {1920, 0, 1280, 1000}};
    const struct {
        const char* name;
        ui::Rect window;
        std::vector<ui::Rect> displays;
        ui::Rect placed;
    } cases[] = {
        {"visible stays", {100, 100, 900, 720}, two, {100, 100, 900, 720}},
        {"on the second display stays", {2000, 50, 900, 720}, two, {2000, 50, 900, 720}},
        {"a sliver is not enough", {1900, -700, 900, 720}, two, {2110, 140, 900, 720}},
        {"right of everything: nearest is the second", {5000, 100, 900, 720}, two, {2110, 140, 900, 720}},
        {"too large is shrunk", {-5000, 0, 3000, 2000}, two, {0, 0, 1920, 1040}},
        {"no displays known", {-5000, 0, 900, 720}, {}, {-5000, 0, 900, 720}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sliver case spans y -700 to 20, so only 20 rows show. It is centred on the second
        // display at x = 1920 + (1280 - 900) / 2 = 2110 and y = (1000 - 720) / 2 = 140.
        const ui::Rect r = ui::PlaceOnDisplays(c.window, c.displays);
        EXPECT_EQ(r.x, c.placed.x);
        EXPECT_EQ(r.y, c.placed.y);
        EXPECT_EQ(r.w, c.placed.w);
        EXPECT_EQ(r.h, c.placed.h);
    }
}

// Fitting moves a window only as far as it must, where the placement above centres it. On the 1366
// x 740 screen a 1280 x 720 window at 100, 100 would end at 1380 and 820, so it moves to 1366 -
// 1280 = 86 and 740 - 720 = 20.
TEST(Geometry, TheFirstWindowIsFittedOntoItsDisplay) {
    const std::vector<ui::Rect> two = {{0, 0, 1920, 1040}, {1920, 0, 1280, 1000}};
    const std::vector<ui::Rect> small = {{0, 0, 1280, 1024}};
    const std::vector<ui::Rect> laptop = {{0, 0, 1366, 740}};
    const struct {
        const char* name;
        ui::Rect window;
        std::vector<ui::Rect> displays;
        ui::Rect fitted;
    } cases[] = {
        {"fits: stays", {100, 100, 1280, 720}, two, {100, 100, 1280, 720}},
        {"past the right edge: moved left", {100, 100, 1280, 720}, small, {0, 100, 1280, 720}},
        {"past both edges of a laptop screen", {100, 100, 1280, 720}, laptop, {86, 20, 1280, 720}},
        {"on the second display: kept on it", {2000, 600, 1280, 720}, two, {1920, 280, 1280, 720}},
        {"larger than the display: shrunk", {100, 100, 2400, 1400}, small, {0, 0, 1280, 1024}},
        {"never below the minimum size", {100, 100, 1280, 720}, {{0, 0, 1024, 600}}, {0, 0, 1280, 720}},
        {"no displays known", {100, 100, 1280, 720}, {}, {100, 100, 1280, 720}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a third argument the size stops at 1280 x 720, so on a 1024 x 600 display the
        // window sits at 0, 0 and overhangs.
        const ui::Rect r = ui::FitOnDisplay(c.window, c.displays);
        EXPECT_EQ(r.x, c.fitted.x);
        EXPECT_EQ(r.y, c.fitted.y);
        EXPECT_EQ(r.w, c.fitted.w);
        EXPECT_EQ(r.h, c.fitted.h);
    }
}

// The minimum is 1280 x 720 times the scale, cut to the display, but from scale 1 upwards the cut
// stops at 1280 x 720. Scale 1.5 gives 1920 x 1080, and a display 1040 high makes that 1920 x
// 1040. An empty display rectangle cuts nothing.
TEST(Geometry, TheMinimumSizeFollowsTheScaleWithinTheDisplay) {
    const struct {
        const char* name;
        float scale;
        ui::Rect display;
        ui::Size minimum;
    } cases[] = {
        {"scale 1", 1.0f, {0, 0, 2560, 1600}, {1280, 720}},
        {"scale 2 on a large screen", 2.0f, {0, 0, 2560, 1600}, {2560, 1440}},
        {"scale 2, less room for the frame", 2.0f, {0, 0, 2558, 1575}, {2558, 1440}},
        {"scale 1.5 cut to the display's height", 1.5f, {0, 0, 1920, 1040}, {1920, 1040}},
        {"scale 2 on a small screen: the screen", 2.0f, {0, 0, 1280, 1024}, {1280, 1024}},
        {"never below the scale-1 size", 1.0f, {0, 0, 1024, 600}, {1280, 720}},
        {"below scale 1: scaled down", 0.5f, {0, 0, 1280, 1024}, {640, 360}},
        {"no display known", 2.0f, {}, {2560, 1440}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ui::Size m = ui::MinimumWindowSize(c.scale, c.display);
        EXPECT_EQ(m.w, c.minimum.w);
        EXPECT_EQ(m.h, c.minimum.h);
    }
    // The first window's fitting keeps to the minimum it is given.
    const ui::Rect fitted = ui::FitOnDisplay({100, 100, 2562, 1465}, {{0, 0, 2560, 1600}}, {2562, 1465});
    // The minimum of 2562 is wider than the 2560 display, so the width stays and x goes to the
    // left edge. Vertically 100 + 1465 = 1565 fits into 1600, so y keeps its 100.
    EXPECT_EQ(fitted.x, 0);
    EXPECT_EQ(fitted.y, 100);
    EXPECT_EQ(fitted.w, 2562);
}

// The texts "nan" and "inf" matter because the standard number parsers accept both, so a scale
// needs a check beyond successful parsing.
TEST(Geometry, InterfaceScale) {
    const struct {
        const char* text;
        std::optional<float> scale;
    } cases[] = {{"1.5", 1.5f}, {"2", 2.0f}, {"0", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt},
                 {"-1", std::nullopt}, {"100", std::nullopt}, {"1.5x", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(ui::ParseScale(c.text), c.scale) << c.text;

    const struct {
        const char* resources;
        std::optional<double> dpi;
    } xft[] = {{"Xft.antialias:\t1\nXft.dpi:\t144\n", 144.0}, {"Xft.dpi: 96", 96.0}, {"Xft.dpix:\t144\n", std::nullopt},
               {"Xft.dpi:\tlots\n", std::nullopt}, {"", std::nullopt}};
    // The resource name must match in full, so "Xft.dpix" is not taken for "Xft.dpi". The entry
    // may stand after other lines and may lack a final newline.
    for (const auto& c : xft) EXPECT_EQ(platform::ParseXftDpi(c.resources), c.dpi) << c.resources;

    // With the variable set, its value decides the detected scale, whatever display the test runs
    // on.
    testsupport::ScopedEnv env("QUORVELLE_SCALE", "1.25");
    EXPECT_FLOAT_EQ(ui::DetectInterfaceScale(), 1.25f);
}

}  // namespace
