/*
 * Runs a network over an image in overlapping tiles and joins the results into one interleaved
 * output. A run first checks its arguments, then averages the image down when the scale asks for
 * it, and cuts the working image into spans along each axis. Each tile is computed with a margin,
 * but only its kept rectangle is written. Those rectangles do not overlap, so tiles can run on
 * several threads without locking the result. A downscaled result is interpolated back to full
 * size, either alone or as a change added to the input. The same span rules also decide how many
 * tiles may run at once within a memory budget.
 */
#include "Tiling.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "ThreadPool.h"

namespace synaptor {

namespace {

// The floats come back uninitialised, so a buffer must be filled before it is read; a failed
// allocation throws std::bad_alloc.
FloatArray AllocFloats(std::size_t count) { return AllocFloatArray(count); }

// Box average by s; edge blocks average the pixels they have.
void Downscale(const ImageView& in, int s, int outW, int outH, float* out) {
    const int c = in.channels;
    ParallelRows(outH, [&](int begin, int end) {
        // One accumulator per chunk of rows, so threads never share it. It is in double so that
        // adding up a large block loses little precision.
        std::vector<double> sum(c);
        for (int Y = begin; Y < end; ++Y) {
            const int y0 = Y * s;
            // The caller rounds outW and outH up, so the last block may be short but holds at
            // least one pixel. With width 10 and s 4, outW is 3 and the last block covers columns
            // 8 and 9.
            const int y1 = std::min(in.height, y0 + s);
            for (int X = 0; X < outW; ++X) {
                const int x0 = X * s;
                const int x1 = std::min(in.width, x0 + s);
                std::fill(sum.begin(), sum.end(), 0.0);
                for (int y = y0; y < y1; ++y) {
                    const float* p = in.data + (static_cast<std::size_t>(y) * in.width + x0) * c;
                    for (int x = x0; x < x1; ++x, p += c)
                        for (int k = 0; k < c; ++k) sum[k] += p[k];
                }
                // Dividing by the pixels really summed, not by s * s, keeps short edge blocks from
                // coming out too dark.
                const double n = double(x1 - x0) * (y1 - y0);
                float* o = out + (static_cast<std::size_t>(Y) * outW + X) * c;
                for (int k = 0; k < c; ++k) o[k] = static_cast<float>(sum[k] / n);
            }
        }
    });
}

// Source position and weight of each full-size coordinate, pixel centres aligned.
struct Tap {
    // A sample is v[i0] + (v[i1] - v[i0]) * f, with f in [0, 1) and both indices inside the small
    // image.
    int i0;
    int i1;
    float f;
};

// Builds the table for one axis: full is the large size, small the reduced one.
std::vector<Tap> Taps(int full, int small, int s) {
    std::vector<Tap> taps(full);
    for (int x = 0; x < full; ++x) {
        // With s = 4, x = 6 gives u = 6.5 / 4 - 0.5 = 1.125, so small pixel 1 with weight 0.125
        // towards pixel 2.
        const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(s) - 0.5f;
        int i0 = static_cast<int>(std::floor(u));
        float f = u - static_cast<float>(i0);
        // The first coordinates lie before the centre of small pixel 0 and repeat it instead of
        // extrapolating: with s = 4, x = 0 gives u = -0.375.
        if (i0 < 0) {
            i0 = 0;
            f = 0.0f;
        }
        // The same at the far end. It also covers small == 1, where each coordinate maps to pixel
        // 0.
        if (i0 >= small - 1) {
            i0 = small - 1;
            f = 0.0f;
        }
        // The min matters only for the last pixel, where f is 0 but Upsample still reads i1.
        taps[x] = Tap{i0, std::min(i0 + 1, small - 1), f};
    }
    return taps;
}

// output = upsampled(work), plus the input on the first addInput channels.
void Upsample(const float* work, int smallW, int smallH, int channels, int s, const ImageView& in, int addInput,
              float* output) {
    // The tables are built once before the loop and only read by the threads; columns share tx,
    // rows share ty.
    const std::vector<Tap> tx = Taps(in.width, smallW, s);
    const std::vector<Tap> ty = Taps(in.height, smallH, s);
    ParallelRows(in.height, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const Tap& t = ty[y];
            const float* r0 = work + static_cast<std::size_t>(t.i0) * smallW * channels;
            const float* r1 = work + static_cast<std::size_t>(t.i1) * smallW * channels;
            float* o = output + static_cast<std::size_t>(y) * in.width * channels;
            const float* src = in.data + static_cast<std::size_t>(y) * in.width * in.channels;
            for (int x = 0; x < in.width; ++x) {
                const Tap& u = tx[x];
                for (int c = 0; c < channels; ++c) {
                    const float a = r0[u.i0 * channels + c], b = r0[u.i1 * channels + c];
                    const float d = r1[u.i0 * channels + c], e = r1[u.i1 * channels + c];
                    // Interpolates along x in both source rows, then between the two rows along y.
                    const float top = a + (b - a) * u.f;
                    const float bottom = d + (e - d) * u.f;
                    float v = top + (bottom - top) * t.f;
                    // The input has its own channel count, so its index steps by in.channels while
                    // the output steps by channels.
                    if (c < addInput) v += src[static_cast<std::size_t>(x) * in.channels + c];
                    o[static_cast<std::size_t>(x) * channels + c] = v;
                }
            }
        }
    });
}

