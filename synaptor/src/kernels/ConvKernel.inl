// Register-blocked direct convolution, written once for every instruction set.
// The including file defines, inside an unnamed namespace: vfloat, kLanes,
// kOcBlock, kXBlock and the inline functions VLoad, VStore, VSet, VFma, VMax,
// VMin and VKeep (which pins a loaded vector in a register, so that it is
// loaded once and not again for every multiply-add that reads it).
//
// A block is R output rows x OCB output channels x XB vectors of pixels.
// Blocks of several rows share every input vector they load: an input row
// feeds up to R output rows, each through its own kernel row. Every output
// value is still bias + sum over (ic, ky, kx) in that order, one multiply-add
// at a time, whatever block, row grouping or thread computes it, so results
// never depend on how the rows were split.

// Output rows per block: narrow layers (few output channels) reuse the loaded
// input across rows instead of across channels.
template <int OCB>
constexpr int RowsFor() {
    return OCB == 1 ? 4 : (OCB == 2 ? 2 : 1);
}

template <int OCB, int XB, int R, bool ALL>
__attribute__((always_inline)) inline void ConvInputRow(vfloat (&acc)[R][OCB][XB], const float* row,
                                                        const float* const (&w)[R], const bool (&use)[R], int k,
                                                        int d, long wOc) {
    for (int kx = 0; kx < k; ++kx) {
        vfloat xv[XB];
#pragma GCC unroll 8
        for (int v = 0; v < XB; ++v) {
            xv[v] = VLoad(row + kx * d + v * kLanes);
            VKeep(xv[v]);
        }
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            if (!ALL && !use[r]) continue;
#pragma GCC unroll 8
            for (int o = 0; o < OCB; ++o) {
                const vfloat wv = VSet(w[r][o * wOc + kx]);
#pragma GCC unroll 8
                for (int v = 0; v < XB; ++v) acc[r][o][v] = VFma(wv, xv[v], acc[r][o][v]);
            }
        }
    }
}

template <int OCB, int XB, int R>
inline void ConvBlock(const synaptor::ConvJob& j, int y, int oc0, int x0) {
    vfloat acc[R][OCB][XB];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
        for (int o = 0; o < OCB; ++o) {
            const vfloat b = VSet(j.bias[oc0 + o]);
#pragma GCC unroll 8
            for (int v = 0; v < XB; ++v) acc[r][o][v] = b;
        }
    const int k = j.kernel;
    const int d = j.dilation;
    const long wOc = static_cast<long>(j.inChannels) * k * k;
    const int span = (k - 1) * d + R;  // input rows the block reads
    for (int ic = 0; ic < j.inChannels; ++ic) {
        const float* base = j.input + ic * j.inPlaneStride + static_cast<long>(y) * j.inRowStride + x0;
        const float* wic = j.weights + oc0 * wOc + static_cast<long>(ic) * k * k;
        if (d >= R) {
            // No input row feeds two output rows of the block: visit only the
            // rows used, each output row's kernel rows in order (the same
            // order of operations as below).
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) {
                const float* w[R];
                bool use[R];
#pragma GCC unroll 4
                for (int q = 0; q < R; ++q) use[q] = q == r;
                for (int ky = 0; ky < k; ++ky) {
#pragma GCC unroll 4
                    for (int q = 0; q < R; ++q) w[q] = wic + ky * k;
                    const float* row = base + static_cast<long>(ky * d + r) * j.inRowStride;
                    if (R == 1)
                        ConvInputRow<OCB, XB, R, true>(acc, row, w, use, k, d, wOc);
                    else
                        ConvInputRow<OCB, XB, R, false>(acc, row, w, use, k, d, wOc);
                }
            }
            continue;
        }
        for (int jr = 0; jr < span; ++jr) {
            // Output row y + r reads this input row through kernel row (jr - r) / d.
            const float* w[R];
            bool use[R];
            bool all = true;
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) {
                const int t = jr - r;
                use[r] = t >= 0 && t % d == 0 && t / d < k;
                all = all && use[r];
                w[r] = wic + (use[r] ? (t / d) * k : 0);
            }
            const float* row = base + static_cast<long>(jr) * j.inRowStride;
            if (all)
                ConvInputRow<OCB, XB, R, true>(acc, row, w, use, k, d, wOc);
            else
                ConvInputRow<OCB, XB, R, false>(acc, row, w, use, k, d, wOc);
        }
    }
    const vfloat zero = VSet(0.0f);
    const vfloat lo = VSet(j.low);
    const vfloat hi = VSet(j.high);
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
        for (int o = 0; o < OCB; ++o) {
            float* out = j.output + (oc0 + o) * j.outPlaneStride + static_cast<long>(y + r) * j.outRowStride + x0;
#pragma GCC unroll 8
            for (int v = 0; v < XB; ++v) {
                vfloat x = acc[r][o][v];
                if (j.activation == synaptor::kActRelu) x = VMax(x, zero);
                if (j.activation == synaptor::kActClamp) x = VMin(VMax(x, lo), hi);
                VStore(out + v * kLanes, x);
            }
        }
}

template <int OCB, int R>
inline void ConvRowsOcBlock(const synaptor::ConvJob& j, int y, int oc0) {
    const int xEnd = (j.width + kLanes - 1) / kLanes * kLanes;
    int x = 0;
    for (; x + kXBlock * kLanes <= xEnd; x += kXBlock * kLanes) ConvBlock<OCB, kXBlock, R>(j, y, oc0, x);
    for (; x < xEnd; x += kLanes) ConvBlock<OCB, 1, R>(j, y, oc0, x);
}

template <int OCB>
inline void ConvRowsOc(const synaptor::ConvJob& j, int y0, int y1, int oc0) {
    constexpr int R = RowsFor<OCB>();
    int y = y0;
    for (; y + R <= y1; y += R) ConvRowsOcBlock<OCB, R>(j, y, oc0);
    for (; y < y1; ++y) ConvRowsOcBlock<OCB, 1>(j, y, oc0);
}

// Rows go in groups of four (a multiple of every block height), and each group
// through all output channels before the next: the input rows the group reads
// stay in cache while every channel block uses them.
inline void ConvRowsImpl(const synaptor::ConvJob& j, int y0, int y1) {
    for (int g = y0; g < y1; g += 4) {
        const int g1 = g + 4 < y1 ? g + 4 : y1;
        int oc = 0;
        while (oc < j.outChannels) {
            const int left = j.outChannels - oc;
            if (left >= kOcBlock) {
                ConvRowsOc<kOcBlock>(j, g, g1, oc);
                oc += kOcBlock;
            } else if (left == 3) {
                ConvRowsOc<3>(j, g, g1, oc);
                oc += 3;
            } else if (left == 2) {
                ConvRowsOc<2>(j, g, g1, oc);
                oc += 2;
            } else {
                ConvRowsOc<1>(j, g, g1, oc);
                oc += 1;
            }
        }
    }
}
