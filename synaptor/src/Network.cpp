#include "Network.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "ThreadPool.h"
#include "kernels/ConvJob.h"

namespace synaptor {

// ---------------------------------------------------------------------------
// Kernel choice
// ---------------------------------------------------------------------------

namespace {

bool CpuHas(KernelIsa isa) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    switch (isa) {
        case KernelIsa::Avx512: return __builtin_cpu_supports("avx512f");
        case KernelIsa::Avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        default: return true;
    }
#else
    return isa == KernelIsa::Generic || isa == KernelIsa::Auto;
#endif
}

KernelIsa BestIsa() {
    if (CpuHas(KernelIsa::Avx512)) return KernelIsa::Avx512;
    if (CpuHas(KernelIsa::Avx2)) return KernelIsa::Avx2;
    return KernelIsa::Generic;
}

ConvRowsFn RowsFor(KernelIsa isa) {
    switch (isa) {
#if defined(__x86_64__) || defined(__i386__)
        case KernelIsa::Avx512: return ConvRowsAvx512;
        case KernelIsa::Avx2: return ConvRowsAvx2;
#endif
        default: return ConvRowsGeneric;
    }
}

std::atomic<int> g_isa{-1};

KernelIsa ActiveIsa() {
    int v = g_isa.load();
    if (v < 0) {
        v = static_cast<int>(BestIsa());
        g_isa.store(v);
    }
    return static_cast<KernelIsa>(v);
}

inline float Sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }
inline float Relu(float x) { return x > 0.0f ? x : 0.0f; }
inline float Clamp(float x, float lo, float hi) {
    const float a = x > lo ? x : lo;  // the same operand order as the vector kernels
    return a < hi ? a : hi;
}

bool IsActivation(LayerType t) {
    return t == LayerType::Relu || t == LayerType::Sigmoid || t == LayerType::Clamp;
}
bool IsConv(LayerType t) { return t == LayerType::Conv || t == LayerType::DepthwiseConv; }

}  // namespace

KernelIsa SelectKernelIsa(KernelIsa wanted) {
    KernelIsa isa = wanted == KernelIsa::Auto || !CpuHas(wanted) ? BestIsa() : wanted;
    g_isa.store(static_cast<int>(isa));
    return isa;
}

KernelIsa CurrentKernelIsa() { return ActiveIsa(); }

const char* KernelIsaName(KernelIsa isa) {
    switch (isa) {
        case KernelIsa::Avx512: return "AVX-512";
        case KernelIsa::Avx2: return "AVX2+FMA";
        case KernelIsa::Generic: return "generic";
        case KernelIsa::Auto: break;
    }
    return "auto";
}

// ---------------------------------------------------------------------------
// Plan
// ---------------------------------------------------------------------------

Network::Network(ModelDesc desc) : desc_(std::move(desc)) {
    std::string error;
    if (!ValidateModel(desc_, shapes_, error)) throw std::invalid_argument(error);
    receptiveRadius_ = ReceptiveRadius(desc_);
    tileAlignment_ = 1 << DeepestLevel(desc_);
    for (const LayerDesc& l : desc_.layers) weightCount_ += l.weights.size();

    const int tensors = static_cast<int>(desc_.layers.size()) + 1;
    std::vector<int> uses(tensors, 0);
    for (const LayerDesc& l : desc_.layers)
        for (uint16_t in : l.inputs) ++uses[in];
    ++uses[tensors - 1];  // the result is read by the caller

    steps_.resize(desc_.layers.size());
    // value[t]: the tensor whose storage t uses (itself, or its producer's
    // for an activation run in place or folded into a convolution).
    std::vector<int> value(tensors);
    for (int t = 0; t < tensors; ++t) value[t] = t;
    for (int i = 0; i < static_cast<int>(desc_.layers.size()); ++i) {
        const LayerDesc& l = desc_.layers[i];
        Step& step = steps_[i];
        step.layer = i;
        const int out = i + 1;
        if (IsActivation(l.type)) {
            const int in = l.inputs[0];
            // The input tensor is never overwritten: callers refill it per tile.
            if (in > 0 && uses[in] == 1) {
                Step& producer = steps_[in - 1];
                const LayerDesc& pl = desc_.layers[in - 1];
                if (producer.layer >= 0 && IsConv(pl.type) && producer.activation == kActNone && !producer.sigmoid) {
                    if (l.type == LayerType::Sigmoid)
                        producer.sigmoid = true;
                    else
                        producer.activation = l.type == LayerType::Relu ? kActRelu : kActClamp;
                    producer.folded = i;
                    step.layer = -1;
                } else {
                    step.inPlace = true;
                }
                value[out] = value[in];
                continue;
            }
        }
        if (l.type == LayerType::Add && l.inputs[0] != l.inputs[1]) {
            // An add is written over an input that nothing else reads (never
            // the network's input, which callers refill per tile): a tile's
            // workspace holds one tensor fewer where a result is added to
            // the photograph.
            for (uint16_t in : l.inputs) {
                if (in > 0 && uses[in] == 1) {
                    value[out] = value[in];
                    break;
                }
            }
        }
    }
    // A tile's run copies the result's channels out of the workspace one by
    // one: a final concat only gathers them, and its own copy is left out.
    const LayerDesc& last = desc_.layers.back();
    gatherResult_ = desc_.kind == ModelKind::Tiled && last.type == LayerType::Concat;
    plan_ = AssignBuffers(value, false);
    tilePlan_ = gatherResult_ ? AssignBuffers(value, true) : plan_;
}