// The tiles' workspaces are smaller than the allocator's mapping threshold
// and live in the worker threads' arenas: once freed they would stay
// resident under the full-size output written next. They go back now.
void ReleaseFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// The two spans are independent, so a tile is any pairing of a column span with a row span.
struct Tile {
    TileSpan x;
    TileSpan y;
};

// One tile: cut from the working image, run, and its kept part written out.
void RunTile(const Network& net, const ImageView& working, const Tile& t, float* work, Workspace& ws,
             ForwardStats* stats) {
    const int inC = working.channels;
    const int outC = net.desc().outputChannels;
    const TileSpan& tx = t.x;
    const TileSpan& ty = t.y;
    // The tensor belongs to the workspace, and Forward is given only the workspace, so the pixels
    // must be in place before that call. The row loops here run on the current thread alone when
    // the tile itself is a pool task.
    Tensor& input = net.PrepareInput(ws, tx.length, ty.length, true);
    ParallelRows(ty.length, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const float* src = working.data + (static_cast<std::size_t>(ty.start + y) * working.width + tx.start) * inC;
            for (int c = 0; c < inC; ++c) {
                float* dst = input.Row(c, y);
                // Turns interleaved pixels into separate planes, one channel at a time.
                for (int x = 0; x < tx.length; ++x) dst[x] = src[static_cast<std::size_t>(x) * inC + c];
            }
        }
    });
    net.Forward(ws, stats);
    // May be zero or more; a tile with no kept rows makes ParallelRows return at once.
    const int keepW = tx.keepEnd - tx.keepBegin;
    ParallelRows(ty.keepEnd - ty.keepBegin, [&](int begin, int end) {
        for (int r = begin; r < end; ++r) {
            const int y = ty.keepBegin + r;
            float* dst = work + (static_cast<std::size_t>(y) * working.width + tx.keepBegin) * outC;
            for (int c = 0; c < outC; ++c) {
                // Result rows count from the tile's own origin, the output from the image's. A
                // tile starting at 288 that keeps 344 to 598 skips 56 result columns and copies
                // 254.
                const float* src = net.ResultRow(ws, c, y - ty.start) + (tx.keepBegin - tx.start);
                for (int x = 0; x < keepW; ++x) dst[static_cast<std::size_t>(x) * outC + c] = src[x];
            }
        }
    });
}

