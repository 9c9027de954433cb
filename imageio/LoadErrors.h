// The one place where the loader and the profile set-up report a failure to
// their caller: the caller's flag is set and its text replaced (never
// appended), under the caller's lock when it gave one.
#pragma once

#include <mutex>
#include <string>

// The title the engine gives what a photograph's or thumbnail's load reported.
inline constexpr const char* kLoadImageErrorTitle = "Load Image Error";

// What a load says when the photograph does not fit in the memory it may take.
inline constexpr const char* kLoadMemoryRefusal = "Not enough RAM to load image!";

inline void ReportLoadError(bool* failed, std::string* errorText, std::mutex* errorLock, std::string message) {
    std::unique_lock<std::mutex> lock;
    if (errorLock != nullptr) lock = std::unique_lock<std::mutex>(*errorLock);
    if (failed != nullptr) *failed = true;
    if (errorText != nullptr) *errorText = std::move(message);
}
