// FloatImage: 32-bit float pixels, channels interleaved, top row first.
//
// The storage always holds one pixel more than width x height (a spare pixel
// that copies of width x height + 1 pixels may touch). The record owns its
// pixels and is move-only, so exactly one holder ever frees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct FloatImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;

    FloatImage() = default;
    FloatImage(FloatImage&& other) noexcept;
    FloatImage& operator=(FloatImage&& other) noexcept;
    FloatImage(const FloatImage&) = delete;
    FloatImage& operator=(const FloatImage&) = delete;
    ~FloatImage() = default;

    // New uninitialised storage for w x h x c (+1 spare pixel). False when the
    // size overflows or the memory cannot be had; the record is then empty
    // (also when it held pixels before).
    bool Allocate(int32_t w, int32_t h, int32_t c);
    // As Allocate, with room for extraPixels more pixels behind the spare one.
    bool AllocateWithExtra(int32_t w, int32_t h, int32_t c, int32_t extraPixels);
    // Frees the pixels; the record becomes empty.
    void Free();
    // A deep copy of the pixels and the size (the whole storage); false when
    // the memory cannot be had.
    bool CopyFrom(const FloatImage& source);

    bool Empty() const { return data_ == nullptr; }
    float* data() { return data_.get(); }
    const float* data() const { return data_.get(); }
    // Floats the storage holds (including the spare and extra pixels).
    std::size_t capacity() const { return capacity_; }
    std::size_t pixelCount() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }

    // Box-filter resampling of a 3-channel source into a 3-channel destination
    // whose size and storage are already set; also enlarges.
    static void DownscaleRgb(const FloatImage& source, FloatImage& destination);
    // A 3-channel source into a 4-channel destination of preset size no larger
    // than the source; alpha 1.0.
    static void DownscaleToRgba(const FloatImage& source, FloatImage& destination);

    // While on, the storage of the photograph-sized image freed last is kept
    // for the next allocation of at least half its size (the next photograph
    // of a command-line batch), which then needs no fresh memory. Off frees
    // what is kept.
    static void KeepFreedStorage(bool keep);

private:
    struct PixelFree {
        PixelFree() noexcept : floats(0) {}
        explicit PixelFree(std::size_t held) noexcept : floats(held) {}
        std::size_t floats;  // what the storage holds
        void operator()(float* p) const noexcept;
    };
    // Obtains storage for count floats without throwing; null on failure.
    // floats: what the storage holds (more than count when it was kept).
    static float* AllocatePixels(std::size_t count, std::size_t& floats);

    std::unique_ptr<float[], PixelFree> data_;
    std::size_t capacity_ = 0;
};

// Float count of an image with the spare pixel and extra pixels, or -1 when the
// byte count does not fit in 64 bits or a dimension is negative.
int64_t FloatImageStorageCount(int32_t w, int32_t h, int32_t c, int32_t extraPixels);
