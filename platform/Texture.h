// A reference-counted texture: float RGBA (icons, thumbnails), or the
// display formats of the photograph's layers (8-bit, half float), whose
// pixels it takes as bytes. Any thread may create one with its
// pixels; the interface thread uploads it at the start of the next frame and
// is the only thread that lets the last reference go (through the release
// queue). A large one is made and filled by the renderer's loader thread
// (or, without one, goes up in bands of rows over several frames): it has no
// handle until every row is there, so nothing half-uploaded is ever drawn.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

class Texture {
public:
    enum class Format { Rgba32F, Rgba8, Rgba16F, Rg16F, R8 };
    static int BytesPerPixel(Format format);

    // A texture of width x height RGBA32F pixels (copied), holding one reference.
    // Null when the pixels cannot be had.
    static Texture* Create(int width, int height, const float* rgba);
    // A texture of a byte format whose width x height pixels (rows from the
    // top, no padding) it takes over; null when the size does not match.
    static Texture* CreateFromBytes(int width, int height, Format format, std::vector<uint8_t>&& pixels);
    // A texture of a byte format whose pixels are all zero, without a
    // buffer of them; null for a bad size or format.
    static Texture* CreateZeroed(int width, int height, Format format);

    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one frees the texture and its GPU object.
    void Release();

    int width() const { return width_; }
    int height() const { return height_; }
    Format format() const { return format_; }
    // Pixels not yet uploaded (emptied by the upload): floats for Rgba32F,
    // bytes for the other formats.
    std::vector<float>& pendingPixels() { return pixels_; }
    std::vector<uint8_t>& pendingBytes() { return bytes_; }
    // Waiting to go up as zeros (CreateZeroed): no pending bytes to read.
    bool pendingZeros() const { return zeroed_; }
    // Forgets the pixels still waiting (sent, or refused).
    void DropPendingPixels();

    // A rectangle of new pixels for a texture already made: written into the
    // pixels still waiting, or uploaded over the GPU's copy by the next
    // upload (rows of w RGBA pixels, rowStride floats apart). Any thread; a
    // rectangle not inside the texture is ignored.
    void UpdateRect(int x, int y, int w, int h, const float* rgba, int64_t rowStride);
    // The same for a byte format: rows of w pixels, rowStride bytes apart.
    void UpdateRectBytes(int x, int y, int w, int h, const uint8_t* pixels, int64_t rowStride);
    struct PendingRect {
        int x, y, w, h;
        std::vector<float> pixels;
        std::vector<uint8_t> bytes;
    };
    // Rectangles waiting for upload (the upload empties it; under the
    // registry's lock, as ForEachPending and UploadIfPending call it).
    std::vector<PendingRect>& pendingRects() { return rects_; }
    uint32_t handle() const { return handle_.load(std::memory_order_acquire); }
    void setHandle(uint32_t handle) { handle_.store(handle, std::memory_order_release); }
    // A texture going up in bands: the GPU object being filled (0: none)
    // and how many rows from the top it holds. Under the registry's lock,
    // as the upload functions are called; a texture that has no handle yet
    // and still has pixels (or a partial handle) after its upload stays pending.
    uint32_t partialHandle() const { return partial_; }
    void setPartialHandle(uint32_t handle) { partial_ = handle; }
    int uploadedRows() const { return uploadedRows_; }
    void setUploadedRows(int rows) { uploadedRows_ = rows; }
    // Waiting for rows still (made, not yet drawable, not refused).
    bool Uploading();

    // The loader thread's side: the next pending texture of more than
    // minBytes that nothing has started to send, with a reference for the
    // loader (null when there is none). While it loads, its pending pixels
    // are the loader's to read and rectangles written meanwhile wait as
    // rectangles, sent once it has its handle.
    static Texture* TakeForLoading(int64_t minBytes);
    // The loader's pixels are all sent (or not wanted): frees them on the
    // calling thread. The texture still waits for FinishLoading.
    void FreeLoadedPixels();
    // Ends the loading: the texture gets handle (0: refused or abandoned)
    // and drops its pending pixels. Interface thread, which then releases
    // the loader's reference.
    void FinishLoading(uint32_t handle);
    // Taken by the loader and not yet finished (under the registry's lock).
    bool loading() const { return loading_; }

    // Deletes GPU objects (of a texture of that size and format: the
    // renderer may keep them for the next one of the same); installed by the
    // renderer, absent without a window.
    using DeleteHandleFn = void (*)(uint32_t handle, int width, int height, Format format);
    static void SetDeleteHandleFn(DeleteHandleFn fn);

    // Textures made and not yet uploaded. The renderer uploads them under the
    // registry's lock, so a texture cannot go away half uploaded; one left
    // with a partial handle stays in the list for the next call.
    using UploadFn = std::function<void(Texture&)>;
    static void ForEachPending(const UploadFn& upload);
    // Uploads t now when it is still pending (the interface thread draws a
    // texture made during the same frame), or its next band.
    static void UploadIfPending(Texture* t, const UploadFn& upload);
    static std::size_t PendingCount();

private:
    Texture(int width, int height, Format format) : width_(width), height_(height), format_(format) {}
    ~Texture();
    // Queues this texture for upload (the registry's lock held).
    void QueueLocked();
    // Not yet drawable and not refused: stays pending (the lock held).
    bool WaitingLocked() const;

    std::atomic<int> refs_{1};
    int width_;
    int height_;
    Format format_;
    std::vector<float> pixels_;
    std::vector<uint8_t> bytes_;
    std::vector<PendingRect> rects_;
    std::atomic<uint32_t> handle_{0};
    uint32_t partial_ = 0;
    int uploadedRows_ = 0;
    bool zeroed_ = false;
    bool loading_ = false;
};

}  // namespace platform
