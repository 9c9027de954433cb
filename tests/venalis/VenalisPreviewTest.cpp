// The Venalis preview drawn first from preview-sized sums: the same pixels as
// the full-size path within one 8-bit level, and the full-size result (from
// which the edition's result mask is made) current when it is read.
#include <gtest/gtest.h>

#include "render/PreviewFirstChecks.h"

namespace {

TEST(VenalisPreview, TableMatchesTheFullSizePath) {
    for (const bool overshoot : {false, true}) {
        SCOPED_TRACE(overshoot ? "photograph beyond 1" : "photograph within 0..1");
        previewfirst::Rig rig(3, overshoot);
        previewfirst::RunSteps(rig, previewfirst::StepsUpTo(1.0f));
    }
}

TEST(VenalisPreview, ResultWithMaskFollowsTheLastStrength) {
    previewfirst::Rig rig(3, false);
    PhotoCreator& e = rig.engine;
    ASSERT_TRUE(e.Render(true, nullptr, true));
    e.SetAlpha1(0.25f);
    e.parametersChanged = true;
    e.RerunIfChanged();
    FloatImage withMask;
    ASSERT_TRUE(withMask.Allocate(previewfirst::kWidth, previewfirst::kHeight, 4));
    ASSERT_TRUE(e.GetResultWithMask(withMask, false));
    const auto plain = renderfixtures::PlainBlend(rig.Overlay().data, 3, rig.Base().data, e.mask.get(), 0.25f,
                                                  rig.pixels());
    for (int64_t p = 0; p < rig.pixels(); ++p) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(withMask.data()[p * 4 + c], plain[p * 3 + c]) << p;
    }
}

}  // namespace
