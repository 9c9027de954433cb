// Image textures made from float pixels on any thread. The texture object
// keeps its own copy of the pixels until the interface thread uploads it; a
// replaced texture is handed to the release queue, so a frame that still
// draws it finishes first.
#include <atomic>
#include <new>
#include <vector>

#include "engine/PhotoEngine.h"
#include "kernels/Half.h"
#include "kernels/TenSlices.h"

void PhotoEngine::CreateTexture(const float* rgba, platform::Texture** slot, int width, int height) {
    if (device == nullptr || slot == nullptr) return;  // no window: nothing to show it on
    std::atomic_ref<platform::Texture*> view(*slot);
    platform::Texture* previous = view.load();
    platform::Texture* made = rgba != nullptr ? platform::Texture::Create(width, height, rgba) : nullptr;
    // On failure the slot is emptied rather than left pointing at a texture
    // that is about to be released.
    view.store(made);
    if (made == nullptr) AddError("Load Texture Error", "Failed to create texture");
    releaseQueue.Push(previous);
}

void PhotoEngine::UpdateImageTexture(const FloatImage& image, kernels::PixelRect rect, platform::Texture** slot) {
    if (device == nullptr || slot == nullptr || image.Empty() || image.channels != 4) return;
    platform::Texture* current = std::atomic_ref<platform::Texture*>(*slot).load();
    const bool whole = rect.x0 <= 0 && rect.y0 <= 0 && rect.x1 >= image.width && rect.y1 >= image.height;
    if (current == nullptr || whole || current->width() != image.width || current->height() != image.height ||
        current->format() != platform::Texture::Format::Rgba32F) {
        CreateImageTexture(image, slot);
        return;
    }
    // A stroke's few pixels: the texture the window draws takes them in place.
    if (rect.Empty()) return;
    current->UpdateRect(rect.x0, rect.y0, rect.x1 - rect.x0, rect.y1 - rect.y0,
                        image.data() + (int64_t{rect.y0} * image.width + rect.x0) * 4, int64_t{image.width} * 4);
}

void PhotoEngine::CreateImageTexture(const FloatImage& image, platform::Texture** slot) {
    if (image.Empty() || image.channels != 4) return;  // only RGBA pixels make a texture
    CreateTexture(image.data(), slot, image.width, image.height);
}

void PhotoEngine::CreateDisplayTexture(const FloatImage& image, platform::Texture** slot) {
    if (device == nullptr || slot == nullptr || image.Empty() || image.channels != 4) return;
    platform::Texture* made = nullptr;
    try {
        std::vector<uint8_t> bytes(image.pixelCount() * 4);
        const float* source = image.data();
        kernels::RunInTenSlices(static_cast<int64_t>(bytes.size()), [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) bytes[static_cast<std::size_t>(i)] = kernels::UnitToByte(source[i]);
        });
        made = platform::Texture::CreateFromBytes(image.width, image.height, platform::Texture::Format::Rgba8,
                                                  std::move(bytes));
    } catch (const std::bad_alloc&) {
        made = nullptr;
    }
    std::atomic_ref<platform::Texture*> view(*slot);
    platform::Texture* previous = view.load();
    view.store(made);
    if (made == nullptr) AddError("Load Texture Error", "Failed to create texture");
    releaseQueue.Push(previous);
}
