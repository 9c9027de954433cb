#include "Located.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Locator.h"
#include "ThreadPool.h"

namespace synaptor {

namespace {

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) x [y0, y1)
};

// Distance from p to the segment a-b.
double SegmentDistance(PointF p, PointF a, PointF b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return std::sqrt(ex * ex + ey * ey);
}

// How far inside the opening the pixel centre lies, 0..1: 1 once it is a
// twentieth of the eye's width from the outline.
float Depth(PointF p, const EyeOutline& o) {
    if (!InsideOutline(p, o)) return 0.0f;
    double d = 1e30;
    for (std::size_t i = 0, j = o.size() - 1; i < o.size(); j = i++) d = std::min(d, SegmentDistance(p, o[j], o[i]));
    const double width = std::hypot(o[3].x - o[0].x, o[3].y - o[0].y);
    const double feather = std::max(0.75, width / 20.0);
    return static_cast<float>(std::min(1.0, d / feather));
}

Box Bounds(const EyeOutline& o) {
    float x0 = o[0].x, x1 = o[0].x, y0 = o[0].y, y1 = o[0].y;
    for (const PointF& p : o) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    return Box{static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)), static_cast<int>(std::ceil(x1)) + 1,
               static_cast<int>(std::ceil(y1)) + 1};
}

// The region the network runs on for one opening: its bounds, widened by
// the network's reach at the working scale, started on a multiple of the
// working pixel, within the photograph.
Box Region(const Box& b, int reach, int s, int width, int height) {
    Box r{b.x0 - reach, b.y0 - reach, b.x1 + reach, b.y1 + reach};
    r.x0 = std::max(0, r.x0) / s * s;
    r.y0 = std::max(0, r.y0) / s * s;
    r.x1 = std::min(width, r.x1);
    r.y1 = std::min(height, r.y1);
    return r;
}

// The opening depth of every pixel of a region, over all openings.
std::vector<float> Depths(const Box& r, const std::vector<EyeOutline>& eyes) {
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    std::vector<float> depth(static_cast<std::size_t>(w) * h, 0.0f);
    for (const EyeOutline& eye : eyes) {
        const Box b = Bounds(eye);
        for (int y = std::max(b.y0, r.y0); y < std::min(b.y1, r.y1); ++y)
            for (int x = std::max(b.x0, r.x0); x < std::min(b.x1, r.x1); ++x) {
                float& d = depth[static_cast<std::size_t>(y - r.y0) * w + (x - r.x0)];
                d = std::max(d, Depth(PointF{x + 0.5f, y + 0.5f}, eye));
            }
    }
    return depth;
}

// The photograph itself in the colour channels, 0 in the others, over the
// box [x0, x0 + width) x [y0, y0 + height) of it, into output (rows of that
// width).
void WritePhotograph(const ImageView& in, const Box& box, int outC, float* output) {
    const int copied = std::min(in.channels, outC);
    const int w = box.x1 - box.x0;
    const auto rows = [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const float* src = in.data + (static_cast<std::size_t>(box.y0 + y) * in.width + box.x0) * in.channels;
            float* dst = output + static_cast<std::size_t>(y) * w * outC;
            for (int x = 0; x < w; ++x, src += in.channels, dst += outC) {
                for (int c = 0; c < copied; ++c) dst[c] = src[c];
                for (int c = copied; c < outC; ++c) dst[c] = 0.0f;
            }
        }
    };
    const int h = box.y1 - box.y0;
    if (static_cast<long long>(w) * h < (1 << 16)) {
        rows(0, h);  // a region's patch: not worth waking the pool
    } else {
        ParallelRows(h, rows);
    }
}

// One opening's run: the region, each pixel's depth, its face's balance
// (FoundFace::balance) and the network's output over the region.
struct RegionRun {
    Box region;
    std::vector<float> depth;
    std::array<float, 3> balance;
    std::vector<float> result;
};

// Writes run's output, where its depth is above zero, into the part of
// target (the output over box, outC channels) that the two share.
void PasteRun(const RegionRun& run, int outC, const Box& box, float* target) {
    const Box& r = run.region;
    const int w = r.x1 - r.x0, tw = box.x1 - box.x0;
    for (int y = std::max(r.y0, box.y0); y < std::min(r.y1, box.y1); ++y)
        for (int x = std::max(r.x0, box.x0); x < std::min(r.x1, box.x1); ++x) {
            const std::size_t p = static_cast<std::size_t>(y - r.y0) * w + (x - r.x0);
            if (run.depth[p] <= 0.0f) continue;
            float* dst = target + (static_cast<std::size_t>(y - box.y0) * tw + (x - box.x0)) * outC;
            std::copy(run.result.data() + p * outC, run.result.data() + (p + 1) * outC, dst);
        }
}