// Gives the tensors their buffers: a buffer is taken again by a later tensor
// once every step that reads what it holds has run, so a tile's workspace
// holds the tensors alive at one time instead of all of them. The input
// (refilled by callers per tile) and the result (read by the caller) keep
// theirs; with gather, the result has none and the final concat's inputs
// keep theirs instead. Every step writes all of its output's pixels, so what
// a reused buffer held before never reaches a result.
Network::BufferPlan Network::AssignBuffers(const std::vector<int>& value, bool gather) const {
    const int tensors = static_cast<int>(value.size());
    constexpr int kAlways = std::numeric_limits<int>::max();
    std::vector<int> lastRead(tensors, -1);  // per value: the last step reading it
    for (int i = 0; i < static_cast<int>(desc_.layers.size()); ++i)
        for (uint16_t in : desc_.layers[i].inputs) lastRead[value[in]] = std::max(lastRead[value[in]], i);
    lastRead[value[0]] = kAlways;
    lastRead[value[tensors - 1]] = kAlways;
    if (gather)
        for (uint16_t in : desc_.layers.back().inputs) lastRead[value[in]] = kAlways;
    const auto elements = [&](int t) {
        const TensorShape& s = shapes_[t];
        // Tiled: a plane of a tile at the tensor's level (a quarter per level).
        const double plane = desc_.kind == ModelKind::Tiled ? 1.0 / double(1LL << (2 * s.level)) : double(s.width) * s.height;
        return plane * s.channels;
    };

    BufferPlan plan;
    std::vector<int>& storage = plan.storage;
    storage.assign(tensors, -1);
    std::vector<int> freeAfter;   // per buffer: the last step reading what it holds
    std::vector<double> largest;  // per buffer: the largest tensor it holds, in elements
    const auto place = [&](int t, int step) {
        // The smallest free buffer that fits, else the largest free one (it grows), else a new one.
        int best = -1;
        for (int b = 0; b < static_cast<int>(freeAfter.size()); ++b) {
            if (freeAfter[b] >= step) continue;
            if (best < 0) {
                best = b;
                continue;
            }
            const bool fits = largest[b] >= elements(t), bestFits = largest[best] >= elements(t);
            if (fits != bestFits ? fits : (fits ? largest[b] < largest[best] : largest[b] > largest[best])) best = b;
        }
        if (best < 0) {
            best = static_cast<int>(freeAfter.size());
            freeAfter.push_back(-1);
            largest.push_back(0.0);
        }
        storage[t] = best;
        freeAfter[best] = std::max(lastRead[t], step);
        largest[best] = std::max(largest[best], elements(t));
    };
    place(0, -1);
    const int made = gather ? tensors - 1 : tensors;  // the result is gathered, not made
    for (int i = 0; i + 1 < made; ++i) {
        const int out = i + 1;
        if (value[out] != out) {
            storage[out] = storage[value[out]];
            largest[storage[out]] = std::max(largest[storage[out]], elements(out));
        } else {
            place(out, i);
        }
    }
    plan.count = static_cast<int>(freeAfter.size());
    return plan;
}

