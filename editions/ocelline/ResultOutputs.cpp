// The Ocelline outputs for a host that drives the engine: the result with
// the network's eye mask as alpha, the eye mask alone, and the engine's
// description naming both.
#include <new>

#include <nlohmann/json.hpp>

#include "PhotoCreator.h"
#include "base/Text.h"
#include "kernels/ResultMask.h"

namespace {

bool HasPixels(const FloatImage& image) {
    return !image.Empty() && image.width > 0 && image.height > 0 && image.channels > 0;
}

}  // namespace

bool PhotoCreator::GetResultWithMask(FloatImage& out, bool firstChannelOne) {
    const FloatImage& photo = imageHandler.sourceImage;
    const SynaptorImage& network = networkOutput;
    if (!HasPixels(result) || network.data == nullptr || !EnsureResult()) return false;
    // Every buffer is read over the photograph's size; one of another size
    // or layout would be read past its end.
    const int64_t w = photo.width, h = photo.height;
    if (w <= 0 || h <= 0 || result.width != w || result.height != h || result.channels < 3 || network.width != w ||
        network.height != h || network.channels != 4 || out.Empty() || out.channels != 4 ||
        static_cast<int64_t>(out.capacity()) < 4 * w * h)
        return false;
    kernels::FillResultWithMask(result.data(), result.channels, network.data + 3, 4, out.data(), w * h,
                                firstChannelOne);
    kernels::MarkMaskRing(out.data(), w, h);
    return true;
}

bool PhotoCreator::SetResultMaskAlpha(int64_t first, int64_t count, float* rgba) {
    if (outputPatched) {
        kernels::SetPatchedMaskAlpha(networkPatches, imageHandler.sourceImage.width, rgba, first, first + count);
        return true;
    }
    const SynaptorImage& network = networkOutput;
    if (network.data == nullptr || network.channels != 4) return false;
    kernels::SetMaskAlpha(rgba, network.data + first * 4 + 3, 4, count);
    return true;
}

FloatImage PhotoCreator::GetMask(const std::string& channelName, bool firstChannelOne) {
    const SynaptorImage& network = networkOutput;
    if (network.data == nullptr || network.width <= 0 || network.height <= 0 || network.channels <= 0 ||
        channelName != "eyes")
        return {};
    const FloatImage& photo = imageHandler.sourceImage;
    FloatImage mask;
    FloatImage withMask;
    if (!mask.Allocate(photo.width, photo.height, 1) || !withMask.Allocate(photo.width, photo.height, 4)) {
        AddError("Get Mask Error", "Failure to allocate image data. Please check that you have enough RAM available");
        return {};
    }
    if (!GetResultWithMask(withMask, firstChannelOne)) return {};
    const std::size_t pixels = photo.pixelCount();
    const float* in = withMask.data();
    float* m = mask.data();
    for (std::size_t p = 0; p < pixels; ++p) m[p] = in[4 * p + 3];
    return mask;
}

std::string PhotoCreator::GetEngineInfoJson() {
    nlohmann::json j = nlohmann::json::object();
    j["name"] = productName;
    j["registryFolder"] = WideToUtf8(registryFolder);
    j["renderOutputChannels"] = nlohmann::json::array({"image", "eyes"});
    // Text that is not UTF-8 is replaced rather than thrown out of the engine.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
