// How much memory retouching a photograph takes, and how much this process
// may still use. The loader refuses a photograph whose header declares more
// than fits, before anything is decoded, so a batch reports it and goes on
// instead of being killed by the system.
#pragma once

#include <cstdint>

// Peak bytes per pixel of retouching one photograph, from the first read of
// the file to its written result. Measured as the peak resident size on a
// 12-megapixel 8-bit JPEG, less that of a tiny one, divided by the pixels,
// in the larger edition, with room for the wider bitmap of a 16-bit source.
// Change them here when the processing's buffers change.
//
// In the interface: the float photograph, the network's output, the result,
// the mask, the preview and display copies (65 with one photograph open),
// and while it saves the output image and the output bitmap besides.
constexpr uint64_t RetouchBytesPerPixel() { return 96; }

// In a command-line batch, which makes no display copies and blends the
// rows (with the result mask, for -m yes) while it builds the output bitmap:
// the float photograph, the network's output and the output bitmap (32; 36
// for the whole process on a 24-megapixel JPEG, with or without the mask).
constexpr uint64_t BatchRetouchBytesPerPixel() { return 40; }

// Bytes the process can still take without the system running short: the
// smaller of the system's available memory and what is left under the
// process's control-group limits (platform/MemoryProbe). UINT64_MAX when
// neither is known.
uint64_t AvailableMemoryBytes();

// The machine's memory (MemTotal); UINT64_MAX when unknown.
uint64_t PhysicalMemoryBytes();

// What one photograph may plan to take whatever is free, so that a file
// declaring a huge size cannot take the machine: half the physical memory
// unless set (the "photoMemoryLimitMB" setting). 0 restores the default.
void SetPhotoMemoryBound(uint64_t bytes);
uint64_t PhotoMemoryBound();

// Sets how many bytes one load may plan to use for its pixels and their
// retouching (RetouchBytesPerPixel). A file whose header declares more is
// refused as "Not enough RAM to load image!" before it is decoded. 0
// restores the default, the memory the process can still take
// (AvailableMemoryBytes).
void SetImageLoadMemoryLimit(uint64_t bytes);
uint64_t ImageLoadMemoryLimit();

// Bytes that photographs in flight beside the loads of the calling thread
// have planned (a batch that reads one photograph while others are
// retouched and written): those loads fit in the limit less these. 0 (the
// start of every thread): none.
void SetLoadMemoryHeldBeside(uint64_t bytes);

// Sets the bytes per pixel a load plans for the retouching that follows it:
// a command-line batch needs less than the interface
// (BatchRetouchBytesPerPixel). 0 restores the default, the interface's
// RetouchBytesPerPixel.
void SetRetouchBytesPerPixel(uint64_t bytes);
uint64_t PlannedRetouchBytesPerPixel();