// Floats each buffer of plan needs for a run on width x height; returns
// their sum, each rounded to whole vectors.
std::size_t Network::BufferFloats(const BufferPlan& plan, int width, int height, std::vector<std::size_t>& need) const {
    const bool tiled = desc_.kind == ModelKind::Tiled;
    need.assign(plan.count, 0);
    for (std::size_t t = 0; t < shapes_.size(); ++t) {
        if (plan.storage[t] < 0) continue;
        const TensorShape& s = shapes_[t];
        const Tensor shape = tiled ? ShapeTensor(s.channels, LevelSize(width, s.level), LevelSize(height, s.level))
                                   : ShapeTensor(s.channels, s.width, s.height);
        const std::size_t size = static_cast<std::size_t>(shape.planeStride) * s.channels + 16;
        need[plan.storage[t]] = std::max(need[plan.storage[t]], size);
    }
    std::size_t floats = 0;
    for (std::size_t n : need) floats += static_cast<std::size_t>(RoundUp(static_cast<long>(n), 16));
    return floats;
}

Tensor& Network::PrepareInput(Workspace& ws, int width, int height, bool tile) const {
    const bool tiled = desc_.kind == ModelKind::Tiled;
    const BufferPlan& plan = tile ? tilePlan_ : plan_;
    ws.tile = tile;
    ws.tensors.resize(shapes_.size());
    ws.buffers.resize(plan.count);
    std::vector<std::size_t> need;
    BufferFloats(plan, width, height, need);
    for (int b = 0; b < plan.count; ++b) ws.buffers[b].Reserve(need[b]);
    for (std::size_t t = 0; t < shapes_.size(); ++t) {
        const TensorShape& s = shapes_[t];
        ws.tensors[t] = tiled ? ShapeTensor(s.channels, LevelSize(width, s.level), LevelSize(height, s.level))
                              : ShapeTensor(s.channels, s.width, s.height);
        ws.tensors[t].data = plan.storage[t] < 0 ? nullptr : ws.buffers[plan.storage[t]].data();
    }
    return ws.tensors[0];
}

const float* Network::ResultRow(const Workspace& ws, int c, int y) const {
    if (!(ws.tile && gatherResult_)) return ws.tensors.back().Row(c, y);
    for (uint16_t in : desc_.layers.back().inputs) {
        const Tensor& t = ws.tensors[in];
        if (c < t.channels) return t.Row(c, y);
        c -= t.channels;
    }
    return nullptr;  // past the result's channels
}

std::size_t Network::WorkspaceBytes(int width, int height) const {
    const bool tiled = desc_.kind == ModelKind::Tiled;
    std::vector<std::size_t> need;
    std::size_t floats = BufferFloats(tilePlan_, width, height, need);
    // The edge-padded copy of a convolution's input (RunConv): one plane of
    // a depthwise one (a tile's run is on a thread of its own), every plane
    // of a full one.
    std::size_t padded = 0;
    for (const LayerDesc& l : desc_.layers) {
        if (!IsConv(l.type)) continue;
        const int pad = l.dilation * (l.kernel - 1) / 2;
        if (pad == 0) continue;
        const TensorShape& s = shapes_[l.inputs[0]];
        const Tensor in = ShapeTensor(1, tiled ? LevelSize(width, s.level) : s.width,
                                      tiled ? LevelSize(height, s.level) : s.height);
        const std::size_t plane = static_cast<std::size_t>(RoundUp(in.rowStride + 2L * pad, 16)) * (in.height + 2 * pad);
        const int planes = l.type == LayerType::DepthwiseConv ? 1 : s.channels;
        padded = std::max(padded, plane * planes + 16);
    }
    return (floats + padded) * sizeof(float);
}

double Network::FlopsFor(int width, int height) const {
    double flops = 0.0;
    for (std::size_t i = 0; i < desc_.layers.size(); ++i) {
        const LayerDesc& l = desc_.layers[i];
        const TensorShape& in = shapes_[l.inputs[0]];
        const double pixels = desc_.kind == ModelKind::Tiled
                                  ? double(LevelSize(width, in.level)) * LevelSize(height, in.level)
                                  : double(in.width) * in.height;
        const double taps = double(l.kernel) * l.kernel;
        if (l.type == LayerType::Conv) flops += 2.0 * l.outChannels * in.channels * taps * pixels;
        if (l.type == LayerType::DepthwiseConv) flops += 2.0 * in.channels * taps * pixels;
    }
    return flops;
}

// ---------------------------------------------------------------------------
// Run
// ---------------------------------------------------------------------------

