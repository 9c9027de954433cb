// Photographs and engines for the render-path tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/PhotoEngine.h"
#include "kernels/FloatImage.h"

namespace renderfixtures {

// Gives the engine's image handler a w x h photograph with smooth gradients
// (values stay inside 0..1 unless `overshoot` adds some beyond 1).
void LoadPhoto(PhotoEngine& engine, int width, int height, bool overshoot = false);

// The weights and pixels of a plain single-threaded blend, for comparison.
std::vector<float> PlainBlend(const float* overlay, int overlayChannels, const float* base, const uint8_t* mask,
                              float strength, int64_t pixels);

// A copy of the 3-channel image's pixels (without the spare pixel).
std::vector<float> Pixels(const FloatImage& image);

// Writes a w x h photograph whose every pixel differs from its neighbours:
// 8 bits per channel, or 16 (which makes the TIFF output 16 bits too).
void WritePhotoFile(const std::filesystem::path& path, int width, int height, bool sixteenBits);

// One photograph saved twice by engines of the same kind, with the same
// strength and layer flag: as the command-line batch saves (no full-size
// result; rows blended while the bitmap is built) and as the interface
// saves (full-size result and output image). The bytes of both files, and
// whether the batch engine made no painted mask, result, preview or display copies
// (editionCopiesEmpty tells about the edition's own).
struct SavedTwice {
    std::vector<uint8_t> batch;
    std::vector<uint8_t> interface;
    bool batchKeptNoFullSizeCopies = false;
    // With a store: the batch's bitmap storage stayed with its file until
    // the file was written, and went back to the store then.
    bool storageHeldUntilWritten = false;
};
using EngineFactory = std::function<std::unique_ptr<PhotoEngine>()>;
SavedTwice SaveAsBatchAndAsInterface(const EngineFactory& make, const std::filesystem::path& photo,
                                     const std::filesystem::path& folder, const std::string& extension, float strength,
                                     bool layer, const std::function<bool(PhotoEngine&)>& editionCopiesEmpty,
                                     bool masked = false, OutputBitmapStore* store = nullptr);

}  // namespace renderfixtures
