// The command-line batch keeps no full-size result, output image or display
// copy: it blends the rows while it builds the output bitmap, over storage
// an earlier photograph's bitmap used. What it writes must be, byte for
// byte, what the interface's save writes from the same photograph.
#include <gtest/gtest.h>

#include "PhotoCreator.h"
#include "imageio/OutputBitmapStore.h"
#include "render/FakeSynaptor.h"
#include "render/RenderFixtures.h"
#include "support/TestSupport.h"

namespace {

struct Case {
    const char* photo;       // 16-bit photographs make 16-bit TIFF outputs
    const char* extension;
    float strength;
    bool layer;
    bool masked = false;  // the result mask as alpha, with its ring
};

const Case kCases[] = {
    {"photo.png", ".jpg", 1.0f, false},  {"photo.png", ".png", 1.7f, false},  {"photo.png", ".png", 0.6f, true},
    {"photo.png", ".tif", 2.0f, false},  {"photo.png", ".bmp", 1.3f, false},  {"photo16.tif", ".tif", 1.5f, false},
    {"photo16.tif", ".tif", 1.0f, true}, {"photo16.tif", ".jpg", 0.0f, false},
    // The fake's eye mask, binarised, is diagonal stripes: a ring on every edge.
    {"photo.png", ".png", 1.0f, false, true},   {"photo.png", ".tif", 0.6f, false, true},
    {"photo16.tif", ".tif", 1.5f, false, true},
};

TEST(BatchSave, RowByRowWritesWhatTheFullSizeResultWrites) {
    testsupport::TempDir dir;
    // Sizes that leave partial bands of rows and uneven slices.
    renderfixtures::WritePhotoFile(dir / "photo.png", 67, 53, false);
    renderfixtures::WritePhotoFile(dir / "photo16.tif", 45, 31, true);
    // As the command-line batch keeps it: each case's bitmap is made over
    // storage an earlier case wrote through, in another layout.
    OutputBitmapStore store;
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.photo) + " -> " + c.extension + " strength " + std::to_string(c.strength) +
                     (c.layer ? " layer" : "") + (c.masked ? " masked" : ""));
        std::vector<std::unique_ptr<FakeSynaptor>> fakes;
        const auto make = [&]() -> std::unique_ptr<PhotoEngine> {
            fakes.push_back(std::make_unique<FakeSynaptor>());
            auto engine = std::make_unique<PhotoCreator>(true);
            fakes.back()->Attach(*engine);
            engine->scaleFactor = 100;
            return engine;
        };
        const auto noOutputDisplay = [](PhotoEngine& e) { return static_cast<PhotoCreator&>(e).outputDisplay.Empty(); };
        const auto saved = renderfixtures::SaveAsBatchAndAsInterface(make, dir / c.photo, dir.path(), c.extension,
                                                                     c.strength, c.layer, noOutputDisplay, c.masked,
                                                                     &store);
        ASSERT_FALSE(saved.batch.empty());
        EXPECT_TRUE(saved.batch == saved.interface);
        EXPECT_TRUE(saved.batchKeptNoFullSizeCopies);
        EXPECT_TRUE(saved.storageHeldUntilWritten);
    }
}

}  // namespace
