// Writes a finished bitmap to its file without ever losing what was there:
// the bytes go to an unnamed file in the target's folder (a hidden one where
// the file system has no unnamed files), which is flushed to disk and only
// then given the target's name. On any failure, or when the run is killed,
// an existing target is left as it was; hidden temporaries that killed runs
// left in the folder are removed.
#pragma once

#include <FreeImage.h>

#include <string>

// Writes bitmap to utf8Target in format with flags. False with the reason in
// *why (the image library's last message, or the system's error text).
bool WriteImageFileSafely(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, const std::string& utf8Target,
                          std::string* why);
