// The mask's edits: the segment distance, the brush profile, stroke joining
// and its kinds, the whole-mask fill, clear and invert, and the mask tools'
// own state: the tool, the radius's range and what a stroke point does.
#include <gtest/gtest.h>

#include <cmath>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/MaskEditing.h"
#include "engine/MaskPainting.h"
#include "engine/PhotoEngine.h"

namespace {

using maskedit::StrokeKind;

// One byte per pixel, stored row by row with no padding, so pixel (x, y) is byte y * w + x.
// Neither at() nor data() checks a range; callers keep x below w and y below h.
struct Mask {
    int w, h;
    std::vector<uint8_t> bytes;
    // The cast comes before the multiplication, so the product is formed in size_t and not in int.
    Mask(int width, int height, uint8_t fill) : w(width), h(height), bytes(std::size_t(width) * height, fill) {}
    uint8_t at(int x, int y) const { return bytes[std::size_t(y) * w + x]; }
    uint8_t* data() { return bytes.data(); }
};

TEST(MaskEditing, SegmentDistance) {
    struct Case {
        int64_t px, py, ax, ay, bx, by, expected;
    };
    // Beside the segment, the distance is to the line; past an end, it is to that end. (-3, 4)
    // lies before (0, 0), giving 9 + 16 = 25, and (9000, 0) lies 1000 past (8000, 0), giving
    // 1000000. With both ends equal, the segment is a point and there is no length to divide by.
    const Case cases[] = {
        {5, 5, 0, 0, 10, 0, 25},   {-3, 4, 0, 0, 10, 0, 25},  {13, 4, 0, 0, 10, 0, 25},
        {3, 4, 0, 0, 0, 0, 25},    {7, 7, 7, 7, 7, 7, 0},     {0, 5, 0, 0, 0, 10, 0},
        // Offsets of several thousand pixels: the products leave 32 bits.
        {6000, 3, 0, 0, 8000, 0, 9}, {4000, 4000, 0, 0, 8000, 8000, 0}, {9000, 0, 0, 0, 8000, 0, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "p(" << c.px << "," << c.py << ") a(" << c.ax << "," << c.ay << ") b("
                                        << c.bx << "," << c.by << ")");
        EXPECT_EQ(maskedit::SegmentDistanceSquared(c.px, c.py, c.ax, c.ay, c.bx, c.by), c.expected);
    }
}

TEST(MaskEditing, BrushProfileOfADot) {
    struct Case {
        int x, y;
        uint8_t painted, erased;
    };
    // Radius 10 at (50, 50): painting on 0s, erasing on 255s.
    const Case cases[] = {
        {50, 50, 255, 0}, {55, 50, 254, 1}, {58, 50, 102, 153}, {60, 50, 0, 255}, {57, 57, 50, 205}, {61, 50, 0, 255},
    };
    // The masks start at opposite extremes, so painted and erased mirror each other: the two
    // expected values add up to 255 in each row, as in 102 + 153.
    Mask painted(100, 100, 0), erased(100, 100, 255);
    // A dot is a segment whose two ends are the same point.
    maskedit::StampSegment(painted.data(), 100, 100, 50, 50, 50, 50, 10, StrokeKind::Paint);
    maskedit::StampSegment(erased.data(), 100, 100, 50, 50, 50, 50, 10, StrokeKind::Erase);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << "," << c.y << ")");
        EXPECT_EQ(painted.at(c.x, c.y), c.painted);
        EXPECT_EQ(erased.at(c.x, c.y), c.erased);
    }
}

TEST(MaskEditing, BrushEdgesAndRadiusZero) {
    // A dot at the corner with radius 100 is clipped to the mask.
    Mask corner(150, 120, 0);
    // The centre is pixel (0, 0), so most of the circle has negative coordinates. Those must be
    // skipped before the row and column become a byte offset.
    maskedit::StampSegment(corner.data(), 150, 120, 0, 0, 0, 0, 100, StrokeKind::Paint);
    EXPECT_EQ(corner.at(0, 0), 255);
    EXPECT_GT(corner.at(60, 0), 0);
    // 101 is one pixel past the radius along each axis, so a circle reaching too far would show
    // here.
    EXPECT_EQ(corner.at(101, 0), 0);
    EXPECT_EQ(corner.at(0, 101), 0);
    // Radius 0 never divides by zero: a dot is one pixel, a segment stays on
    // its own row.
    Mask dot(20, 20, 0);
    maskedit::StampSegment(dot.data(), 20, 20, 4, 9, 4, 9, 0, StrokeKind::Paint);
    int touched = 0;
    // Counting the non-zero bytes, together with the check of (4, 9), proves that the one painted
    // pixel is the centre and not a neighbour.
    for (uint8_t v : dot.bytes) touched += v != 0;
    EXPECT_EQ(touched, 1);
    EXPECT_EQ(dot.at(4, 9), 255);
    Mask thin(20, 20, 0);
    maskedit::StampSegment(thin.data(), 20, 20, 2, 5, 12, 5, 0, StrokeKind::Paint);
    EXPECT_EQ(thin.at(2, 5), 255);
    EXPECT_EQ(thin.at(12, 5), 255);
    // The whole width is checked, so a row above or below that is touched anywhere along the
    // segment, or past its ends, fails.
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(thin.at(x, 4), 0);
        EXPECT_EQ(thin.at(x, 6), 0);
    }
    // Wholly outside: nothing changes.
    Mask outside(20, 20, 7);
    // The nearest end is (-400, -480), so with radius 10 the brush stays far from the mask. The
    // fill of 7 lets both kinds show a stray write: painting would raise it and erasing would
    // lower it.
    maskedit::StampSegment(outside.data(), 20, 20, -500, -500, -400, -480, 10, StrokeKind::Paint);
    maskedit::StampSegment(outside.data(), 20, 20, 100000, 5, 100000, 5, 10, StrokeKind::Erase);
    for (uint8_t v : outside.bytes) ASSERT_EQ(v, 7);
    // At distance 0 the amount is full even when the radius is 0, and at 1 it is already nothing.
    // This is what keeps the radius-0 dot to a single pixel.
    EXPECT_EQ(maskedit::BrushAmount(0, 0), 255);
    EXPECT_EQ(maskedit::BrushAmount(1, 0), 0);
    EXPECT_EQ(maskedit::BrushAmount(101, 10), 0);
}

