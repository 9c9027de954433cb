// One notification of the toast queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

enum class ToastType : int32_t { Plain = 0, Success = 1, Warning = 2, Error = 3, Notice = 4 };

struct Toast {
    ToastType type = ToastType::Plain;
    std::string title;  // at most 4095 bytes, cut on a character boundary
    std::string text;   // at most 4095 bytes, cut on a character boundary
    int durationMs = 0;
    std::chrono::steady_clock::time_point created;
    // Names the toast's window for its whole life, so a toast keeps its window
    // (and its place and size) when one before it goes away.
    uint64_t id = 0;
};
