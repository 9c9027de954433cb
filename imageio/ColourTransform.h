// Colour transforms over whole float images, split into ten slices on worker
// threads. Every pixel is transformed on its own, so the slices give exactly
// the result of one transform call over the whole image.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <string>
#include <thread>

#include "kernels/FloatImage.h"

// The job of one worker thread.
struct TransformSlice {
    std::thread thread;
    cmsHTRANSFORM transform = nullptr;
    const float* source = nullptr;
    float* target = nullptr;
    int64_t count = 0;  // pixels
};

// One slice: cmsDoTransform of count pixels when the slice has a transform.
void RunTransformSlice(TransformSlice& slice);

// 3-channel source into a 3-channel target of the same size (it may be the
// source itself). Without a transform the pixels are copied. The work is
// finished when the call returns; a slice whose thread cannot be started is
// done on the calling thread.
void TransformRgbParallel(const FloatImage& source, FloatImage& target, cmsHTRANSFORM transform);

// The same for 4-channel images; up to 65535 pixels stay on the calling thread.
void TransformRgbaParallel(const FloatImage& source, FloatImage& target, cmsHTRANSFORM transform);

// Tests: the slices from firstFailing on behave as if their thread could not
// be started (-1: every thread starts).
void SetTransformThreadFailureForTesting(int firstFailing);

// The monitor profile identity for window: empty when the monitor has none.
std::wstring GetMonitorProfilePath(void* window);
