// A rectangle of new pixels for a texture: into the pixels still waiting for
// the upload, or queued for the next upload over the GPU's copy.
#include <gtest/gtest.h>

#include <vector>

#include "platform/Texture.h"

namespace {

using platform::Texture;

std::vector<float> Grey(int w, int h, float v) { return std::vector<float>(static_cast<std::size_t>(w) * h * 4, v); }

// What the renderer does with a pending texture: it takes the whole pixels
// or the rectangles, and gives the texture a handle.
void FakeUploadAll(std::vector<Texture::PendingRect>* uploadedRects) {
    Texture::ForEachPending([&](Texture& t) {
        if (!t.pendingPixels().empty()) {
            t.setHandle(7);
            std::vector<float>().swap(t.pendingPixels());
        }
        for (auto& r : t.pendingRects()) uploadedRects->push_back(r);
        t.pendingRects().clear();
    });
}

TEST(TextureRect, GoesIntoWaitingPixelsOrIsQueuedForTheNextUpload) {
    std::vector<Texture::PendingRect> uploaded;
    FakeUploadAll(&uploaded);  // whatever other tests left
    uploaded.clear();
    const std::vector<float> base = Grey(4, 3, 0.5f);
    Texture* t = Texture::Create(4, 3, base.data());
    ASSERT_NE(t, nullptr);

    // Before the upload: written into the waiting pixels, nothing queued.
    const std::vector<float> rect = Grey(2, 2, 1.0f);
    t->UpdateRect(1, 1, 2, 2, rect.data(), 2 * 4);
    EXPECT_TRUE(t->pendingRects().empty());
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            const bool inside = x >= 1 && x < 3 && y >= 1;
            EXPECT_EQ(t->pendingPixels()[(y * 4 + x) * 4], inside ? 1.0f : 0.5f) << x << "," << y;
        }
    }
    FakeUploadAll(&uploaded);
    EXPECT_TRUE(uploaded.empty());
    EXPECT_EQ(Texture::PendingCount(), 0u);

    // After it: the rectangle's own pixels, read with the source's row
    // stride, wait for the next upload.
    std::vector<float> source(6 * 2 * 4);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<float>(i);
    t->UpdateRect(2, 0, 2, 2, source.data() + 4, 6 * 4);
    EXPECT_EQ(Texture::PendingCount(), 1u);
    FakeUploadAll(&uploaded);
    ASSERT_EQ(uploaded.size(), 1u);
    EXPECT_EQ(uploaded[0].x, 2);
    EXPECT_EQ(uploaded[0].w, 2);
    ASSERT_EQ(uploaded[0].pixels.size(), 16u);
    EXPECT_EQ(uploaded[0].pixels[0], 4.0f);
    EXPECT_EQ(uploaded[0].pixels[8], 28.0f);  // second row: one stride on

    // Rectangles reaching outside the texture are ignored.
    for (const auto& r : {std::vector<int>{3, 0, 2, 1}, {0, 2, 1, 2}, {-1, 0, 1, 1}, {0, 0, 0, 1}}) {
        t->UpdateRect(r[0], r[1], r[2], r[3], source.data(), 6 * 4);
    }
    EXPECT_EQ(Texture::PendingCount(), 0u);
    t->Release();
}

}  // namespace
