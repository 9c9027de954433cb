/*
 * Builds repeatable test photographs in memory and on disk, computes the blend expected of them,
 * and saves one photograph by two routes so that the files can be compared byte for byte. Pixel
 * values come from the coordinates alone, so every run sees the same picture. The saving helper
 * uses a new engine for each route, batch first, and also records which buffers were held after
 * loading, saving and writing.
 */
#include "render/RenderFixtures.h"

#include <FreeImage.h>

#include <fstream>
#include <iterator>

#include "base/Text.h"
#include "engine/BatchLane.h"
#include "imageio/OutputBitmapStore.h"

namespace renderfixtures {

// Fills only the source image; a caller that needs the preview must still call SetImage. The
// unequal periods 97, 89 and 83 keep the channels from repeating together.
void LoadPhoto(PhotoEngine& engine, int width, int height, bool overshoot) {
    FloatImage& image = engine.imageHandler.sourceImage;
    image.Allocate(width, height, 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float* p = image.data() + (static_cast<int64_t>(y) * width + x) * 3;
            p[0] = static_cast<float>(x % 97) / 97.0f;
            p[1] = static_cast<float>(y % 89) / 89.0f;
            // Overshoot lifts every fifth column past 1: at x 80, y 2 blue is 82/83 + 0.4, about
            // 1.39.
            p[2] = static_cast<float>((x + y) % 83) / 83.0f + (overshoot && x % 5 == 0 ? 0.4f : 0.0f);
        }
    }
}

// The reference the engine's result is compared with exactly, so even the order of the operations
// matters. Strength may exceed 1: with a full mask and strength 2, base 0.5 and overlay 0.7 give
// -0.5 + 1.4 = 0.9. The mask must hold n bytes.
std::vector<float> PlainBlend(const float* overlay, int oc, const float* base, const uint8_t* mask, float strength,
                              int64_t n) {
    // NaN fails the first comparison and becomes 0.
    auto clamp01 = [](float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };
    std::vector<float> out(static_cast<std::size_t>(n) * 3);
    for (int64_t p = 0; p < n; ++p) {
        float a = static_cast<float>(mask[p]) / 255.0f * strength;
        if (oc == 4) a *= overlay[p * 4 + 3];
        for (int k = 0; k < 3; ++k) out[p * 3 + k] = clamp01((1.0f - a) * base[p * 3 + k] + a * overlay[p * oc + k]);
    }
    return out;
}

std::vector<float> Pixels(const FloatImage& image) {
    return std::vector<float>(image.data(), image.data() + image.pixelCount() * image.channels);
}

void WritePhotoFile(const std::filesystem::path& path, int width, int height, bool sixteenBits) {
    FIBITMAP* dib = sixteenBits ? FreeImage_AllocateT(FIT_RGB16, width, height) : FreeImage_Allocate(width, height, 24);
    for (int y = 0; y < height; ++y) {
        // FreeImage stores the bottom row first, so the row is flipped to put y 0 at the top.
        BYTE* line = FreeImage_GetScanLine(dib, height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const unsigned v[3] = {static_cast<unsigned>(x * 7 + y * 3) % 256, static_cast<unsigned>(x * y + 11) % 256,
                                   static_cast<unsigned>(x * 13 + y * 17) % 256};
            if (sixteenBits) {
                auto* p = reinterpret_cast<FIRGB16*>(line) + x;
                // 257 spreads 0..255 over 0..65535. Adding y or x gives values that eight bits
                // could not carry; sums past 65535 wrap around.
                p->red = static_cast<WORD>(v[0] * 257 + y);
                p->green = static_cast<WORD>(v[1] * 257 + x);
                p->blue = static_cast<WORD>(v[2] * 257);
            } else {
                // The byte order of the channels depends on the platform, hence FreeImage's own
                // indices.
                line[3 * x + FI_RGBA_RED] = static_cast<BYTE>(v[0]);
                line[3 * x + FI_RGBA_GREEN] = static_cast<BYTE>(v[1]);
                line[3 * x + FI_RGBA_BLUE] = static_cast<BYTE>(v[2]);
            }
        }
    }
    FreeImage_Save(FreeImage_GetFIFFromFilename(path.c_str()), dib, path.c_str(), 0);
    FreeImage_Unload(dib);
}

namespace {

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

SavedTwice SaveAsBatchAndAsInterface(const EngineFactory& make, const std::filesystem::path& photo,
                                     const std::filesystem::path& folder, const std::string& extension, float strength,
                                     bool layer, const std::function<bool(PhotoEngine&)>& editionCopiesEmpty,
                                     bool masked, OutputBitmapStore* store) {
    SavedTwice saved;
    for (const bool batch : {true, false}) {
        const std::unique_ptr<PhotoEngine> engine = make();
        // Set before loading, because the check after LoadImage expects that no full-size copies
        // were made.
        engine->batchWithoutDisplay = batch;
        if (!engine->LoadImage(Utf8ToWide(photo.string()))) return saved;
        if (batch) {
            saved.batchKeptNoFullSizeCopies =
                engine->result.Empty() && engine->preview.Empty() && engine->displaySource.Empty() &&
                !engine->mask && editionCopiesEmpty(*engine);
        }
        engine->SetAlpha1(strength);
        engine->layer = layer;
        const std::filesystem::path target = folder / ((batch ? "batch" : "interface") + extension);
        if (batch && store != nullptr) {
            // As the command-line batch saves and then writes on another thread.
            DetachedWrite file;
            if (!SaveToDetachedWrite(*engine, Utf8ToWide(target.string()), masked, file, store)) return saved;
            // The store must be empty on entry: after the save the pixels belong to the pending
            // file, and the store may hold nothing until they are written.
            const bool heldBySave = !file.pixels.Empty() && store->KeptBytes() == 0;
            std::string why;
            if (!WriteDetached(file, &why)) return saved;
            saved.storageHeldUntilWritten = heldBySave && file.pixels.Empty() && store->KeptBytes() > 0;
        } else {
            engine->SaveImage(Utf8ToWide(target.string()), masked, 1, nullptr);
        }
        (batch ? saved.batch : saved.interface) = FileBytes(target);
        if (batch) {
            // Combined with the finding after loading, so copies made at either point clear the
            // flag.
            saved.batchKeptNoFullSizeCopies = saved.batchKeptNoFullSizeCopies && engine->result.Empty() &&
                                              engine->imageHandler.outputImage.Empty() && editionCopiesEmpty(*engine);
        }
    }
    return saved;
}

}  // namespace renderfixtures
