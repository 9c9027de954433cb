// A rectangle of new pixels for a texture: into the pixels still waiting for
// the upload, or queued for the next upload over the GPU's copy.
#include <gtest/gtest.h>

#include <cstdint>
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

// A texture the loader thread has taken: taken once, its pending pixels
// left alone while it loads (a rectangle written meanwhile waits as a
// rectangle for after its handle), drawable only once it is finished.
TEST(TextureRect, ALoadingTextureKeepsRectanglesWrittenMeanwhileForAfterItsHandle) {
    struct Case {
        const char* name;
        bool zeroed;     // made zeroed, without pixels
        uint32_t handle;  // what the loader hands back (0: refused)
    };
    const Case cases[] = {{"bytes, loaded", false, 9}, {"zeroed, loaded", true, 9}, {"bytes, refused", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Texture::PendingRect> leftOver;
        FakeUploadAll(&leftOver);
        Texture* t = c.zeroed ? Texture::CreateZeroed(4, 3, Texture::Format::Rgba8)
                              : Texture::CreateFromBytes(4, 3, Texture::Format::Rgba8, std::vector<uint8_t>(48, 50));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->pendingZeros(), c.zeroed);
        EXPECT_TRUE(t->Uploading());
        // Only textures larger than the loader's threshold, and each once.
        EXPECT_EQ(Texture::TakeForLoading(48), nullptr);
        ASSERT_EQ(Texture::TakeForLoading(47), t);
        EXPECT_EQ(Texture::TakeForLoading(0), nullptr);

        const std::vector<uint8_t> white(2 * 2 * 4, 255);
        t->UpdateRectBytes(1, 1, 2, 2, white.data(), 2 * 4);
        ASSERT_EQ(t->pendingRects().size(), 1u);
        if (!c.zeroed) {
            EXPECT_EQ(t->pendingBytes()[(1 * 4 + 1) * 4], 50) << "the loader's pixels were written under it";
        }
        EXPECT_TRUE(t->Uploading());
        EXPECT_EQ(t->handle(), 0u);

        // Its pixels sent, the loader frees them; it still waits for its handle.
        t->FreeLoadedPixels();
        EXPECT_TRUE(t->pendingBytes().empty());
        EXPECT_FALSE(t->pendingZeros());
        EXPECT_TRUE(t->Uploading());
        EXPECT_EQ(t->pendingRects().size(), 1u);

        t->FinishLoading(c.handle);
        EXPECT_EQ(t->handle(), c.handle);
        EXPECT_TRUE(t->pendingBytes().empty());
        EXPECT_FALSE(t->pendingZeros());
        EXPECT_FALSE(t->Uploading());
        t->Release();  // the loader's reference
        t->Release();
    }
}

}  // namespace
