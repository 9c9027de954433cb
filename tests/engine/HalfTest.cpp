// Half floats for display textures: exact where a half holds the value,
// rounded to the nearest (ties to even) elsewhere, infinity past the range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernels/Half.h"

namespace {

TEST(Half, RoundsToTheNearestHalf) {
    struct Case {
        float in;
        uint16_t bits;
    };
    const Case cases[] = {
        {0.0f, 0x0000},       {-0.0f, 0x8000},      {1.0f, 0x3c00},        {-2.0f, 0xc000},
        {0.5f, 0x3800},       {65504.0f, 0x7bff},   {65520.0f, 0x7c00},    {1e9f, 0x7c00},
        {1.0f + 1.0f / 2048.0f, 0x3c00},                                     // a tie goes to the even half
        {1.0f + 3.0f / 2048.0f, 0x3c02},                                     // and this one up
        {1.0f + 1.5f / 2048.0f, 0x3c01},                                     // nearer the odd one
        {std::ldexp(1.0f, -24), 0x0001},                                     // the smallest subnormal
        {std::ldexp(1.0f, -14), 0x0400},                                     // the smallest normal
        {std::ldexp(1.0f, -26), 0x0000},                                     // too small
        {std::numeric_limits<float>::infinity(), 0x7c00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kernels::FloatToHalf(c.in), c.bits) << c.in;
    }
    EXPECT_TRUE(std::isnan(kernels::HalfToFloat(kernels::FloatToHalf(std::nanf("")))));
}

TEST(Half, DisplayValuesComeBackWithinHalfAStep) {
    // What the change layer holds: values of -2..2 with 11 significant bits.
    for (int i = -20000; i <= 20000; ++i) {
        const float v = float(i) / 10000.0f;
        const float back = kernels::HalfToFloat(kernels::FloatToHalf(v));
        EXPECT_LE(std::fabs(back - v), std::fabs(v) * (1.0f / 2048.0f) + 1e-7f) << v;
    }
    for (uint32_t h = 0; h < 0x7c00; ++h) {
        EXPECT_EQ(kernels::FloatToHalf(kernels::HalfToFloat(uint16_t(h))), h);
    }
}

}  // namespace