// Runs the tiles over the working image (interleaved) into work (interleaved),
// up to wholeTiles tiles at once, one thread on each, or all threads on the
// rows of each tile (wholeTiles 0; see WholeTileThreads). Both give the same
// result: each pixel is computed by one thread in one fixed order of
// operations.
RunStatus RunTiles(const Network& net, const ImageView& working, int tile, int step, int wholeTiles,
                   const TileProgress& progress, float* work, ForwardStats* stats) {
    const std::vector<TileSpan> xs = TileSpans(working.width, tile, step, net.tileAlignment());
    const std::vector<TileSpan> ys = TileSpans(working.height, tile, step, net.tileAlignment());
    std::vector<Tile> tiles;
    for (const TileSpan& ty : ys)
        for (const TileSpan& tx : xs) tiles.push_back(Tile{tx, ty});
    const int total = static_cast<int>(tiles.size());
    // Tiles account for 95 percent; Run reports 100 once the output is complete.
    const auto percent = [total](int done) { return 95.0f * static_cast<float>(done) / static_cast<float>(total); };
    if (progress && progress(0.0f, 0, total)) return RunStatus::Stopped;

    if (wholeTiles < 2) {
        // One workspace serves all tiles in turn, so its storage is reused. Stopping leaves the
        // tiles finished so far in work.
        Workspace ws;
        for (int i = 0; i < total; ++i) {
            RunTile(net, working, tiles[i], work, ws, stats);
            if (progress && progress(percent(i + 1), i + 1, total)) return RunStatus::Stopped;
        }
        return RunStatus::Done;
    }

    // What one running tile needs for itself: sharing either member between concurrent tiles would
    // be a data race.
    struct Slot {
        Workspace ws;
        ForwardStats stats;
    };
    std::mutex slotsMutex;
    std::condition_variable slotReturned;
    std::vector<std::unique_ptr<Slot>> idle;
    int slots = 0;  // made so far, at most wholeTiles: a thread beyond them waits for one to be idle
    std::atomic<int> done{0};
    std::atomic<bool> stop{false};
    const std::thread::id caller = std::this_thread::get_id();
    ParallelTasks(total, [&](int i) {
        // The pool has no way to cancel a loop, so after a stop the remaining tasks still arrive
        // and return here. Tiles already running finish.
        if (stop.load()) return;
        std::unique_ptr<Slot> slot;
        {
            std::unique_lock<std::mutex> lock(slotsMutex);
            // There can be more pool threads than slots, and those beyond wholeTiles sleep here;
            // this is what holds memory to the budget.
            slotReturned.wait(lock, [&] { return !idle.empty() || slots < wholeTiles; });
            if (!idle.empty()) {
                // Takes the slot returned last, whose workspace has already been used.
                slot = std::move(idle.back());
                idle.pop_back();
            } else {
                // Claims the place under the lock, so two threads cannot both take the last one.
                // The slot itself is built after unlocking, to keep the lock short.
                ++slots;
            }
        }
        if (!slot) slot = std::make_unique<Slot>();
        RunTile(net, working, tiles[i], work, slot->ws, stats ? &slot->stats : nullptr);
        {
            std::lock_guard<std::mutex> lock(slotsMutex);
            idle.push_back(std::move(slot));
        }
        // One returned slot can satisfy only one waiter.
        slotReturned.notify_one();
        // Counts tiles from all threads, so a report by the caller includes those the workers
        // finished since its last one.
        const int n = ++done;
        // The progress callback belongs to the calling thread.
        if (progress && std::this_thread::get_id() == caller && progress(percent(n), n, total)) stop.store(true);
    });
    // All tasks have ended by now and their slots are back in idle, so this needs no lock.
    if (stats)
        for (const auto& slot : idle) {
            stats->convSeconds += slot->stats.convSeconds;
            stats->convFlops += slot->stats.convFlops;
            stats->totalSeconds += slot->stats.totalSeconds;
            stats->layerSeconds.resize(slot->stats.layerSeconds.size(), 0.0);
            for (std::size_t i = 0; i < slot->stats.layerSeconds.size(); ++i)
                stats->layerSeconds[i] += slot->stats.layerSeconds[i];
        }
    return stop.load() ? RunStatus::Stopped : RunStatus::Done;
}