void Network::Forward(Workspace& ws, ForwardStats* stats) const {
    const auto start = std::chrono::steady_clock::now();
    if (stats) stats->layerSeconds.resize(desc_.layers.size(), 0.0);
    const int gathered = ws.tile && gatherResult_ ? static_cast<int>(desc_.layers.size()) - 1 : -1;
    for (const Step& step : steps_) {
        if (step.layer < 0 || step.layer == gathered) continue;
        const LayerDesc& l = desc_.layers[step.layer];
        const auto layerStart = std::chrono::steady_clock::now();
        const int out = step.layer + 1;
        switch (l.type) {
            case LayerType::Conv:
            case LayerType::DepthwiseConv: {
                const auto t0 = std::chrono::steady_clock::now();
                RunConv(ws, step);
                if (stats) {
                    stats->convSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                    const Tensor& in = ws.tensors[l.inputs[0]];
                    const double taps = double(l.kernel) * l.kernel * in.width * in.height;
                    stats->convFlops += 2.0 * taps * in.channels * (l.type == LayerType::Conv ? l.outChannels : 1);
                }
                break;
            }
            case LayerType::Relu:
            case LayerType::Sigmoid:
            case LayerType::Clamp: RunElementwise(ws, step); break;
            case LayerType::Add: RunAdd(ws, l, out); break;
            case LayerType::Concat: RunConcat(ws, l, out); break;
            case LayerType::GlobalAvgPool: RunPool(ws, l, out); break;
            case LayerType::Dense: RunDense(ws, l, out); break;
            case LayerType::AvgPool2: RunAvgPool2(ws, l, out); break;
            case LayerType::Upsample2: RunUpsample2(ws, l, out); break;
        }
        if (stats)
            stats->layerSeconds[step.layer] +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - layerStart).count();
    }
    if (stats) stats->totalSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

namespace {

// Copies channels [c0, c1) of in into planes of rowStride x (height + 2 pad)
// floats at padded, the edges repeating their outermost pixels so that a
// flat image stays flat up to its border; the rows run on past the width for
// whole vectors.
void PadPlanes(const Tensor& in, int c0, int c1, int pad, long rowStride, float* padded) {
    const int w = in.width;
    const int h = in.height;
    const int rows = h + 2 * pad;
    const long planeStride = rowStride * rows;
    ParallelRows((c1 - c0) * rows, [&](int begin, int end) {
        for (int r = begin; r < end; ++r) {
            const int c = c0 + r / rows;
            const int y = std::clamp(r % rows - pad, 0, h - 1);
            const float* src = in.Row(c, y);
            float* dst = padded + (c - c0) * planeStride + static_cast<long>(r % rows) * rowStride;
            std::fill(dst, dst + pad, src[0]);
            std::memcpy(dst + pad, src, sizeof(float) * w);
            std::fill(dst + pad + w, dst + rowStride, src[w - 1]);
        }
    });
}

void SigmoidRows(const Tensor& out, int c, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        float* r = out.Row(c, y);
        for (int x = 0; x < out.width; ++x) r[x] = Sigmoid(r[x]);
    }
}

}  // namespace

