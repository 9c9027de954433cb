// The Ocelline preview drawn first from preview-sized sums, the full-size
// result after: the same pixels as before within one 8-bit level, strokes
// that redraw only what they reached, and every reader of the full-size
// result (a save, a host) seeing the current blend.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/Text.h"
#include "render/PreviewFirstChecks.h"
#include "support/TestSupport.h"

namespace {

using previewfirst::Rig;

TEST(InteractivePreview, OcellineTableMatchesTheFullSizePath) {
    for (const bool overshoot : {false, true}) {
        SCOPED_TRACE(overshoot ? "photograph beyond 1" : "photograph within 0..1");
        Rig rig(4, overshoot);
        previewfirst::RunSteps(rig, previewfirst::StepsUpTo(2.0f));
    }
}

TEST(InteractivePreview, StrengthAboveTheEditionsTopIsStillExact) {
    // A host may write the strength past the slider's end: every box is then
    // blended from the full-size inputs.
    Rig rig(4, false);
    ASSERT_TRUE(rig.engine.Render(true, nullptr, true));
    WriteParameter(rig.engine.alpha1Target, 3.5f);
    ASSERT_TRUE(rig.engine.Render(true, nullptr, false));
    EXPECT_LE(previewfirst::MaxDifference(renderfixtures::Pixels(rig.engine.preview), rig.OldPreview(3.5f, false)),
              1.0f / 255.0f);
}

TEST(InteractivePreview, StrokeRedrawsOnlyThePixelsItReached) {
    Rig rig(4, false);
    ASSERT_TRUE(rig.engine.Render(true, nullptr, true));
    PhotoCreator& e = rig.engine;
    const auto before = renderfixtures::Pixels(e.preview);
    // Paint on the mask without telling the preview: a redraw of the whole
    // preview would show it, one of the stroke's rectangle shows only that.
    for (int64_t p = 0; p < rig.pixels(); ++p) e.mask[p] = 0;
    e.NoteMaskEdit({100, 0, 120, previewfirst::kHeight});
    e.parametersChanged = true;
    e.RerunIfChanged();
    const auto after = renderfixtures::Pixels(e.preview);
    const int pw = e.preview.width;
    int changedOutside = 0, changedInside = 0;
    for (int y = 0; y < e.preview.height; ++y) {
        for (int x = 0; x < pw; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * pw + x) * 4;
            const bool differs = before[i] != after[i] || before[i + 1] != after[i + 1] || before[i + 2] != after[i + 2];
            const bool inside = x >= 100 * pw / previewfirst::kWidth - 2 && x <= 120 * pw / previewfirst::kWidth + 2;
            (inside ? changedInside : changedOutside) += differs ? 1 : 0;
        }
    }
    EXPECT_GT(changedInside, 0);
    EXPECT_EQ(changedOutside, 0);
}

std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A save right after a slider drag writes the strength the slider ended at,
// as a save of an engine that was never dragged does.
TEST(InteractivePreview, SaveAfterASliderDragWritesTheNewStrength) {
    testsupport::TempDir dir;
    const std::filesystem::path photo = dir.path() / "photo.png";
    renderfixtures::WritePhotoFile(photo, previewfirst::kWidth, 40, false);
    const auto save = [&](const std::vector<float>& drag, const std::string& name) {
        FakeSynaptor fake;
        PhotoCreator engine(true);
        fake.Attach(engine);
        engine.scaleFactor = 100;
        EXPECT_TRUE(engine.LoadImage(Utf8ToWide(photo.string())));
        EXPECT_LT(engine.preview.width, previewfirst::kWidth);
        EXPECT_TRUE(engine.Render(true, nullptr, true));
        for (const float s : drag) {
            WriteParameter(engine.alpha1Target, s);
            engine.parametersChanged = true;
            engine.RerunIfChanged();
        }
        const std::filesystem::path target = dir.path() / name;
        engine.SaveImage(Utf8ToWide(target.string()), false, 1, nullptr);
        return FileBytes(target);
    };
    const auto dragged = save({1.4f, 0.9f, 0.3f}, "dragged.png");
    const auto direct = save({0.3f}, "direct.png");
    const auto atOne = save({}, "one.png");
    ASSERT_FALSE(dragged.empty());
    EXPECT_EQ(dragged, direct);
    EXPECT_NE(dragged, atOne);
}

// The processing thread draws the first preview (and makes the sums) while
// the interface thread asks for the full-size result and notes mask edits.
TEST(InteractivePreview, FirstPassOnTheProcessingThreadWithReadersAround) {
    Rig rig(4, false);
    PhotoCreator& e = rig.engine;
    e.StartProcessing(true);
    for (int i = 0; i < 50; ++i) {
        e.EnsureResult();
        e.NoteMaskEdit({0, 0, 10, 10});
        std::this_thread::yield();
    }
    e.JoinProcessing();
    e.parametersChanged = true;
    e.RerunIfChanged();
    EXPECT_LE(previewfirst::MaxDifference(renderfixtures::Pixels(e.preview), rig.OldPreview(1.0f, false)),
              1.0f / 255.0f);
}

}  // namespace
