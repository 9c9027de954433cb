// The interactive preview against the way it was made before (the full-size
// blend box-filtered into the preview, or the mask view from the full-size
// inputs), for either edition: the edition's suite includes this with its
// own PhotoCreator. One engine goes through a table of strengths, mask edits
// and views in turn, so each step starts from what the one before left
// (stroke redraws, sums that followed the mask, the full-size result behind).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "PhotoCreator.h"
#include "engine/MaskEditing.h"
#include "engine/Parameters.h"
#include "kernels/Blend.h"
#include "render/FakeSynaptor.h"
#include "render/RenderFixtures.h"

namespace previewfirst {

enum class MaskEdit { None, Stroke, Erase, Gradient, Fill, Clear, Invert };

struct Step {
    const char* name;
    float strength;
    MaskEdit edit;
    bool maskView;  // the brush tool is up: the preview shows the mask view
};

// Wide enough for a preview smaller than the photograph (3000 pixels on the
// long side), with boxes of two and three pixels.
constexpr int kWidth = 6100, kHeight = 36;

struct Rig {
    FakeSynaptor fake;
    PhotoCreator engine{true};
    maskedit::StrokeState stroke;
    int frame = 0;

    Rig(int channels, bool overshoot) {
        fake.Attach(engine);
        fake.outChannels = channels;
        // Changes large enough to clamp above strength 1, an eye mask that
        // changes within the preview's boxes.
        fake.fill = [](const SynaptorImage& in, float* out, int c) {
            for (int y = 0; y < in.height; ++y) {
                for (int x = 0; x < in.width; ++x) {
                    const int64_t p = int64_t{y} * in.width + x;
                    const float* s = in.data + p * 3;
                    float* o = out + p * c;
                    o[0] = 1.6f * s[0] - 0.1f;
                    o[1] = 1.0f - s[1];
                    o[2] = 0.5f * s[2] + 0.3f;
                    if (c == 4) o[3] = (x / 3 + y) % 2 == 0 ? 0.9f : 0.1f;
                }
            }
        };
        engine.scaleFactor = 100;
        renderfixtures::LoadPhoto(engine, kWidth, kHeight, overshoot);
        EXPECT_TRUE(engine.SetImage(engine.imageHandler.sourceImage));
        EXPECT_LT(engine.preview.width, kWidth);
    }

    int64_t pixels() const { return int64_t{kWidth} * kHeight; }

    // What the window's tools do to the mask, and tell the preview.
    void Edit(MaskEdit edit) {
        uint8_t* m = engine.mask.get();
        const auto point = [&](maskedit::StrokeKind kind, int x, int y, bool continues) {
            kernels::PixelRect touched;
            if (maskedit::ApplyStrokePoint(m, kWidth, kHeight, stroke, kind, x, y, continues, 7, ++frame, &touched))
                engine.NoteMaskEdit(touched);
        };
        switch (edit) {
            case MaskEdit::None: return;
            case MaskEdit::Stroke:
                point(maskedit::StrokeKind::Paint, 1000 + frame * 37, 10, false);
                point(maskedit::StrokeKind::Paint, 1060 + frame * 37, 25, true);
                return;
            case MaskEdit::Erase:
                point(maskedit::StrokeKind::Erase, 3000 + frame * 11, 5, false);
                point(maskedit::StrokeKind::Erase, 3100 + frame * 11, 30, true);
                return;
            case MaskEdit::Gradient:
                for (int64_t p = 0; p < pixels(); ++p) m[p] = static_cast<uint8_t>((p * 7) % 256);
                engine.NoteMaskEdit();
                return;
            case MaskEdit::Fill: maskedit::FillMask(m, pixels(), 255); break;
            case MaskEdit::Clear: maskedit::FillMask(m, pixels(), 0); break;
            case MaskEdit::Invert: maskedit::InvertMask(m, pixels()); break;
        }
        engine.NoteMaskEdit();
    }

