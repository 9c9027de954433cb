// The image view's sums: fitting, the zoom and its anchor, snapping, the
// scroll mapping, and the cases that must draw no canvas at all.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/ViewMath.h"

namespace {

TEST(ViewMath, CanvasFitsAndCentres) {
    struct Case {
        float width, height, bar;
        int pw, ph;
        float zoom;
        float fit, cw;
        int oy, dw, dh;
    };
    // The space after the bar is 800 x 600 in the first rows.
    const Case cases[] = {
        {800, 700, 100, 1000, 500, 1.0f, 0.8f, 800, 100, 800, 400},
        {800, 700, 100, 1000, 500, 2.0f, 0.8f, 800, 0, 3200, 1600},
        {800, 700, 100, 500, 1000, 1.0f, 0.6f, 300, 0, 300, 600},
        {800, 700, 100, 800, 600, 1.0f, 1.0f, 800, 0, 800, 600},
        {800, 700, 100, 100, 50, 1.0f, 8.0f, 800, 100, 800, 400},  // small previews are enlarged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pw << "x" << c.ph << " z" << c.zoom);
        const auto g = viewmath::ComputeCanvas(0, 0, c.width, c.height, c.bar, c.pw, c.ph, c.zoom);
        ASSERT_TRUE(g.drawable);
        EXPECT_FLOAT_EQ(g.fitScale, c.fit);
        EXPECT_FLOAT_EQ(g.canvasWidth, c.cw);
        EXPECT_EQ(g.offsetY, c.oy);
        EXPECT_EQ(g.displayWidth, c.dw);
        EXPECT_EQ(g.displayHeight, c.dh);
    }
}

TEST(ViewMath, NoCanvasWithoutAPreviewOrRoom) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x, y, width, height, bar;
        int pw, ph;
        float zoom;
    };
    const Case cases[] = {
        {0, 0, 800, 700, 100, 0, 0, 1},      {0, 0, 800, 700, 100, 100, 0, 1},  {0, 0, 800, 700, 100, -5, 10, 1},
        {66, 0, 60, 700, 100, 100, 100, 1},  // narrower than the tool column
        {0, 12, 800, 80, 100, 100, 100, 1},  // shorter than the bar
        {0, 0, 800, 100.5f, 100, 100, 100, 1}, {0, 0, nan, 700, 100, 100, 100, 1},
        {0, 0, 800, 700, 100, 100, 100, nan}, {0, 0, 800, 700, 100, 100, 100, 0},
        {0, 0, 1, 700, 0, 100000, 10, 1},    // fits to less than a pixel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " preview " << c.pw << "x" << c.ph);
        const auto g = viewmath::ComputeCanvas(c.x, c.y, c.width, c.height, c.bar, c.pw, c.ph, c.zoom);
        EXPECT_FALSE(g.drawable);
        EXPECT_EQ(g.displayWidth, 0);
        EXPECT_EQ(g.displayHeight, 0);
    }
}

TEST(ViewMath, WheelStepsStayWithinOneToThree) {
    struct Case {
        float target, wheel, expected;
    };
    const Case cases[] = {
        {1.0f, 1.0f, 1.0f + 1.0f / 15.0f},
        {2.5f, 1.0f, 2.5f + 2.0f / 15.0f},
        {2.0f, 1.0f, 2.0f + 1.0f / 15.0f},  // doubles only above 2
        {1.0f, -1.0f, 1.0f},
        {2.95f, 1.0f, 3.0f},
        {1.5f, 0.5f, 1.5f + 0.5f / 15.0f},  // Ctrl + '=' for one frame
        {1.5f, std::numeric_limits<float>::infinity(), 1.5f},
        {1.5f, std::numeric_limits<float>::quiet_NaN(), 1.5f},
        {4.0f, 0.0f, 3.0f},  // a popup button past the end
        {0.5f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.target << " + " << c.wheel);
        EXPECT_NEAR(viewmath::StepZoomTarget(c.target, c.wheel), c.expected, 1e-6f);
    }
    // Ctrl + '=' held for 30 frames below 2 raises the target by 1.
    float t = 1.0f;
    for (int i = 0; i < 30; ++i) t = viewmath::StepZoomTarget(t, 0.5f);
    EXPECT_NEAR(t, 2.0f, 1e-4f);
}

