/*
 * Keeps one process-wide list of textures with something left to upload, under a mutex that also
 * covers their waiting pixels, rectangles and loading state. Creation and rectangle updates put a
 * texture in; the upload functions hand it to a callback under the lock and drop it once
 * WaitingLocked is false. A large texture can instead go through TakeForLoading, FreeLoadedPixels
 * and FinishLoading, in that order, staying listed meanwhile. The list holds bare pointers without
 * references, so the destructor takes the texture out.
 */
#include "platform/Texture.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

namespace platform {
namespace {
// Atomic because the destructor reads it without the lock; while it is null, handles are not
// passed to anyone.
std::atomic<Texture::DeleteHandleFn> deleteHandleFn{nullptr};

std::mutex& PendingMutex() {
    static std::mutex m;
    return m;
}
// Touch the list only with PendingMutex held; the reference itself gives no protection.
std::vector<Texture*>& Pending() {
    static std::vector<Texture*> v;
    return v;
}
}  // namespace

void Texture::SetDeleteHandleFn(DeleteHandleFn fn) { deleteHandleFn.store(fn); }

int Texture::BytesPerPixel(Format format) {
    switch (format) {
        case Format::Rgba32F: return 16;
        case Format::Rgba16F: return 8;
        case Format::Rgba8:
        case Format::Rg16F: return 4;
        case Format::R8: return 1;
    }
    return 0;
}

void Texture::QueueLocked() { Pending().push_back(this); }

Texture* Texture::CreateFromBytes(int width, int height, Format format, std::vector<uint8_t>&& pixels) {
    if (width <= 0 || height <= 0 || format == Format::Rgba32F) return nullptr;
    // The factors are widened before multiplying, so large sizes do not overflow int. A 3 x 2
    // Rgba16F texture needs exactly 3 * 2 * 8 = 48 bytes.
    if (pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                             static_cast<std::size_t>(BytesPerPixel(format)))
        return nullptr;
    Texture* t = new (std::nothrow) Texture(width, height, format);
    if (t == nullptr) return nullptr;
    try {
        // The guard lives inside the try block, so it is unlocked before the catch runs; the
        // delete there enters the destructor, which takes this same mutex.
        std::lock_guard lock(PendingMutex());
        t->bytes_ = std::move(pixels);
        t->QueueLocked();
    } catch (const std::bad_alloc&) {
        delete t;
        return nullptr;
    }
    return t;
}

Texture* Texture::CreateZeroed(int width, int height, Format format) {
    if (width <= 0 || height <= 0 || format == Format::Rgba32F) return nullptr;
    Texture* t = new (std::nothrow) Texture(width, height, format);
    if (t == nullptr) return nullptr;
    try {
        std::lock_guard lock(PendingMutex());
        // With both buffers empty, this flag alone makes WaitingLocked keep the texture listed.
        t->zeroed_ = true;
        t->QueueLocked();
    } catch (const std::bad_alloc&) {
        delete t;
        return nullptr;
    }
    return t;
}

Texture* Texture::Create(int width, int height, const float* rgba) {
    if (width <= 0 || height <= 0) return nullptr;
    Texture* t = new (std::nothrow) Texture(width, height, Format::Rgba32F);
    if (t == nullptr) return nullptr;
    try {
        // Counts floats, four per pixel: 100 x 50 gives 20000. The copy runs before the lock is
        // taken, as no other thread knows the texture yet.
        const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        if (rgba != nullptr) {
            t->pixels_.assign(rgba, rgba + n);
        } else {
            t->pixels_.assign(n, 0.0f);
        }
        std::lock_guard lock(PendingMutex());
        Pending().push_back(t);
    } catch (const std::bad_alloc&) {
        delete t;
        return nullptr;
    }
    return t;
}

void Texture::UpdateRectBytes(int x, int y, int w, int h, const uint8_t* source, int64_t rowStride) {
    // Subtracting from the size avoids overflow in x + w. With width 10 and w 4, x may be at most
    // 6; a w above the width makes the bound negative and is refused.
    if (source == nullptr || format_ == Format::Rgba32F || x < 0 || y < 0 || w <= 0 || h <= 0 || x > width_ - w ||
        y > height_ - h)
        return;
    const std::size_t pixelBytes = static_cast<std::size_t>(BytesPerPixel(format_));
    const std::size_t rowBytes = static_cast<std::size_t>(w) * pixelBytes;
    std::lock_guard lock(PendingMutex());
    auto& pending = Pending();
    const bool queued = std::find(pending.begin(), pending.end(), this) != pending.end();
    // Writing in place needs a full buffer that the loader is not reading. Zeroed, loading and
    // already uploaded textures take the rectangle path below.
    if (queued && !bytes_.empty() && !loading_) {
        // Rows already sent in bands go again from the rectangle's top.
        uploadedRows_ = std::min(uploadedRows_, y);
        for (int r = 0; r < h; ++r) {
            // Example: width 10, x 2, y 3, r 1 and 4 bytes per pixel start at byte (4 * 10 + 2) *
            // 4 = 168.
            std::copy(source + r * rowStride, source + r * rowStride + static_cast<std::ptrdiff_t>(rowBytes),
                      bytes_.begin() + static_cast<std::ptrdiff_t>(
                                           (static_cast<std::size_t>(y + r) * static_cast<std::size_t>(width_) +
                                            static_cast<std::size_t>(x)) * pixelBytes));
        }
        return;
    }
    try {
        PendingRect rect{x, y, w, h, {}, {}};
        rect.bytes.resize(rowBytes * static_cast<std::size_t>(h));
        for (int r = 0; r < h; ++r) {
            std::copy(source + r * rowStride, source + r * rowStride + static_cast<std::ptrdiff_t>(rowBytes),
                      rect.bytes.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r) * rowBytes));
        }
        rects_.push_back(std::move(rect));
        // A texture that had left the list goes back in, otherwise no upload pass would see the
        // rectangle; one already listed must not be entered twice.
        if (!queued) pending.push_back(this);
    } catch (const std::bad_alloc&) {
        // Without memory for the rectangle the texture keeps its old pixels there.
    }
}

