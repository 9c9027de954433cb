// The render path on a 24-megapixel portrait, with the real inference
// library and model, as the Ocelline edition runs it:
//   - the new-photograph set-up (buffers, face size, display copy, preview),
//   - the whole first render pass (network, eye mask, display copy of the
//     output, blend, preview) in seconds,
//   - a re-render after a strength change (no network) in milliseconds,
//     against one pass of memory traffic over the buffers it touches,
//   - the peak resident memory in bytes per pixel.
//   bench_render [width height]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "PhotoCreator.h"
#include "kernels/TenSlices.h"
#include "platform/Resources.h"
#include "support/Portrait.h"
#include "BenchSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// When the library reported its first and its last progress of the network run.
Clock::time_point firstProgress, lastProgress;
bool sawProgress = false;
void OnProgress(PhotoEngine*, float, int64_t, int64_t) {
    lastProgress = Clock::now();
    if (!sawProgress) firstProgress = lastProgress;
    sawProgress = true;
}

double PeakRssBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;  // kilobytes on Linux
}

// One pass of memory traffic over what a re-render touches, on ten threads
// like the blend: read the overlay, the base and the mask, write the result;
// then read the result and write the preview. Returns the best of `runs`.
double TrafficSeconds(const FloatImage& overlay, const FloatImage& base, const uint8_t* mask, FloatImage& result,
                      FloatImage& preview, int runs) {
    const int64_t n = static_cast<int64_t>(result.pixelCount());
    double best = 1e30;
    volatile float sink = 0.0f;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        kernels::RunInTenSlices(n, [&](int64_t b, int64_t e) {
            const float* o = overlay.data();
            const float* s = base.data();
            float* d = result.data();
            for (int64_t p = b; p < e; ++p) {
                const float m = static_cast<float>(mask[p]);
                d[p * 3 + 0] = s[p * 3 + 0] + o[p * 4 + 0] + m;
                d[p * 3 + 1] = s[p * 3 + 1] + o[p * 4 + 1];
                d[p * 3 + 2] = s[p * 3 + 2] + o[p * 4 + 2] + o[p * 4 + 3];
            }
        });
        const int64_t pn = static_cast<int64_t>(preview.pixelCount());
        kernels::RunInTenSlices(n, [&](int64_t b, int64_t e) {
            float acc = 0.0f;
            const float* d = result.data();
            for (int64_t i = b * 3; i < e * 3; ++i) acc += d[i];
            sink = sink + acc;
        });
        kernels::RunInTenSlices(pn, [&](int64_t b, int64_t e) {
            std::fill(preview.data() + b * 4, preview.data() + e * 4, 0.5f);
        });
        best = std::min(best, Seconds(t0, Clock::now()));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int width = 6000, height = 4000;
    if (argc == 3) {
        width = std::atoi(argv[1]);
        height = std::atoi(argv[2]);
    }
    if (width < 16 || height < 16) {
        std::fprintf(stderr, "usage: %s [width height]\n", argv[0]);
        return 2;
    }
    const double pixels = static_cast<double>(width) * height;

    // The models as the program's resources; settings in a scratch folder.
    if (!bench::RegisterModels(QUORVELLE_MODELS_DIR, "Ocelline.synm")) return 1;
    const std::filesystem::path config = std::filesystem::temp_directory_path() / "quorvelle-bench-render";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("QUORVELLE_MESSAGES", "stderr", 1);

    PhotoCreator engine(true);
    engine.Initialize(0);
    if (!engine.LoadSynaptor(nullptr, nullptr, 0) || !engine.LoadMainModel(0, false)) {
        std::fprintf(stderr, "the inference library did not load:\n%s\n", engine.GetErrorSnapshot().text.c_str());
        return 1;
    }
    engine.scale = PortraitAuto;

    // The photograph, as a load leaves it: 3-channel floats with the display
    // transforms for a monitor without a profile (sRGB on both sides).
    {
        testsupport::PortraitSpec spec;
        spec.width = width;
        spec.height = height;
        testsupport::Portrait p = testsupport::MakePortrait(spec);
        FloatImage& source = engine.imageHandler.sourceImage;
        if (!source.Allocate(width, height, 3)) return 1;
        std::memcpy(source.data(), p.rgb.data(), p.rgb.size() * sizeof(float));
    }
    ReportedError profiles;
    engine.imageHandler.LoadProfiles(nullptr, 0, nullptr, profiles);
    const double rssBefore = PeakRssBytes();

    const auto t0 = Clock::now();
    if (!engine.SetImage(engine.imageHandler.sourceImage)) return 1;
    const auto t1 = Clock::now();
    if (!engine.Render(true, &OnProgress, true)) {
        std::fprintf(stderr, "render pass failed: %s\n", engine.GetErrorSnapshot().text.c_str());
        return 1;
    }
    const auto t2 = Clock::now();

    // Re-renders after strength changes: blend and preview only.
    constexpr int kRuns = 5;
    double rerender = 1e30;
    for (int r = 0; r < kRuns; ++r) {
        engine.SetAlpha1(r % 2 ? 0.6f : 1.4f);
        engine.parametersChanged = true;
        const auto a = Clock::now();
        engine.RerunIfChanged();
        rerender = std::min(rerender, Seconds(a, Clock::now()));
    }
    // The mask view (brush tool) for comparison.
    engine.maskPainting.SelectTool(MaskToolBrush);
    double maskView = 1e30;
    for (int r = 0; r < kRuns; ++r) {
        const auto a = Clock::now();
        engine.Render(true, nullptr, false);
        maskView = std::min(maskView, Seconds(a, Clock::now()));
    }
    engine.maskPainting.SelectTool(MaskToolPanZoom);
    const double peak = PeakRssBytes();

    // Without a display transform (identical profiles) the blend reads the photograph itself.
    const FloatImage& base = engine.displaySource.Empty() ? engine.imageHandler.sourceImage : engine.displaySource;
    const double traffic =
        TrafficSeconds(engine.outputDisplay, base, engine.mask.get(), engine.result, engine.preview, kRuns);
    const double bytes = pixels * (16 + 12 + 1 + 12 + 12) + static_cast<double>(engine.preview.pixelCount()) * 16;

    std::printf("photograph                 %d x %d (%.1f MP), preview %d x %d, %u hardware threads\n", width, height,
                pixels / 1e6, engine.previewWidth, engine.previewHeight, std::thread::hardware_concurrency());
    std::printf("set-up (buffers, face size, display copy, preview)   %.3f s\n", Seconds(t0, t1));
    std::printf("first render pass (network, mask, blend, preview)    %.3f s\n", Seconds(t1, t2));
    if (sawProgress) {
        std::printf("  of which the network (library, first to last progress) %.3f s, after it %.3f s\n",
                    Seconds(firstProgress, lastProgress), Seconds(lastProgress, t2));
    }
    std::printf("re-render after a strength change                    %.1f ms\n", rerender * 1e3);
    std::printf("  one pass of memory traffic over its buffers        %.1f ms (%.2f GB, %.1f GB/s)\n", traffic * 1e3,
                bytes / 1e9, bytes / traffic / 1e9);
    std::printf("  ratio to that limit                                %.2f\n", rerender / traffic);
    std::printf("mask view (brush tool) re-render                     %.1f ms\n", maskView * 1e3);
    std::printf("peak resident memory                                 %.1f bytes/pixel (%.0f MB; %.1f before set-up)\n",
                peak / pixels, peak / 1e6, rssBefore / pixels);
    std::printf("face ratio %.3f, scale steps %d\n", engine.faceRatio, engine.scaleSteps);
    return 0;
}
