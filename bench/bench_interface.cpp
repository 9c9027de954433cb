// What a person waits for in the window, on a 24-megapixel portrait with the
// real inference library and model (bench_interface: Ocelline,
// bench_interface_venalis: Venalis):
//   - a strength change (the slider) until the new preview texture is handed
//     to the window,
//   - a brush stroke until the re-rendered preview (the mask view, as the
//     brush tool shows it) is handed over,
//   - a whole-mask invert with its re-render, a strength change with the
//     brush up, and the full-size result made when something reads it,
// each in milliseconds against one pass of memory traffic over the buffers
// the re-render touches; then the same steps as the window takes them now,
// with the GPU composing the preview: the layers made once, and per change
// only what the interface thread does before the next frame composes it
// (bench_window times the frames). "before" is the way every display pass went before
// the preview came first (the full-size blend box-filtered into the preview,
// the whole mask view); "after" is the pass as it is now. The texture upload
// itself happens on the next frame (bench_window times it). Figures only;
// nothing passes or fails.
//   bench_interface [width height]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "PhotoCreator.h"
#include "engine/MaskEditing.h"
#include "engine/Parameters.h"
#include "kernels/Blend.h"
#include "kernels/TenSlices.h"
#include "platform/Resources.h"
#include "platform/Texture.h"
#include "support/Portrait.h"
#include "BenchSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Best of runs of one timed step.
double Best(int runs, const std::function<void(int)>& step) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        step(r);
        best = std::min(best, Ms(t0, Clock::now()));
    }
    return best;
}

// One pass over `readBytes` of input and `writeBytes` of output on ten
// threads: the floor for a re-render that must touch that much memory.
double TrafficMs(std::size_t readBytes, std::size_t writeBytes, int runs) {
    // Whole words, xor-folded: the reads stream at memory speed, not at the
    // speed of a chain of float additions.
    std::vector<uint64_t> in(readBytes / 8 + 1, 1), out(writeBytes / 8 + 1, 0);
    std::atomic<uint64_t> sink{0};
    return Best(runs, [&](int r) {
        kernels::RunInTenSlices(static_cast<int64_t>(in.size()), [&](int64_t b, int64_t e) {
            uint64_t acc = 0;
            for (int64_t i = b; i < e; ++i) acc ^= in[i];
            sink.fetch_xor(acc);
        });
        kernels::RunInTenSlices(static_cast<int64_t>(out.size()), [&](int64_t b, int64_t e) {
            std::fill(out.begin() + b, out.begin() + e, static_cast<uint64_t>(r));
        });
    });
}

}  // namespace