void Texture::UpdateRect(int x, int y, int w, int h, const float* rgba, int64_t rowStride) {
    if (rgba == nullptr || format_ != Format::Rgba32F || x < 0 || y < 0 || w <= 0 || h <= 0 || x > width_ - w || y > height_ - h) return;
    std::lock_guard lock(PendingMutex());
    auto& pending = Pending();
    const bool queued = std::find(pending.begin(), pending.end(), this) != pending.end();
    const std::size_t rowFloats = static_cast<std::size_t>(w) * 4;
    if (queued && !pixels_.empty() && !loading_) {
        // Not uploaded yet: the rectangle goes into the waiting pixels (and
        // rows already sent in bands go again from its top).
        uploadedRows_ = std::min(uploadedRows_, y);
        for (int r = 0; r < h; ++r) {
            // Both offsets count floats, not bytes: the source moves by rowStride, the target by
            // four floats per pixel.
            std::copy(rgba + r * rowStride, rgba + r * rowStride + rowFloats,
                      pixels_.begin() + (static_cast<std::ptrdiff_t>(y + r) * width_ + x) * 4);
        }
        return;
    }
    try {
        PendingRect rect{x, y, w, h, {}, {}};
        rect.pixels.resize(rowFloats * static_cast<std::size_t>(h));
        for (int r = 0; r < h; ++r) {
            std::copy(rgba + r * rowStride, rgba + r * rowStride + rowFloats, rect.pixels.begin() + r * rowFloats);
        }
        rects_.push_back(std::move(rect));
        if (!queued) pending.push_back(this);
    } catch (const std::bad_alloc&) {
        // Without memory for the rectangle the texture keeps its old pixels there.
    }
}