TEST(ViewMath, SmoothZoomMovesAndSnaps) {
    struct Case {
        float zoom, target, dt, expected;
    };
    const Case cases[] = {
        {1.0f, 2.0f, 1.0f / 60.0f, 1.1f},   // 0.1 a frame at 60 Hz
        {1.0f, 2.0f, 1.0f / 30.0f, 1.1f},
        {1.0f, 2.0f, 0.1f, 1.3f},           // slow frames take larger steps
        {1.9f, 2.0f, 1.0f / 60.0f, 2.0f},   // closer than 0.103: snaps
        {1.85f, 2.0f, 1.0f / 60.0f, 1.95f},
        {2.0f, 1.0f, 1.0f / 60.0f, 1.9f},
        {2.0f, 2.0f, 1.0f / 60.0f, 2.0f},
        {1.0f, 3.0f, 10.0f, 3.0f},          // a stalled frame never overshoots
        {1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN(), 1.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zoom << " -> " << c.target << " dt " << c.dt);
        EXPECT_NEAR(viewmath::SmoothZoom(c.zoom, c.target, c.dt), c.expected, 1e-5f);
    }
    float z = 1.0f;
    int frames = 0;
    while (z != 3.0f && frames < 100) {
        z = viewmath::SmoothZoom(z, 3.0f, 1.0f / 60.0f);
        ++frames;
    }
    EXPECT_EQ(z, 3.0f);
    EXPECT_EQ(frames, 20);
}

TEST(ViewMath, AnchoredZoomKeepsThePointUnderTheMouse) {
    struct Case {
        float previewScale, fitScale, zoomBefore, zoomAfter, scroll, mouse;
    };
    const Case cases[] = {
        {0.5f, 0.8f, 1.0f, 1.1f, 0.0f, 400.0f},
        {0.25f, 0.3f, 1.5f, 1.6f, 120.0f, 37.0f},
        {1.0f, 1.0f, 3.0f, 2.9f, 1500.0f, 799.0f},
    };
    for (const Case& c : cases) {
        const float q = viewmath::ScreenToImageAxis(c.scroll, c.mouse, c.previewScale, c.fitScale, c.zoomBefore);
        const float scroll = viewmath::ImageToScrollAxis(c.mouse, q, c.previewScale, c.fitScale, c.zoomAfter);
        EXPECT_NEAR(viewmath::ScreenToImageAxis(scroll, c.mouse, c.previewScale, c.fitScale, c.zoomAfter), q, 1e-2f);
    }
    // At zoom 1 with no scroll, a screen pixel maps straight through the fit.
    EXPECT_FLOAT_EQ(viewmath::ScreenToImageAxis(0, 400, 0.5f, 0.8f, 1.0f), 1000.0f);
}

TEST(ViewMath, LabelsPixelsAndBrushRadius) {
    EXPECT_EQ(viewmath::ZoomLabel(1.0f), "100%");
    EXPECT_EQ(viewmath::ZoomLabel(3.0f), "300%");
    EXPECT_EQ(viewmath::ZoomLabel(1.0f + 1.0f / 15.0f), "106%");
    EXPECT_EQ(viewmath::ToPixel(12.9f), 12);
    EXPECT_EQ(viewmath::ToPixel(-3.7f), -3);
    EXPECT_EQ(viewmath::ToPixel(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_GT(viewmath::ToPixel(1e20f), 2000000000);
    EXPECT_LT(viewmath::ToPixel(-std::numeric_limits<float>::infinity()), -2000000000);
    // Radius 10 photograph pixels, preview at half size, fitted at 0.8, zoom 2.
    EXPECT_FLOAT_EQ(viewmath::BrushScreenRadius(10, 0.8f, 2.0f, 0.5f), 16.0f);
}

}  // namespace