// Runs the network on one region into run.result, the region's colours
// multiplied by the face's balance before and divided by it after.
RunStatus RunRegion(const Network& net, const ImageView& in, RegionRun& run, int tile, int step, int scale,
                    const TileProgress& progress, std::string& error, ForwardStats* stats) {
    const Box& r = run.region;
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    const int inC = in.channels + 1;
    const int outC = net.desc().outputChannels;
    std::vector<float> crop(static_cast<std::size_t>(w) * h * inC);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float* src = in.data + (static_cast<std::size_t>(r.y0 + y) * in.width + r.x0 + x) * in.channels;
            float* dst = crop.data() + (static_cast<std::size_t>(y) * w + x) * inC;
            for (int c = 0; c < in.channels; ++c) dst[c] = c < 3 ? src[c] * run.balance[c] : src[c];
            dst[in.channels] = run.depth[static_cast<std::size_t>(y) * w + x];
        }
    run.result.resize(static_cast<std::size_t>(w) * h * outC);
    const RunStatus status = PredictByTiles(net, ImageView{w, h, inC, crop.data()}, tile, step, scale, progress,
                                            run.result.data(), error, stats);
    for (std::size_t p = 0; p < run.result.size(); p += outC)
        for (int c = 0; c < std::min(3, outC); ++c) run.result[p + c] /= run.balance[c];
    return status;
}

// Locates the openings and runs the network around each, in order; the
// progress of a located run up to 95; total counts the openings.
RunStatus RunOpenings(const Network& net, const ImageView& input, int tile, int step, int scale,
                      const TileProgress& progress, std::vector<RegionRun>& runs, int& total, std::string& error,
                      ForwardStats* stats) {
    ImageView full = input;
    full.channels = input.channels + 1;
    error = CheckTiledArguments(net, full, tile, step, scale);
    if (!error.empty()) return RunStatus::Invalid;
    if (progress && progress(0.0f, 0, 1)) return RunStatus::Stopped;

    std::vector<FoundFace> faces;
    if (!LocateFaces(input, true, faces, error)) return RunStatus::Invalid;
    std::vector<EyeOutline> eyes;
    std::vector<std::array<float, 3>> balances;  // each eye's face's
    for (const FoundFace& face : faces) {
        eyes.insert(eyes.end(), face.eyes.begin(), face.eyes.end());
        balances.insert(balances.end(), face.eyes.size(), face.balance);
    }
    total = static_cast<int>(eyes.size());
    if (progress && progress(20.0f, 0, total)) return RunStatus::Stopped;

    const int s = std::abs(scale);
    const int reach = (net.receptiveRadius() + net.tileAlignment() + 2) * s;
    for (int i = 0; i < total; ++i) {
        const Box region = Region(Bounds(eyes[i]), reach, s, input.width, input.height);
        if (region.x1 <= region.x0 || region.y1 <= region.y0) continue;
        RegionRun run{region, Depths(region, eyes), balances[i], {}};
        TileProgress part;
        if (progress)
            part = [&](float percent, intptr_t, intptr_t) {
                return progress(20.0f + 75.0f * (static_cast<float>(i) + percent / 100.0f) / static_cast<float>(total),
                                i, total);
            };
        const RunStatus status = RunRegion(net, input, run, tile, step, scale, part, error, stats);
        if (status != RunStatus::Done) return status;
        runs.push_back(std::move(run));
    }
    return RunStatus::Done;
}

}  // namespace

RunStatus PredictOnOpenings(const Network& net, const ImageView& input, int tile, int step, int scale,
                            const TileProgress& progress, float* output, std::string& error, ForwardStats* stats) {
    std::vector<RegionRun> runs;
    int total = 0;
    const RunStatus status = RunOpenings(net, input, tile, step, scale, progress, runs, total, error, stats);
    if (status != RunStatus::Done) return status;
    const int outC = net.desc().outputChannels;
    const Box whole{0, 0, input.width, input.height};
    WritePhotograph(input, whole, outC, output);
    // Later regions overwrite earlier ones where they overlap.
    for (const RegionRun& run : runs) PasteRun(run, outC, whole, output);
    if (progress && progress(100.0f, total, total))
        return RunStatus::Stopped;
    return RunStatus::Done;
}

RunStatus PredictPatchesOnOpenings(const Network& net, const ImageView& input, int tile, int step, int scale,
                                   const TileProgress& progress, std::vector<OutputPatch>& patches,
                                   std::string& error, ForwardStats* stats) {
    patches.clear();
    std::vector<RegionRun> runs;
    int total = 0;
    const RunStatus status = RunOpenings(net, input, tile, step, scale, progress, runs, total, error, stats);
    if (status != RunStatus::Done) return status;
    const int outC = net.desc().outputChannels;
    for (const RegionRun& own : runs) {
        const Box& box = own.region;
        OutputPatch patch{box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0, {}};
        patch.pixels.resize(static_cast<std::size_t>(patch.width) * patch.height * outC);
        WritePhotograph(input, box, outC, patch.pixels.data());
        // Every run in the order of the whole output's, so that patches
        // that overlap hold the same values.
        for (const RegionRun& run : runs) PasteRun(run, outC, box, patch.pixels.data());
        patches.push_back(std::move(patch));
    }
    if (progress && progress(100.0f, total, total))
        return RunStatus::Stopped;
    return RunStatus::Done;
}

bool FaceHeightValues(const ImageView& input, float& share, float& found, std::string& error) {
    std::vector<FoundFace> faces;
    if (!LocateFaces(input, false, faces, error)) return false;
    found = faces.empty() ? 0.0f : 1.0f;
    // The detector's box runs from the brows to the chin, about four fifths
    // of the face's height.
    share = faces.empty() ? 0.0f : std::min(1.0f, 1.25f * faces.front().height / static_cast<float>(input.height));
    return true;
}

}  // namespace synaptor
