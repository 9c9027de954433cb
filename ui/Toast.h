// One notification of the toast queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

enum class ToastType : int32_t { Plain = 0, Success = 1, Warning = 2, Error = 3, Notice = 4 };

struct Toast {
    ToastType type = ToastType::Plain;
    std::string title;  // at most 4095 bytes
    std::string text;   // at most 4095 bytes
    int durationMs = 0;
    std::chrono::steady_clock::time_point created;
};
