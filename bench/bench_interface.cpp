// What a person waits for in the window, on a 24-megapixel portrait with the
// real inference library and model (Ocelline edition):
//   - a strength change (the slider) until the new preview texture is handed
//     to the window,
//   - a brush stroke until the re-rendered preview (the mask view, as the
//     brush tool shows it) is handed over,
//   - a whole-mask invert or fill with its re-render,
// each in milliseconds against one pass of memory traffic over the buffers
// the re-render touches. The texture upload itself happens on the next frame
// (bench_window times it). Figures only; nothing passes or fails.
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
#include <thread>
#include <vector>

#include "PhotoCreator.h"
#include "engine/Parameters.h"
#include "engine/kernels/TenSlices.h"
#include "platform/Resources.h"
#include "support/Portrait.h"
#include "ui/MaskEditing.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

std::vector<unsigned char> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
    const auto mainModel = ReadBytes(std::filesystem::path(QUORVELLE_MODELS_DIR) / "Ocelline.synm");
    const auto faceModel = ReadBytes(std::filesystem::path(QUORVELLE_MODELS_DIR) / "regression_facesize.synm");
    if (mainModel.empty() || faceModel.empty()) {
        std::fprintf(stderr, "models not found in %s\n", QUORVELLE_MODELS_DIR);
        return 1;
    }
    const platform::ResourceEntry resources[] = {{120, "BINARY", mainModel.data(), mainModel.size()},
                                                 {124, "BINARY", faceModel.data(), faceModel.size()}};
    platform::RegisterResourceTable(resources, 2);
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
    bool failed = false;
    std::string text;
    engine.imageHandler.LoadProfiles(nullptr, 0, nullptr, &failed, &text);
    if (!engine.SetImage(engine.imageHandler.sourceImage) || !engine.Render(true, nullptr, true)) {
        std::fprintf(stderr, "set-up failed: %s\n", engine.GetErrorSnapshot().text.c_str());
        return 1;
    }

    constexpr int kRuns = 5;
    const double pixels = double(width) * height;
    const double previewPixels = double(engine.preview.pixelCount());

    // The slider: what DrawStrengthSlider and RerunIfChanged do per change.
    const double strength = Best(kRuns, [&](int r) {
        WriteParameter(engine.alpha1Target, r % 2 ? 0.6f : 1.4f);
        engine.parametersChanged = true;
        engine.RerunIfChanged();
    });
    // Blend reads the display copies of output (4 floats) and photograph (3)
    // and the mask, writes the result (3); the preview reads the result and
    // writes 4 floats a preview pixel.
    const double blendTraffic = TrafficMs(std::size_t(pixels * (16 + 12 + 1 + 12)), std::size_t(pixels * 12 + previewPixels * 16), kRuns);

    // The brush: one stroke point (radius 100, joined to the last one 60
    // pixels away) and the mask view's re-render.
    engine.maskTool = MaskToolBrush;
    engine.parametersChanged = true;
    engine.RerunIfChanged();
    maskedit::StrokeState stroke;
    int x = width / 4, frame = 0;
    maskedit::ApplyStrokePoint(engine.mask.get(), width, height, stroke, maskedit::StrokeKind::Erase, x, height / 2,
                               false, 100, frame);
    double stamp = 1e30;
    const double brush = Best(kRuns, [&](int) {
        x += 60;
        const auto t0 = Clock::now();
        maskedit::ApplyStrokePoint(engine.mask.get(), width, height, stroke, maskedit::StrokeKind::Erase, x, height / 2,
                                   true, 100, ++frame);
        stamp = std::min(stamp, Ms(t0, Clock::now()));
        engine.parametersChanged = true;
        engine.RerunIfChanged();
    });
    // The mask view reads the photograph (3 floats), the network output (4)
    // and the mask, and writes the preview.
    const double maskTraffic = TrafficMs(std::size_t(pixels * (12 + 16 + 1)), std::size_t(previewPixels * 16), kRuns);

    // Invert (S) with its re-render.
    const double invert = Best(kRuns, [&](int) {
        maskedit::InvertMask(engine.mask.get(), int64_t(width) * height);
        engine.parametersChanged = true;
        engine.RerunIfChanged();
    });
    const double invertOnly = Best(kRuns, [&](int) { maskedit::InvertMask(engine.mask.get(), int64_t(width) * height); });

    std::printf("photograph %d x %d (%.1f MP), preview %d x %d, %u hardware threads\n", width, height, pixels / 1e6,
                engine.previewWidth, engine.previewHeight, std::thread::hardware_concurrency());
    std::printf("strength change -> new preview          %7.1f ms   one pass of its memory traffic %6.1f ms   ratio %.2f\n",
                strength, blendTraffic, strength / blendTraffic);
    std::printf("brush stroke -> re-rendered mask view   %7.1f ms   one pass of its memory traffic %6.1f ms   ratio %.2f\n",
                brush, maskTraffic, brush / maskTraffic);
    std::printf("  of which the stroke itself (radius 100, 60 px)  %.2f ms\n", stamp);
    std::printf("invert mask -> re-rendered mask view    %7.1f ms   (the invert alone %.1f ms)\n", invert, invertOnly);
    std::printf("two frames at 60 Hz                       33.3 ms\n");
    return 0;
}
