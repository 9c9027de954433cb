// Pixel storage for the output bitmaps of a batch, kept across its
// photographs: a photograph's bitmap is made over storage an earlier one
// gave back, so its pages are mapped and cleared once per batch instead of
// once per photograph. The bitmaps themselves are the saving steps'
// (ImageSaving.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct FIBITMAP;
struct OutputBitmapStoreState;

// Any thread may use it.
class OutputBitmapStore {
public:
    // One photograph's storage; gives it back to the store when dropped, so
    // it must outlive every bitmap made over it.
    class Pixels {
    public:
        Pixels() = default;
        ~Pixels() { Release(); }
        Pixels(Pixels&& other) noexcept;
        Pixels& operator=(Pixels&& other) noexcept;
        Pixels(const Pixels&) = delete;
        Pixels& operator=(const Pixels&) = delete;
        void Release();
        bool Empty() const { return data_ == nullptr; }

    private:
        friend class OutputBitmapStore;
        std::shared_ptr<OutputBitmapStoreState> store_;
        unsigned char* data_ = nullptr;
        std::size_t bytes_ = 0;
    };

    OutputBitmapStore();
    ~OutputBitmapStore();
    OutputBitmapStore(const OutputBitmapStore&) = delete;
    OutputBitmapStore& operator=(const OutputBitmapStore&) = delete;

    // As AllocateOutputBitmap, over storage that pixels holds from now on
    // (storage given back, or fresh). FreeImage_Unload frees the bitmap's
    // header only; the storage goes back when pixels is dropped.
    FIBITMAP* Allocate(const std::wstring& target, bool highBitDepth, bool withAlpha, int32_t width, int32_t height,
                       Pixels& pixels);
    // Frees the storage given back and not taken again; what photographs
    // hold goes when they drop it.
    void FreeKept();
    // Bytes given back and not taken again.
    std::size_t KeptBytes() const;
    // How many times storage was made fresh rather than taken from what was kept.
    std::size_t FreshCount() const;

private:
    std::shared_ptr<OutputBitmapStoreState> state_;
};
