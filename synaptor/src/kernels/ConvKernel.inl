// Register-blocked direct convolution, written once for every instruction set.
// The including file defines, inside an unnamed namespace: vfloat, kLanes,
// kOcBlock, kXBlock and the inline functions VLoad, VStore, VSet, VFma, VMax,
// VMin. Every output value is bias + sum over (ic, ky, kx) in that order, one
// multiply-add at a time, whatever block or thread computes it.

template <int OCB, int XB>
inline void ConvBlock(const synaptor::ConvJob& j, int y, int oc0, int x0) {
    vfloat acc[OCB][XB];
#pragma GCC unroll 8
    for (int o = 0; o < OCB; ++o) {
        const vfloat b = VSet(j.bias[oc0 + o]);
#pragma GCC unroll 8
        for (int v = 0; v < XB; ++v) acc[o][v] = b;
    }
    const int k = j.kernel;
    const int d = j.dilation;
    const long wOc = static_cast<long>(j.inChannels) * k * k;
    for (int ic = 0; ic < j.inChannels; ++ic) {
        for (int ky = 0; ky < k; ++ky) {
            const float* row = j.input + ic * j.inPlaneStride + static_cast<long>(y + ky * d) * j.inRowStride + x0;
            const float* w = j.weights + oc0 * wOc + (static_cast<long>(ic) * k + ky) * k;
            for (int kx = 0; kx < k; ++kx) {
                vfloat xv[XB];
#pragma GCC unroll 8
                for (int v = 0; v < XB; ++v) xv[v] = VLoad(row + kx * d + v * kLanes);
#pragma GCC unroll 8
                for (int o = 0; o < OCB; ++o) {
                    const vfloat wv = VSet(w[o * wOc + kx]);
#pragma GCC unroll 8
                    for (int v = 0; v < XB; ++v) acc[o][v] = VFma(wv, xv[v], acc[o][v]);
                }
            }
        }
    }
    const vfloat zero = VSet(0.0f);
    const vfloat lo = VSet(j.low);
    const vfloat hi = VSet(j.high);
#pragma GCC unroll 8
    for (int o = 0; o < OCB; ++o) {
        float* out = j.output + (oc0 + o) * j.outPlaneStride + static_cast<long>(y) * j.outRowStride + x0;
#pragma GCC unroll 8
        for (int v = 0; v < XB; ++v) {
            vfloat r = acc[o][v];
            if (j.activation == synaptor::kActRelu) r = VMax(r, zero);
            if (j.activation == synaptor::kActClamp) r = VMin(VMax(r, lo), hi);
            VStore(out + v * kLanes, r);
        }
    }
}

template <int OCB>
inline void ConvRowOcBlock(const synaptor::ConvJob& j, int y, int oc0) {
    const int xEnd = (j.width + kLanes - 1) / kLanes * kLanes;
    int x = 0;
    for (; x + kXBlock * kLanes <= xEnd; x += kXBlock * kLanes) ConvBlock<OCB, kXBlock>(j, y, oc0, x);
    for (; x < xEnd; x += kLanes) ConvBlock<OCB, 1>(j, y, oc0, x);
}

inline void ConvRowsImpl(const synaptor::ConvJob& j, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        int oc = 0;
        while (oc < j.outChannels) {
            const int left = j.outChannels - oc;
            if (left >= kOcBlock) {
                ConvRowOcBlock<kOcBlock>(j, y, oc);
                oc += kOcBlock;
            } else if (left == 3) {
                ConvRowOcBlock<3>(j, y, oc);
                oc += 3;
            } else if (left == 2) {
                ConvRowOcBlock<2>(j, y, oc);
                oc += 2;
            } else {
                ConvRowOcBlock<1>(j, y, oc);
                oc += 1;
            }
        }
    }
}