int main(int argc, char** argv) {
    int width = 6000, height = 4000;
    if (argc == 3) {
        width = std::atoi(argv[1]);
        height = std::atoi(argv[2]);
    }
    if (width < 64 || height < 64) {
        std::fprintf(stderr, "usage: %s [width height]\n", argv[0]);
        return 2;
    }
    if (!bench::RegisterModels(QUORVELLE_MODELS_DIR, QUORVELLE_MAIN_MODEL)) return 1;
    const std::filesystem::path config = std::filesystem::temp_directory_path() / "quorvelle-bench-interface";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("QUORVELLE_MESSAGES", "stderr", 1);

    PhotoCreator engine(true);
    engine.Initialize(0);
    if (!engine.LoadSynaptor(nullptr, nullptr, 0) || !engine.LoadMainModel(0, false)) {
        std::fprintf(stderr, "the inference library did not load:\n%s\n", engine.GetErrorSnapshot().text.c_str());
        return 1;
    }
    engine.scale = PortraitAuto;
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
    if (!engine.SetImage(engine.imageHandler.sourceImage) || !engine.Render(true, nullptr, true)) {
        std::fprintf(stderr, "set-up failed: %s\n", engine.GetErrorSnapshot().text.c_str());
        return 1;
    }

    constexpr int kRuns = 5;
    const double pixels = double(width) * height;
    const double previewPixels = double(engine.preview.pixelCount());
    const int pw = engine.previewWidth, ph = engine.previewHeight;
    const FloatImage& photo = engine.imageHandler.sourceImage;
    // The display inputs the pass blends (display copies when the photograph
    // has transforms, else the output and the photograph themselves).
    const kernels::ImageIn overlay = engine.previewState.staleOverlay, base = engine.previewState.staleBase;
    const double overlayBytes = 4.0 * overlay.channels, baseBytes = 4.0 * base.channels;
    const kernels::ImageIn photoIn{photo.data(), photo.width, photo.height, 3};
    const int networkChannels = engine.networkOutput.channels;
    FloatImage scratch;
    scratch.Allocate(pw, ph, 4);
    // Two strengths within the edition's range (the slider's end is 2 in
    // Ocelline, 1 in Venalis).
    const float top = engine.maxStrength / 100.0f, low = 0.3f * top, high = 0.7f * top;
    const kernels::ImageOut scratchOut{scratch.data(), pw, ph, 4};

    // --- The slider, pan & zoom tool: the blend -----------------------------
    // Before: the full-size blend, then the box filter into the preview.
    const double strengthBefore = Best(kRuns, [&](int r) {
        kernels::BlendImages(overlay, base, {engine.result.data(), width, height, 3}, engine.mask.get(),
                             r % 2 ? low : high);
        FloatImage::DownscaleToRgba(engine.result, scratch);
    });
    const double strengthBeforeTraffic =
        TrafficMs(std::size_t(pixels * (overlayBytes + baseBytes + 1 + 12)), std::size_t(pixels * 12 + previewPixels * 16), kRuns);
    // After: what DrawStrengthSlider and RerunIfChanged do per change.
    const double strength = Best(kRuns, [&](int r) {
        WriteParameter(engine.alpha1Target, r % 2 ? low : high);
        engine.parametersChanged = true;
        engine.RerunIfChanged();
    });
    // The sums (base and change, 3 floats each) in, the preview out.
    const double strengthTraffic = TrafficMs(std::size_t(previewPixels * 24), std::size_t(previewPixels * 16), kRuns);
    const std::size_t clampBoxes = engine.previewState.clamps.pixels.size();
    // The full-size result, when a reader asks for it after a change.
    double ensureMs = 1e30;
    for (int r = 0; r < kRuns; ++r) {
        WriteParameter(engine.alpha1Target, r % 2 ? high : low);
        engine.parametersChanged = true;
        engine.RerunIfChanged();
        const auto t0 = Clock::now();
        engine.EnsureResult();
        ensureMs = std::min(ensureMs, Ms(t0, Clock::now()));
    }
    // The texture takes a copy of the preview when it is handed over (in the
    // window; this bench has no device).
    const double textureCopy = Best(kRuns, [&](int) {
        platform::Texture* t = platform::Texture::Create(pw, ph, engine.preview.data());
        if (t != nullptr) t->Release();
    });

    // --- The brush: one stroke point and the mask view ----------------------
    engine.maskPainting.SelectTool(MaskToolBrush);
    WriteParameter(engine.alpha1Target, 1.0f);
    engine.parametersChanged = true;
    engine.RerunIfChanged();
    constexpr int kRadius = 100, kStep = 60;
    maskedit::StrokeState stroke;
    int x = width / 4, frame = 0;
    maskedit::ApplyStrokePoint(engine.mask.get(), width, height, stroke, maskedit::StrokeKind::Erase, x, height / 2,
                               false, kRadius, frame);
    engine.NoteMaskEdit();
    engine.parametersChanged = true;
    engine.RerunIfChanged();
    // Before: the whole mask view from the full-size photograph and output.
    const double brushBefore = Best(kRuns, [&](int) {
        kernels::RenderMaskPreview(photoIn, scratchOut, engine.networkOutput.data, engine.mask.get(), 1.0f, pw, ph,
                                   networkChannels);
    });
    const double brushBeforeTraffic =
        TrafficMs(std::size_t(pixels * (12 + 4.0 * networkChannels + 1)), std::size_t(previewPixels * 16), kRuns);
    double stamp = 1e30;
    kernels::PixelRect touched;
    const double brush = Best(kRuns, [&](int) {
        x += kStep;
        const auto t0 = Clock::now();
        maskedit::ApplyStrokePoint(engine.mask.get(), width, height, stroke, maskedit::StrokeKind::Erase, x, height / 2,
                                   true, kRadius, ++frame, &touched);
        stamp = std::min(stamp, Ms(t0, Clock::now()));
        // What PaintMaskStroke does, then the frame's RerunIfChanged.
        engine.NoteMaskEdit(touched);
        engine.parametersChanged = true;
        engine.RerunIfChanged();
    });
    // The stroke's rectangle of the photograph, output, display copies and
    // mask in; its preview pixels and their sums out.
    const double rectPixels = double(touched.x1 - touched.x0) * (touched.y1 - touched.y0);
    const double rectPreview = rectPixels * previewPixels / pixels;
    const double brushTraffic =
        TrafficMs(std::size_t(rectPixels * (12 + 4.0 * networkChannels + overlayBytes + baseBytes + 1)),
                  std::size_t(rectPreview * (16 + 12)), kRuns);
    // A strength change with the brush up: the whole mask view.
    const double maskViewStrength = Best(kRuns, [&](int r) {
        WriteParameter(engine.alpha1Target, r % 2 ? low : high);
        engine.parametersChanged = true;
        engine.RerunIfChanged();
    });

    // --- Invert (S) with its re-render ----------------------------------------
    const double invertBefore = Best(kRuns, [&](int) {
        maskedit::InvertMask(engine.mask.get(), int64_t(width) * height);
        kernels::RenderMaskPreview(photoIn, scratchOut, engine.networkOutput.data, engine.mask.get(), 1.0f, pw, ph,
                                   networkChannels);
    });
    const double invert = Best(kRuns, [&](int) {
        maskedit::InvertMask(engine.mask.get(), int64_t(width) * height);
        engine.NoteMaskEdit();
        engine.parametersChanged = true;
        engine.RerunIfChanged();
    });
    const double invertOnly = Best(kRuns, [&](int) { maskedit::InvertMask(engine.mask.get(), int64_t(width) * height); });
    engine.NoteMaskEdit();
    // Back to pan & zoom: the blend from the sums the strokes kept current.
    const double toolBack = Best(kRuns, [&](int r) {
        engine.maskPainting.SelectTool(r % 2 ? MaskToolBrush : MaskToolPanZoom);
        engine.parametersChanged = true;
        engine.RerunIfChanged();
    });

    // --- The same steps with the GPU composing the preview --------------------
    engine.maskPainting.SelectTool(MaskToolPanZoom);
    engine.composeOnGpu.store(true);
    {
        std::lock_guard lock(engine.displayMutex);
        engine.previewState.ForgetSums();
    }
    const auto settle = [&] {
        engine.releaseQueue.ReleaseAll();  // the window's frame would
        platform::Texture::ForEachPending([](platform::Texture& t) {
            std::vector<float>().swap(t.pendingPixels());
            std::vector<uint8_t>().swap(t.pendingBytes());
            t.pendingRects().clear();
        });
    };
    const double layers = Best(kRuns, [&](int) {
        {
            std::lock_guard lock(engine.displayMutex);
            engine.previewState.ForgetSums();
        }
        engine.parametersChanged = true;
        engine.RerunIfChanged();
        settle();
    });
    const double gpuStrength = Best(kRuns, [&](int r) {
        WriteParameter(engine.alpha1Target, r % 2 ? low : high);
        engine.parametersChanged = true;
        engine.RerunIfChanged();
    });
    // With pan & zoom selected, as the mask view button or P toggles it
    // (the brush tools show the mask view whatever the toggle says).
    const double gpuView = Best(kRuns, [&](int r) {
        engine.showMask = r % 2 == 0;
        engine.parametersChanged = true;
        engine.RerunIfChanged();
    });
    engine.showMask = false;
    engine.maskPainting.SelectTool(MaskToolBrush);
    const double gpuBrush = Best(kRuns, [&](int) {
        x += kStep;
        maskedit::ApplyStrokePoint(engine.mask.get(), width, height, stroke, maskedit::StrokeKind::Erase, x, height / 2,
                                   true, kRadius, ++frame, &touched);
        engine.NoteMaskEdit(touched);
        engine.parametersChanged = true;
        engine.RerunIfChanged();
        settle();
    });
    const double gpuInvert = Best(kRuns, [&](int) {
        maskedit::InvertMask(engine.mask.get(), int64_t(width) * height);
        engine.NoteMaskEdit();
        engine.parametersChanged = true;
        engine.RerunIfChanged();
        settle();
    });
    engine.showMask = false;
    engine.maskPainting.SelectTool(MaskToolPanZoom);
    const std::size_t gpuClampBoxes = engine.previewState.clamps.pixels.size();

    std::printf("%s: photograph %d x %d (%.1f MP), preview %d x %d, %u hardware threads\n", engine.productName.c_str(),
                width, height, pixels / 1e6, pw, ph, std::thread::hardware_concurrency());
    std::printf("preview-sized sums: %.1f MB (%.2f bytes a photograph pixel), %zu boxes that may clamp\n",
                previewPixels * 24 / 1e6, previewPixels * 24 / pixels, clampBoxes);
    const auto line = [](const char* what, double ms, double trafficMs) {
        std::printf("  %-44s %7.1f ms   one pass of its memory traffic %6.1f ms   ratio %5.2f\n", what, ms, trafficMs,
                    ms / trafficMs);
    };
    std::printf("strength change -> new preview handed over\n");
    line("before (full-size blend, then box filter)", strengthBefore, strengthBeforeTraffic);
    line("after (preview from the sums)", strength, strengthTraffic);
    std::printf("  %-44s %7.1f ms (when a save or a host reads it)\n", "full-size result made later", ensureMs);
    std::printf("brush stroke -> re-rendered mask view (radius %d, %d px segment)\n", kRadius, kStep);
    line("before (whole mask view)", brushBefore, brushBeforeTraffic);
    line("after (the stroke's preview pixels)", brush, brushTraffic);
    std::printf("  %-44s %7.2f ms\n", "of which the stroke itself", stamp);
    std::printf("other re-renders\n");
    std::printf("  %-44s %7.1f ms   before %.1f ms\n", "strength change with the brush up", maskViewStrength, brushBefore);
    std::printf("  %-44s %7.1f ms   before %.1f ms (the invert alone %.1f ms)\n", "invert mask -> mask view", invert,
                invertBefore, invertOnly);
    std::printf("  %-44s %7.1f ms\n", "brush <-> pan & zoom (view switch)", toolBack);
    std::printf("  %-44s %7.1f ms (in the window only)\n", "copy of the preview into its texture", textureCopy);
    std::printf("with the GPU composing (the interface thread's part; %zu boxes that may clamp)\n", gpuClampBoxes);
    std::printf("  %-44s %7.1f ms (once per network output or display transform)\n", "layers made", layers);
    std::printf("  %-44s %7.2f ms   before %.1f ms + %.1f ms texture copy\n", "strength change", gpuStrength, strength,
                textureCopy);
    std::printf("  %-44s %7.2f ms   before %.1f ms\n", "mask view on or off", gpuView, brushBefore);
    std::printf("  %-44s %7.2f ms   before %.1f ms\n", "brush stroke (its rectangle of the layers)", gpuBrush, brush);
    std::printf("  %-44s %7.1f ms   before %.1f ms\n", "invert mask (change sums and mask corners)", gpuInvert, invert);
    std::printf("two frames at 60 Hz                              33.3 ms\n");
    return 0;
}