RunStatus Run(const Network& net, const ImageView& input, int tile, int step, int scale, const TileProgress& progress,
              float* output, std::string& error, ForwardStats* stats) {
    // Must come first: the divisions and buffer sizes below rely on a non-zero scale and a
    // positive image size.
    error = CheckTiledArguments(net, input, tile, step, scale);
    if (!error.empty()) return RunStatus::Invalid;
    const int s = scale < 0 ? -scale : scale;
    const int outC = net.desc().outputChannels;
    const int wholeTiles = WholeTileThreads(net, input.width, input.height, tile, step, scale, ThreadCount());

    // Scales 1 and -1 take the same path: tiles write straight into output and no input is added.
    if (s == 1) {
        const RunStatus status = RunTiles(net, input, tile, step, wholeTiles, progress, output, stats);
        // The workspaces died when RunTiles returned. Trimming before the status check covers
        // stopped runs too.
        ReleaseFreedMemory();
        if (status != RunStatus::Done) return status;
    } else {
        // Rounded up, so a partial block at the right or bottom edge still gets a pixel.
        const int smallW = (input.width + s - 1) / s;
        const int smallH = (input.height + s - 1) / s;
        const std::size_t smallPixels = static_cast<std::size_t>(smallW) * smallH;
        FloatArray down = AllocFloats(smallPixels * input.channels);
        Downscale(input, s, smallW, smallH, down.get());
        // Points into down, which must therefore stay alive until the tiles have run.
        const ImageView working{smallW, smallH, input.channels, down.get()};
        FloatArray work = AllocFloats(smallPixels * outC);
        const RunStatus status = RunTiles(net, working, tile, step, wholeTiles, progress, work.get(), stats);
        ReleaseFreedMemory();
        if (status != RunStatus::Done) return status;
        int addInput = 0;
        // For example, input 0.50, block average 0.40 and network result 0.46 leave a change of
        // 0.06 and an output of 0.56, so detail lost in the averaging survives.
        if (scale < 0) {
            // Only the change the network made is upsampled onto the photograph.
            addInput = std::min(input.channels, outC);
            ParallelRows(smallH, [&](int begin, int end) {
                for (int y = begin; y < end; ++y)
                    for (std::size_t p = static_cast<std::size_t>(y) * smallW; p < (y + 1) * std::size_t(smallW); ++p)
                        for (int c = 0; c < addInput; ++c) work[p * outC + c] -= down[p * input.channels + c];
            });
        }
        // The full-size output is written next: the working copy of the
        // input is not needed for it and goes first.
        down.reset();
        Upsample(work.get(), smallW, smallH, outC, s, input, addInput, output);
    }
    // Even here the callback can turn the status into Stopped, although output is already
    // complete.
    if (progress && progress(100.0f, 0, 0)) return RunStatus::Stopped;
    return RunStatus::Done;
}

}  // namespace

// Returns how many tiles may run side by side, or 0 to share each tile's rows among all threads.
// The answer is never 1.
int WholeTileThreads(const Network& net, int width, int height, int tile, int step, int scale, int threads) {
    const int s = scale < 0 ? -scale : scale;
    if (threads < 2 || width <= 0 || height <= 0 || tile <= 0 || step <= 0 || s < 1) return 0;
    const int workingW = (width + s - 1) / s, workingH = (height + s - 1) / s;
    const std::vector<TileSpan> xs = TileSpans(workingW, tile, step, net.tileAlignment());
    const std::vector<TileSpan> ys = TileSpans(workingH, tile, step, net.tileAlignment());
    // With fewer tiles than threads some threads would have nothing to do, so the rows are shared
    // instead.
    if (xs.size() * ys.size() < static_cast<std::size_t>(threads)) return 0;
    // A workspace grows to the longest tile it runs.
    const auto longest = [](const std::vector<TileSpan>& spans) {
        int n = 0;
        for (const TileSpan& t : spans) n = std::max(n, t.length);
        return n;
    };
    const double workspace = static_cast<double>(net.WorkspaceBytes(longest(xs), longest(ys)));
    const double output = static_cast<double>(width) * height * net.desc().outputChannels * sizeof(float);
    // A downscaled run holds its working copy while the tiles run and the
    // full-size output after them (Run): workspaces within the difference
    // add nothing to its peak. Tiles at full size write into the output
    // itself; their workspaces may take half as much again. A workspace of
    // up to 32 MiB per thread is always allowed.
    const double working = static_cast<double>(workingW) * workingH * net.desc().inputChannels * sizeof(float);
    // For 6000 x 4000 pixels with 3 channels in and out and 4 threads, s = 1 gives 144 MB (half
    // the output), and s = 2 gives 288 - 72 = 216 MB; the floor is about 134 MB.
    const double budget = std::max(s == 1 ? output / 2.0 : output - working, 32.0 * 1024 * 1024 * threads);
    const double fit = std::floor(budget / std::max(workspace, 1.0));
    if (fit >= threads) return threads;
    // Fewer tiles than threads are accepted only if at least half the threads get one. With 8
    // threads and a budget of 268 MB, 60 MB workspaces give 4 tiles, while 70 MB ones fit 3 times
    // and give 0.
    return fit >= 2 && 2 * fit >= threads ? static_cast<int>(fit) : 0;
}