// The callback runs with the mutex held, and the mutex is not recursive: it must not call
// Uploading, PendingCount or UpdateRect, nor release a last reference. Survivors are packed to the
// front in order; if only the second of three still waits, it moves to slot 0 and the list shrinks
// to one.
void Texture::ForEachPending(const UploadFn& upload) {
    std::lock_guard lock(PendingMutex());
    auto& pending = Pending();
    std::size_t kept = 0;
    for (Texture* t : pending) {
        upload(*t);
        if (t->WaitingLocked()) pending[kept++] = t;
    }
    pending.resize(kept);
}

void Texture::UploadIfPending(Texture* t, const UploadFn& upload) {
    std::lock_guard lock(PendingMutex());
    auto& pending = Pending();
    // Only pointers are compared, so t is not dereferenced unless it is listed.
    const auto it = std::find(pending.begin(), pending.end(), t);
    if (it == pending.end()) return;
    upload(*t);
    if (!t->WaitingLocked()) pending.erase(std::find(pending.begin(), pending.end(), t));
}

bool Texture::WaitingLocked() const {
    // Rectangles do not count: a texture with a handle, queued just for them, leaves after one
    // upload call. One without a handle or anything left to send was refused and leaves too.
    return handle() == 0 && (loading_ || partial_ != 0 || zeroed_ || !pixels_.empty() || !bytes_.empty());
}

void Texture::DropPendingPixels() {
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<float>().swap(pixels_);
    std::vector<uint8_t>().swap(bytes_);
    zeroed_ = false;
}

Texture* Texture::TakeForLoading(int64_t minBytes) {
    std::lock_guard lock(PendingMutex());
    for (Texture* t : Pending()) {
        const int64_t bytes = int64_t{t->width_} * t->height_ * BytesPerPixel(t->format_);
        // The size must exceed minBytes, not equal it. Textures with a handle or a band upload
        // under way are passed over.
        if (bytes <= minBytes || t->loading_ || t->handle() != 0 || t->partial_ != 0) continue;
        if (t->pixels_.empty() && t->bytes_.empty() && !t->zeroed_) continue;
        // Set under the lock, so a second call cannot take the same texture.
        t->loading_ = true;
        t->AddRef();
        return t;
    }
    return nullptr;
}

void Texture::FreeLoadedPixels() {
    std::vector<float> pixels;
    std::vector<uint8_t> bytes;
    {
        std::lock_guard lock(PendingMutex());
        // Without a loading in progress the pixels still belong to the normal upload and stay.
        if (!loading_) return;
        pixels.swap(pixels_);
        bytes.swap(bytes_);
        zeroed_ = false;
    }
    // Freed here, out of the lock: unmapping a photograph-sized buffer is
    // not a frame's work.
}

void Texture::FinishLoading(uint32_t handle) {
    std::lock_guard lock(PendingMutex());
    // The texture is not unlisted here; the next upload pass still visits it, which is when
    // rectangles that arrived during loading can be sent.
    loading_ = false;
    DropPendingPixels();
    if (handle != 0) setHandle(handle);
}

bool Texture::Uploading() {
    std::lock_guard lock(PendingMutex());
    return WaitingLocked();
}

std::size_t Texture::PendingCount() {
    std::lock_guard lock(PendingMutex());
    return Pending().size();
}

void Texture::Release() {
    // fetch_sub returns the old count, so 1 means this was the last reference; acq_rel makes other
    // threads' earlier writes visible before the delete.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

Texture::~Texture() {
    {
        std::lock_guard lock(PendingMutex());
        auto& pending = Pending();
        pending.erase(std::remove(pending.begin(), pending.end(), this), pending.end());
    }
    // Runs after the lock is released, and covers a half-filled GPU object as well as a finished
    // one.
    for (const uint32_t h : {handle(), partial_}) {
        if (h == 0) continue;
        if (DeleteHandleFn fn = deleteHandleFn.load()) fn(h, width_, height_, format_);
    }
}

}  // namespace platform
