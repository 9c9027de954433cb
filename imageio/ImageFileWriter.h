// Writes a finished bitmap to its file without ever losing what was there,
// through platform::AtomicFile: the target takes the new bytes only once
// they are all on disk; on any failure an existing target is left as it was.
#pragma once

#include <FreeImage.h>

#include <string>

// Writes bitmap to utf8Target in format with flags. False with the reason in
// *why (the image library's last message, or the system's error text).
bool WriteImageFileSafely(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, const std::string& utf8Target,
                          std::string* why);