// Example: size 900, tile 400, step 300, align 16. The starts 0, 300, 500 are aligned down to 0,
// 288, 496, the lengths become 400, 412, 404, and the kept parts are 0 to 344, 344 to 598 and 598
// to 900.
std::vector<TileSpan> TileSpans(int size, int tile, int step, int align) {
    std::vector<TileSpan> spans;
    if (size <= 0 || tile <= 0 || step <= 0 || align <= 0) return spans;
    const int length = std::min(tile, size);
    std::vector<int> starts{0};
    while (starts.back() + length < size) {
        int next = starts.back() + step;
        // The last tile is pulled back to end at the image edge, so it overlaps its neighbour more
        // instead of being shorter.
        if (next + length > size) next = size - length;
        starts.push_back(next);
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        TileSpan t;
        // Aligning moves the start down but leaves the end, so the span can grow by up to align -
        // 1 beyond the tile size.
        t.start = starts[i] - starts[i] % align;
        t.length = starts[i] + length - t.start;
        // Starting where the previous span stopped makes the kept parts cover the axis once,
        // without gaps or double writes.
        t.keepBegin = i == 0 ? 0 : spans.back().keepEnd;
        // The cut lies in the middle of the overlap with the next tile.
        const int nextStart = i + 1 == starts.size() ? 0 : starts[i + 1] - starts[i + 1] % align;
        t.keepEnd = i + 1 == starts.size() ? size : std::max(t.keepBegin, (nextStart + starts[i] + length) / 2);
        spans.push_back(t);
    }
    return spans;
}

// Returns the first problem found, or an empty string when the arguments are usable; Run turns a
// non-empty text into RunStatus::Invalid.
std::string CheckTiledArguments(const Network& net, const ImageView& input, int tile, int step, int scale) {
    const ModelDesc& m = net.desc();
    if (m.kind != ModelKind::Tiled) return "model " + m.name + " is a vector model and cannot run by tiles";
    if (input.data == nullptr) return "the input image has no pixels";
    if (input.width <= 0 || input.height <= 0)
        return "the input image size " + std::to_string(input.width) + " x " + std::to_string(input.height) +
               " is not positive";
    // Multiplied as long long, since 50000 x 50000 already exceeds an int.
    if (static_cast<long long>(input.width) * input.height > kMaxPixels)
        return "the input image of " + std::to_string(input.width) + " x " + std::to_string(input.height) +
               " pixels is too large";
    if (input.channels != m.inputChannels)
        return "the input image has " + std::to_string(input.channels) + " channels, model " + m.name + " takes " +
               std::to_string(m.inputChannels);
    if (tile <= 0 || tile > kMaxTile)
        return "tile size " + std::to_string(tile) + " is outside 1.." + std::to_string(kMaxTile);
    if (step <= 0) return "tile step " + std::to_string(step) + " is not positive";
    // With tile 100 and step 150 the cut would fall at 125, and RunTile would copy columns the
    // first tile never computed.
    if (step > tile)
        return "tile step " + std::to_string(step) + " is larger than the tile size " + std::to_string(tile) +
               " and would leave gaps";
    if (scale == 0) return "scale 0 is not a downscale divisor";
    return {};
}

RunStatus PredictByTiles(const Network& net, const ImageView& input, int tile, int step, int scale,
                         const TileProgress& progress, float* output, std::string& error, ForwardStats* stats) {
    return Run(net, input, tile, step, scale, progress, output, error, stats);
}

// Runs the image as a single tile through the same path. Unlike PredictByTiles it takes scale 0 as
// 1.
RunStatus PredictWhole(const Network& net, const ImageView& input, int scale, float* output, std::string& error) {
    const int s = scale < 0 ? -scale : (scale == 0 ? 1 : scale);
    // The longer working side serves as tile size, and TileSpans shortens it on the other axis:
    // 1000 x 600 at scale -2 gives tile 500 and spans of 500 and 300. A side above kMaxTile is
    // refused by the argument check.
    const int side = std::max((input.width + s - 1) / s, (input.height + s - 1) / s);
    const int tile = std::max(1, side);
    return Run(net, input, tile, tile, scale, {}, output, error, nullptr);
}

}  // namespace synaptor
