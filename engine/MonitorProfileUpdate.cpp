// PhotoEngine::UpdateMonitorProfile (base): after the window moved to another
// monitor, rebuild the display transforms and, when the monitor profile
// changed, the display copy of the photograph and the unprocessed view.
#include <cstring>
#include <mutex>

#include "engine/PhotoEngine.h"
#include "imageio/ColourTransform.h"
#include "platform/MonitorProfile.h"

namespace {

bool HasPixels(const FloatImage& image) {
    return !image.Empty() && image.width > 0 && image.height > 0 && image.channels > 0;
}

}  // namespace

void PhotoEngine::UpdateMonitorProfile() {
    // The cached profile belongs to the monitor the window was on.
    platform::RefreshMonitorProfile(window);
    {
        // A render pass on the processing thread uses the transforms under
        // this lock; they must not be replaced under its feet.
        std::lock_guard<std::mutex> lock(displayMutex);
        imageHandler.LoadProfiles(imageHandler.iccProfile, imageHandler.iccProfileSize, window, errorLog);
    }
    if (!imageHandler.monitorProfileChanged) return;

    const FloatImage& source = imageHandler.sourceImage;
    if (!HasPixels(source) || source.channels != 3) return;
    bool outOfMemory = false;
    {
        // The render pass reads and rewrites the display copies under this lock.
        std::lock_guard<std::mutex> lock(displayMutex);
        if (!HasPixels(displaySource) || displaySource.width != source.width || displaySource.height != source.height ||
            displaySource.channels != 3) {
            if (displaySource.Allocate(source.width, source.height, 3)) {
                std::memcpy(displaySource.data(), source.data(), 3 * (source.pixelCount() + 1) * sizeof(float));
            } else {
                outOfMemory = true;
            }
        }
        if (!outOfMemory) {
            previewState.ForgetSums();
            TransformRgbParallel(source, displaySource, imageHandler.rgbTransform);
            // The preview is no larger than the photograph; without one there is nothing shown yet.
            if (HasPixels(preview) && preview.channels == 4 && preview.width <= displaySource.width &&
                preview.height <= displaySource.height) {
                FloatImage::DownscaleToRgba(displaySource, preview);
                CreateTexture(preview.data(), &originalTexture, previewWidth, previewHeight);
            }
        }
    }
    if (outOfMemory) AddError("Monitor Profile Error", "Not enough RAM to process the image!");
}