void Network::RunConv(Workspace& ws, const Step& step) const {
    const LayerDesc& l = desc_.layers[step.layer];
    const Tensor& in = ws.tensors[l.inputs[0]];
    const Tensor& out = ws.tensors[step.layer + 1];
    const int k = l.kernel;
    const int d = l.dilation;
    const int pad = d * (k - 1) / 2;
    const int w = in.width;
    const int h = in.height;
    const int channels = in.channels;
    const long paddedRowStride = RoundUp(in.rowStride + 2L * pad, 16);
    const long paddedPlaneStride = paddedRowStride * (h + 2 * pad);

    ConvJob job{};
    job.input = in.data;
    job.inRowStride = in.rowStride;
    job.inPlaneStride = in.planeStride;
    job.output = out.data;
    job.outRowStride = out.rowStride;
    job.outPlaneStride = out.planeStride;
    job.width = w;
    job.kernel = k;
    job.dilation = d;
    job.weights = l.weights.data();
    job.activation = step.activation;
    if (step.activation == kActClamp) {
        job.low = desc_.layers[step.folded].low;
        job.high = desc_.layers[step.folded].high;
    }
    const ConvRowsFn rows = RowsFor(ActiveIsa());
    const bool sigmoid = step.sigmoid;
    // A depthwise convolution on a thread of its own (a whole tile) pads and
    // runs one channel at a time, so its workspace holds one padded plane
    // instead of all of them; every row is computed from the same inputs.
    const bool byChannel = pad != 0 && l.type == LayerType::DepthwiseConv && InsideLoop();
    if (pad != 0) {
        const int padChannels = byChannel ? 1 : channels;
        job.input = ws.padded.Reserve(static_cast<std::size_t>(paddedPlaneStride) * padChannels + 16);
        job.inRowStride = paddedRowStride;
        job.inPlaneStride = paddedPlaneStride;
        if (!byChannel) PadPlanes(in, 0, channels, pad, paddedRowStride, ws.padded.data());
    }

    if (l.type == LayerType::Conv) {
        job.inChannels = channels;
        job.outChannels = l.outChannels;
        job.bias = l.weights.data() + static_cast<std::size_t>(l.outChannels) * channels * k * k;
        ParallelRows(h, [&](int begin, int end) {
            rows(job, begin, end);
            if (sigmoid)
                for (int c = 0; c < out.channels; ++c) SigmoidRows(out, c, begin, end);
        });
        return;
    }
    const float* bias = l.weights.data() + static_cast<std::size_t>(channels) * k * k;
    // Rows y0..y1 of channel c; planes says whether job.input holds every
    // channel's plane or only c's.
    const auto channelRows = [&](int c, int y0, int y1, bool planes) {
        ConvJob jc = job;
        if (planes) jc.input += c * job.inPlaneStride;
        jc.inChannels = 1;
        jc.output += c * job.outPlaneStride;
        jc.outChannels = 1;
        jc.weights += static_cast<std::size_t>(c) * k * k;
        jc.bias = bias + c;
        rows(jc, y0, y1);
        if (sigmoid) SigmoidRows(out, c, y0, y1);
    };
    if (byChannel) {
        for (int c = 0; c < channels; ++c) {
            PadPlanes(in, c, c + 1, pad, paddedRowStride, ws.padded.data());
            channelRows(c, 0, h, false);
        }
        return;
    }
    // Rows of one channel go to the kernel together, so that it can block them.
    ParallelRows(channels * h, [&](int begin, int end) {
        for (int u = begin; u < end;) {
            const int c = u / h;
            const int y0 = u % h;
            const int y1 = std::min(h, y0 + (end - u));
            channelRows(c, y0, y1, true);
            u += y1 - y0;
        }
    });
}

void Network::RunElementwise(Workspace& ws, const Step& step) const {
    const LayerDesc& l = desc_.layers[step.layer];
    const Tensor& in = ws.tensors[l.inputs[0]];
    const Tensor& out = ws.tensors[step.layer + 1];
    const int h = in.height;
    const int w = in.width;
    ParallelRows(in.channels * h, [&](int begin, int end) {
        for (int u = begin; u < end; ++u) {
            const float* src = in.Row(u / h, u % h);
            float* dst = out.Row(u / h, u % h);
            switch (l.type) {
                case LayerType::Relu:
                    for (int x = 0; x < w; ++x) dst[x] = Relu(src[x]);
                    break;
                case LayerType::Sigmoid:
                    for (int x = 0; x < w; ++x) dst[x] = Sigmoid(src[x]);
                    break;
                default:
                    for (int x = 0; x < w; ++x) dst[x] = Clamp(src[x], l.low, l.high);
                    break;
            }
        }
    });
}

void Network::RunAdd(Workspace& ws, const LayerDesc& l, int out) const {
    const Tensor& a = ws.tensors[l.inputs[0]];
    const Tensor& b = ws.tensors[l.inputs[1]];
    const Tensor& o = ws.tensors[out];
    const int h = a.height;
    const int w = a.width;
    ParallelRows(a.channels * h, [&](int begin, int end) {
        for (int u = begin; u < end; ++u) {
            const float* pa = a.Row(u / h, u % h);
            const float* pb = b.Row(u / h, u % h);
            float* po = o.Row(u / h, u % h);
            for (int x = 0; x < w; ++x) po[x] = pa[x] + pb[x];
        }
    });
}

void Network::RunConcat(Workspace& ws, const LayerDesc& l, int out) const {
    const Tensor& o = ws.tensors[out];
    const int h = o.height;
    std::vector<std::pair<const Tensor*, int>> sources;  // per output channel
    for (uint16_t in : l.inputs)
        for (int c = 0; c < ws.tensors[in].channels; ++c) sources.emplace_back(&ws.tensors[in], c);
    ParallelRows(o.channels * h, [&](int begin, int end) {
        for (int u = begin; u < end; ++u) {
            const auto& [src, c] = sources[u / h];
            std::memcpy(o.Row(u / h, u % h), src->Row(c, u % h), sizeof(float) * o.width);
        }
    });
}