TEST(MaskEditing, StrokesJoinOnlyTheSameKindInConsecutiveFrames) {
    struct Step {
        StrokeKind kind;
        int x, y;
        // A point joins the one before it only when this is true, the kind is the same and the
        // frame number is exactly one higher.
        bool continues;
        int frame;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool midpointPainted;  // (50, 20), halfway between (10, 20) and (90, 20)
    };
    const Case cases[] = {
        {"joined", {{StrokeKind::Paint, 10, 20, false, 1}, {StrokeKind::Paint, 90, 20, true, 2}}, true},
        {"new stroke", {{StrokeKind::Paint, 10, 20, false, 1}, {StrokeKind::Paint, 90, 20, false, 2}}, false},
        {"frame skipped", {{StrokeKind::Paint, 10, 20, false, 1}, {StrokeKind::Paint, 90, 20, true, 3}}, false},
        // Erase at (10, 20) after painting: painting again at (90, 20) must
        // not join back to the old paint point across the photograph.
        {"kind switch",
         {{StrokeKind::Paint, 10, 20, false, 1}, {StrokeKind::Erase, 10, 60, true, 2}, {StrokeKind::Paint, 90, 20, true, 3}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mask mask(100, 100, 0);
        // The state remembers the previous point between calls, so it is shared by the steps of a
        // case and fresh for the next case.
        maskedit::StrokeState state;
        for (const Step& s : c.steps) {
            maskedit::ApplyStrokePoint(mask.data(), 100, 100, state, s.kind, s.x, s.y, s.continues, 3, s.frame);
        }
        // The midpoint is on the centre line of a joined segment, hence 255. With radius 3 the
        // separate dots at x = 10 and x = 90 reach only to 13 and 87, so nothing else can paint x
        // = 50.
        EXPECT_EQ(mask.at(50, 20) == 255, c.midpointPainted);
        // The last point is painted whether or not it was joined.
        EXPECT_EQ(mask.at(90, 20), 255);
    }
}

TEST(MaskEditing, ARepeatedPointChangesNothing) {
    Mask mask(40, 40, 0);
    maskedit::StrokeState state;
    // The result tells whether any byte changed: true for the first dot on an empty mask, false
    // for the repeats below.
    EXPECT_TRUE(maskedit::ApplyStrokePoint(mask.data(), 40, 40, state, StrokeKind::Paint, 20, 20, false, 10, 1));
    // Six pixels from the centre with radius 10 is in the soft edge. The value must lie strictly
    // between 0 and 255, because a byte already at 255 could not show a build-up.
    const uint8_t edge = mask.at(26, 20);
    ASSERT_GT(edge, 0);
    ASSERT_LT(edge, 255);
    // Same point again, also as a new stroke: the soft edge does not build up.
    EXPECT_FALSE(maskedit::ApplyStrokePoint(mask.data(), 40, 40, state, StrokeKind::Paint, 20, 20, true, 10, 2));
    EXPECT_FALSE(maskedit::ApplyStrokePoint(mask.data(), 40, 40, state, StrokeKind::Paint, 20, 20, false, 10, 9));
    EXPECT_EQ(mask.at(26, 20), edge);
    // It still keeps the stroke going: the next frame's point joins.
    maskedit::ApplyStrokePoint(mask.data(), 40, 40, state, StrokeKind::Paint, 20, 35, true, 3, 10);
    // This pixel is 8 from the old point and 7 from the new one, whose radius is 3, so the dots
    // alone do not fill it; the joined segment does. Frame 10 follows frame 9, so the call that
    // changed nothing must still have recorded its point and frame.
    EXPECT_EQ(mask.at(20, 28), 255);
}

TEST(MaskEditing, ButtonsAndToolsChooseTheKind) {
    struct Case {
        int tool;
        bool right;
        StrokeKind kind;
    };
    // The right button swaps the kind of the brush and of the eraser. With the pan and zoom tool
    // selected, the right button erases.
    const Case cases[] = {
        {MaskToolBrush, false, StrokeKind::Paint},   {MaskToolBrush, true, StrokeKind::Erase},
        {MaskToolEraser, false, StrokeKind::Erase},  {MaskToolEraser, true, StrokeKind::Paint},
        {MaskToolPanZoom, true, StrokeKind::Erase},
    };
    for (const Case& c : cases) EXPECT_EQ(maskedit::StrokeKindFor(c.tool, c.right), c.kind);
}

TEST(MaskEditing, FillClearAndInvert) {
    // The lengths are odd, so an implementation working in even-sized blocks has a remainder to
    // handle, and length 1 has nothing but the remainder.
    for (int64_t n : {int64_t{1}, int64_t{7}, int64_t{1001}}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> mask(n);
        // The cast wraps modulo 256: i = 7 gives 259, stored as 3. As 37 is odd, the longest mask
        // holds all 256 byte values.
        for (int64_t i = 0; i < n; ++i) mask[i] = static_cast<uint8_t>(i * 37);
        const std::vector<uint8_t> original = mask;
        maskedit::InvertMask(mask.data(), n);
        for (int64_t i = 0; i < n; ++i) ASSERT_EQ(mask[i], 255 - original[i]);
        maskedit::InvertMask(mask.data(), n);
        EXPECT_EQ(mask, original);
        maskedit::FillMask(mask.data(), n, 255);
        EXPECT_EQ(mask, std::vector<uint8_t>(n, 255));
        maskedit::FillMask(mask.data(), n, 0);
        EXPECT_EQ(mask, std::vector<uint8_t>(n, 0));
    }
    // A null mask with a non-zero count must return without touching memory. There is nothing to
    // compare; the test passes by getting past these calls.
    maskedit::InvertMask(nullptr, 10);
    maskedit::FillMask(nullptr, 10, 1);
}

TEST(MaskPainting, TheRadiusStaysWithinItsRange) {
    const std::pair<int, int> cases[] = {{10, 10}, {1, 1}, {100, 100}, {0, 1}, {-5, 1}, {101, 100}, {INT_MIN, 1},
                                         {INT_MAX, 100}};
    MaskPainting painting;
    // A new painting starts with radius 10, before any call sets it.
    EXPECT_EQ(painting.BrushRadius(), 10);
    for (const auto& [asked, kept] : cases) {
        painting.SetBrushRadius(asked);
        EXPECT_EQ(painting.BrushRadius(), kept) << asked;
    }
}

TEST(MaskPainting, ASelectedToolSaysWhetherItChangedAndWhichViewItShows) {
    struct Step {
        int32_t tool;
        bool changed, showsMask;
    };
    const Step steps[] = {{MaskToolPanZoom, false, false}, {MaskToolBrush, true, true}, {MaskToolBrush, false, true},
                          {MaskToolEraser, true, true},    {MaskToolPanZoom, true, false}};
    // One painting goes through all the steps, so each expected change depends on the row before.
    // The first row reports none because a new painting already has the pan and zoom tool.
    MaskPainting painting;
    for (const Step& s : steps) {
        EXPECT_EQ(painting.SelectTool(s.tool), s.changed) << s.tool;
        EXPECT_EQ(painting.Tool(), s.tool);
        EXPECT_EQ(painting.ToolShowsMask(), s.showsMask);
    }
}

// A stroke point paints or erases by the tool and the button, with the
// radius set, and from then on the painting has changed the mask.
TEST(MaskPainting, AStrokePointFollowsTheToolTheButtonAndTheRadius) {
    struct Case {
        const char* name;
        int32_t tool;
        bool rightButton;
        uint8_t before, centre;
    };
    const Case cases[] = {
        {"brush paints", MaskToolBrush, false, 0, 255},
        {"brush with the right button erases", MaskToolBrush, true, 255, 0},
        {"eraser erases", MaskToolEraser, false, 255, 0},
        {"eraser with the right button paints", MaskToolEraser, true, 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mask starts at the opposite extreme from the expected centre, so a stroke of the
        // wrong kind would leave it as it was and fail.
        Mask mask(40, 30, c.before);
        MaskPainting painting;
        painting.SelectTool(c.tool);
        painting.SetBrushRadius(4);
        // Choosing a tool and a radius does not count as changing the mask; only the stroke below
        // does.
        EXPECT_FALSE(painting.Changed());
        kernels::PixelRect touched;
        // The point starts a new stroke in frame 1, so there is no earlier point to join and the
        // result is a single dot of radius 4.
        ASSERT_TRUE(painting.Paint(mask.bytes.data(), mask.w, mask.h, 20, 15, false, c.rightButton, 1, &touched));
        EXPECT_TRUE(painting.Changed());
        EXPECT_EQ(mask.at(20, 15), c.centre);
        EXPECT_EQ(mask.at(20 + 6, 15), c.before);  // past the radius
        EXPECT_NE(mask.at(20 + 1, 15), c.before);
    }
}

}  // namespace
