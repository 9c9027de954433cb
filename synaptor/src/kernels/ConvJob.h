// One direct convolution over planar float tensors, as the row kernels see it.
// Plain data only: this header is included by the instruction-set-specific
// translation units, which must not pull in shared inline code.
#pragma once

namespace synaptor {

enum ConvActivation { kActNone = 0, kActRelu = 1, kActClamp = 2 };

struct ConvJob {
    // Padded input: output pixel (x, y) reads input (x + kx * dilation, y + ky * dilation).
    const float* input;
    long inRowStride;
    long inPlaneStride;
    int inChannels;
    float* output;
    long outRowStride;
    long outPlaneStride;
    int outChannels;
    // Rows are computed in whole vectors of up to 16 lanes: both row strides
    // must leave room for the width rounded up to 16 (plus the kernel reach).
    int width;
    int kernel;
    int dilation;
    const float* weights;  // [out][in][k][k]
    const float* bias;     // [out]
    int activation;        // ConvActivation, applied before the store
    float low;
    float high;
};

// Computes output rows [y0, y1) for every output channel.
using ConvRowsFn = void (*)(const ConvJob& job, int y0, int y1);

void ConvRowsGeneric(const ConvJob& job, int y0, int y1);
void ConvRowsAvx2(const ConvJob& job, int y0, int y1);
void ConvRowsAvx512(const ConvJob& job, int y0, int y1);

}  // namespace synaptor
