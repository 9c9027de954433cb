// The handler's saving steps and what they share with the final write:
// FreeImage's message hook, the output layouts, and the EXIF orientation a
// target file keeps.
#pragma once

#include <FreeImage.h>
#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>

#include <string>

#include "imageio/OutputBitmapStore.h"

// FreeImage's output-message hook: keeps the text as the last message.
void DLL_CALLCONV OnFreeImageMessage(FREE_IMAGE_FORMAT format, const char* message);
// The last message FreeImage reported (any thread), and forgetting it.
std::string LastFreeImageMessage();
void ClearFreeImageMessage();

// True when the name's extension picks a format the saving steps write
// (".jpg", ".png", ".tif", ".bmp", ".webp" and the like), by the name alone.
bool IsWritableOutputName(const std::string& utf8Name);

// A fresh output bitmap of width x height for a target of this name, as the
// saving steps would make it (null when the format is not written or memory
// runs out). Made ahead on another thread and handed to a handler as its
// spareOutputBitmap, it spares the saving steps the allocation and the
// first touch of every page.
FIBITMAP* AllocateOutputBitmap(const std::wstring& target, bool highBitDepth, bool withAlpha, int32_t width,
                               int32_t height);

// The EXIF orientation (1 to 8) a file of the target format written from an
// output bitmap with source's metadata will carry, as a viewer reads it: a
// JPEG keeps the source's raw EXIF block and its orientation; FreeImage
// writes every TIFF as top-left (1); PNG and the other formats keep none (1).
int OrientationKeptByTarget(FREE_IMAGE_FORMAT format, FIBITMAP* source);

// Turns a bitmap that shows the picture upright into the one a viewer turns
// upright for orientation (the inverse of what the loader applied): the new
// bitmap (the old one is unloaded), the same bitmap for 1 and values out of
// range, or null when memory runs out (the old one is then kept).
FIBITMAP* UndoOrientation(FIBITMAP* bitmap, int orientation);

// Puts a copy of xmp into the bitmap as its XMP packet, with tiff:Orientation
// (when the packet has one) set to the orientation the file keeps. False,
// with the reason, when the packet cannot be written or does not fit the
// format (a JPEG segment holds at most 65502 bytes).
bool AttachXmpPacket(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, XmpPtr xmp, int orientation, std::string* why);