    // The display inputs as the editions choose them without display
    // transforms: the network output and the photograph.
    kernels::ImageIn Overlay() const {
        const SynaptorImage& o = engine.networkOutput;
        return {o.data, o.width, o.height, o.channels};
    }
    kernels::ImageIn Base() const {
        const FloatImage& p = engine.imageHandler.sourceImage;
        return {p.data(), p.width, p.height, 3};
    }

    // The preview as it was made before.
    std::vector<float> OldPreview(float strength, bool maskView) {
        FloatImage want;
        want.Allocate(engine.preview.width, engine.preview.height, 4);
        if (maskView) {
            kernels::RenderMaskPreview(Base(), {want.data(), want.width, want.height, 4}, engine.networkOutput.data,
                                       engine.mask.get(), strength, want.width, want.height,
                                       engine.networkOutput.channels);
        } else {
            FloatImage full;
            full.Allocate(kWidth, kHeight, 3);
            kernels::BlendImages(Overlay(), Base(), {full.data(), kWidth, kHeight, 3}, engine.mask.get(), strength);
            FloatImage::DownscaleToRgba(full, want);
        }
        return renderfixtures::Pixels(want);
    }
};

inline float MaxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return INFINITY;
    float worst = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// Each step as the window makes it: the edit, the strength, the tool, then
// the re-render of RerunIfChanged.
inline void RunSteps(Rig& rig, const std::vector<Step>& steps) {
    PhotoCreator& e = rig.engine;
    ASSERT_TRUE(e.Render(true, nullptr, true));  // the network run and the first preview
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        rig.Edit(step.edit);
        e.SetAlpha1(step.strength);
        e.maskPainting.SelectTool(step.maskView ? MaskToolBrush : MaskToolPanZoom);
        e.parametersChanged = true;
        e.RerunIfChanged();
        // One 8-bit level at most.
        EXPECT_LE(MaxDifference(renderfixtures::Pixels(e.preview), rig.OldPreview(step.strength, step.maskView)),
                  1.0f / 255.0f);
        // The full-size result, when read, is the blend at this strength and mask.
        FloatImage result;
        ASSERT_TRUE(result.Allocate(kWidth, kHeight, 3));
        ASSERT_TRUE(e.GetResultImage(result, false));
        const auto plain = renderfixtures::PlainBlend(rig.Overlay().data, rig.Overlay().channels, rig.Base().data,
                                                      e.mask.get(), step.strength, rig.pixels());
        EXPECT_EQ(renderfixtures::Pixels(result), plain);
    }
}

// The table: strengths across the edition's range with every kind of mask
// edit, with and without the mask view, in an order where a stroke follows
// both a strength change and another stroke.
inline std::vector<Step> StepsUpTo(float top) {
    const float mid = top / 2.0f;
    return {
        {"strength 0", 0.0f, MaskEdit::None, false},
        {"strength 0.35", 0.35f, MaskEdit::None, false},
        {"top strength", top, MaskEdit::None, false},
        {"stroke at the top strength", top, MaskEdit::Stroke, false},
        {"a second stroke", top, MaskEdit::Stroke, false},
        {"erase, then the middle strength", mid, MaskEdit::Erase, false},
        {"mask view", mid, MaskEdit::None, true},
        {"stroke in the mask view", mid, MaskEdit::Stroke, true},
        {"erase in the mask view", mid, MaskEdit::Erase, true},
        {"strength in the mask view", 0.2f, MaskEdit::None, true},
        {"back to the blend", 0.2f, MaskEdit::None, false},
        {"gradient mask", 0.8f * top, MaskEdit::Gradient, false},
        {"invert", 0.8f * top, MaskEdit::Invert, false},
        {"stroke after the invert", 0.8f * top, MaskEdit::Stroke, false},
        {"invert in the mask view", 0.8f * top, MaskEdit::Invert, true},
        {"clear", 1.0f, MaskEdit::Clear, false},
        {"stroke on the cleared mask", 1.0f, MaskEdit::Stroke, false},
        {"fill", 0.6f, MaskEdit::Fill, false},
        {"top strength after the fill", top, MaskEdit::None, false},
    };
}

}  // namespace previewfirst