void Network::RunPool(Workspace& ws, const LayerDesc& l, int out) const {
    const Tensor& in = ws.tensors[l.inputs[0]];
    const Tensor& o = ws.tensors[out];
    const int h = in.height;
    const int w = in.width;
    ws.rowSums.assign(static_cast<std::size_t>(in.channels) * h, 0.0);
    ParallelRows(in.channels * h, [&](int begin, int end) {
        for (int u = begin; u < end; ++u) {
            const float* r = in.Row(u / h, u % h);
            double sum = 0.0;
            for (int x = 0; x < w; ++x) sum += r[x];
            ws.rowSums[u] = sum;
        }
    });
    // Rows are added in order on this thread: the same sum for any thread count.
    for (int c = 0; c < in.channels; ++c) {
        double sum = 0.0;
        for (int y = 0; y < h; ++y) sum += ws.rowSums[static_cast<std::size_t>(c) * h + y];
        o.Row(c, 0)[0] = static_cast<float>(sum / (double(w) * h));
    }
}

void Network::RunAvgPool2(Workspace& ws, const LayerDesc& l, int out) const {
    const Tensor& in = ws.tensors[l.inputs[0]];
    const Tensor& o = ws.tensors[out];
    const int h = o.height;
    const int w = o.width;
    const int lastX = in.width - 1;
    const int lastY = in.height - 1;
    ParallelRows(o.channels * h, [&](int begin, int end) {
        for (int u = begin; u < end; ++u) {
            const int c = u / h;
            const int y = u % h;
            const float* r0 = in.Row(c, 2 * y);
            const float* r1 = in.Row(c, std::min(2 * y + 1, lastY));
            float* dst = o.Row(c, y);
            const int whole = in.width / 2;  // blocks with both columns
            for (int x = 0; x < whole; ++x)
                dst[x] = ((r0[2 * x] + r0[2 * x + 1]) + (r1[2 * x] + r1[2 * x + 1])) * 0.25f;
            if (whole < w) dst[whole] = ((r0[lastX] + r0[lastX]) + (r1[lastX] + r1[lastX])) * 0.25f;
        }
    });
}

void Network::RunUpsample2(Workspace& ws, const LayerDesc& l, int out) const {
    // Output pixel 2X lies a quarter of a coarse pixel before coarse pixel X,
    // 2X + 1 a quarter after it: weights 3/4 and 1/4, rows first.
    const Tensor& in = ws.tensors[l.inputs[0]];
    const Tensor& o = ws.tensors[out];
    const int h = o.height;
    const int w = o.width;
    const int lastX = in.width - 1;
    const int lastY = in.height - 1;
    // Each output row: its two coarse rows blended, then widened.
    ParallelRows(o.channels * h, [&](int begin, int end) {
        std::vector<float> blend(static_cast<std::size_t>(in.width) + 2);
        for (int u = begin; u < end; ++u) {
            const int c = u / h;
            const int y = u % h;
            const int near = y / 2;
            const int far = std::clamp(y % 2 == 0 ? near - 1 : near + 1, 0, lastY);
            const float* a = in.Row(c, near);
            const float* b = in.Row(c, far);
            float* v = blend.data() + 1;  // with the edges repeated on both sides
            for (int x = 0; x <= lastX; ++x) v[x] = 0.75f * a[x] + 0.25f * b[x];
            v[-1] = v[0];
            v[lastX + 1] = v[lastX];
            float* dst = o.Row(c, y);
            const int pairs = w / 2;
            for (int x = 0; x < pairs; ++x) {
                const float mid = 0.75f * v[x];
                dst[2 * x] = mid + 0.25f * v[x - 1];
                dst[2 * x + 1] = mid + 0.25f * v[x + 1];
            }
            if (w % 2 != 0) dst[w - 1] = 0.75f * v[pairs] + 0.25f * v[pairs - 1];
        }
    });
}

void Network::RunDense(Workspace& ws, const LayerDesc& l, int out) const {
    const Tensor& in = ws.tensors[l.inputs[0]];
    const Tensor& o = ws.tensors[out];
    const int n = in.channels;
    const float* bias = l.weights.data() + static_cast<std::size_t>(l.outChannels) * n;
    for (int j = 0; j < l.outChannels; ++j) {
        float sum = bias[j];
        const float* w = l.weights.data() + static_cast<std::size_t>(j) * n;
        for (int i = 0; i < n; ++i) sum += w[i] * in.Row(i, 0)[0];
        o.Row(j, 0)[0] = sum;
    }
}

}  // namespace synaptor
