// Frame times of the interactive window under the current X server (Xvfb's
// software renderer in CI): the idle main loop, a frame that uploads a
// 24-megapixel float texture (the way the preview went before the GPU
// composed it), frames drawn while a render pass runs on the processing
// thread, and the display path of a 24-megapixel photograph: making its
// layers, the frame that uploads and composes them, and frames while the
// strength slider is dragged, while the brush paints and when the mask view
// is switched (each frame does what the render pass does for it, then draws
// the composed photograph fitted to the window). Prints figures; run under
// xvfb-run.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/MaskEditing.h"
#include "engine/PhotoEngine.h"
#include "kernels/Blend.h"
#include "platform/GlRenderer.h"
#include "ui/Widgets.h"
#include "ui/Window.h"

namespace {

using Clock = std::chrono::steady_clock;

struct BenchEngine : PhotoEngine {
    BenchEngine() {
        productTitle = L"Quorvelle Bench";
        registryFolder = L"Quorvelle Bench";
    }
    // A render pass that keeps the processing thread busy for a while.
    bool Render(bool, ProgressFn, bool) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(slowPassMs));
        return true;
    }
    int slowPassMs = 0;

    // The composed photograph fitted to the window, as the canvas draws it.
    void DrawMainWindow(int width, int height) override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(float(width), float(height)));
        ImGui::Begin("photograph", nullptr, ImGuiWindowFlags_NoDecoration);
        if (preview.width > 0) {
            const float k = std::min(float(width) / float(preview.width), float(height) / float(preview.height));
            if (composeOnGpu.load()) ui::CompositeImage(composite, ImVec2(float(preview.width) * k, float(preview.height) * k));
        }
        ImGui::End();
    }

    // A 24-megapixel photograph with its Ocelline-like network output (colour
    // and an eye mask) and a full mask, previewed at 3000 x 2000.
    void GivePhotograph(int w, int h) {
        imageHandler.sourceImage.Allocate(w, h, 3);
        network.resize(std::size_t(w) * h * 4);
        float* photo = imageHandler.sourceImage.data();
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::size_t p = std::size_t(y) * w + x;
                for (int c = 0; c < 3; ++c) {
                    photo[p * 3 + c] = 0.5f + 0.45f * std::sin(0.003f * x + c) * std::cos(0.002f * y);
                    network[p * 4 + c] = photo[p * 3 + c] + 0.2f * std::sin(0.01f * (x + y));
                }
                // Two eyes, where the network's change shows.
                const bool eye = y >= h * 2 / 5 && y < h * 2 / 5 + 200 &&
                                 ((x >= w / 3 && x < w / 3 + 400) || (x >= w * 2 / 3 - 400 && x < w * 2 / 3));
                network[p * 4 + 3] = eye ? 1.0f : 0.0f;
            }
        }
        networkOutput = SynaptorImage{w, h, 4, network.data()};
        networkOutputChannels = 4;
        mask = std::make_unique<uint8_t[]>(std::size_t(w) * h);
        std::memset(mask.get(), 255, std::size_t(w) * h);
        preview.Allocate(3000, 2000, 4);
        previewWidth = 3000;
        previewHeight = 2000;
        maxStrength = 200.0f;
    }
    // What a display pass does once its inputs are ready.
    void Refresh(float strength, bool maskView) {
        const FloatImage& p = imageHandler.sourceImage;
        std::lock_guard lock(displayMutex);
        RefreshComposite({network.data(), p.width, p.height, 4}, {p.data(), p.width, p.height, 3}, strength, maskView);
    }
    std::vector<float> network;
};

struct Spread {
    double median, p95, worst;
};
Spread SpreadOf(std::vector<double> v) {
    if (v.empty()) return {0, 0, 0};
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.95), v.back()};
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
    char config[] = "/tmp/quorvelle-bench-XXXXXX";
    if (mkdtemp(config) == nullptr) return 1;
    setenv("XDG_CONFIG_HOME", config, 1);
    setenv("QUORVELLE_MESSAGES", "stderr", 1);

    BenchEngine engine;
    const int w = 6000, h = 4000;  // 24 megapixels
    std::vector<float> big(static_cast<std::size_t>(w) * h * 4, 0.5f);
    std::vector<double> idle, waitingOnPass;
    double uploadFrame = 0.0, createMs = 0.0;
    Clock::time_point last;
    constexpr int kIdle = 120, kUpload = 130, kPassStart = 140, kLayers = 210, kDrag = 220, kPaint = 300, kToggle = 380,
                  kEnd = 420;
    const int pw = 6000, ph = 4000;
    engine.GivePhotograph(pw, ph);
    double layersMs = 0.0, composeFrame = 0.0;
    std::vector<double> drag, paint, toggle;
    maskedit::StrokeState stroke;
    bool maskView = false;
    std::string gpu;
    ui::SetFrameHook([&](PhotoEngine& e, ui::FramePhase phase, int frame) {
        if (phase != ui::FramePhase::BeforeEvents) return true;
        const Clock::time_point now = Clock::now();
        const double ms = frame > 0 ? Ms(now - last) : 0.0;
        last = now;
        if (frame > 10 && frame <= kIdle) idle.push_back(ms);
        if (frame == kUpload) {
            const Clock::time_point t0 = Clock::now();
            e.CreateTexture(big.data(), &e.resultTexture, w, h);
            createMs = Ms(Clock::now() - t0);
            last = Clock::now();
        }
        if (frame == kUpload + 1) uploadFrame = ms;
        if (frame == kPassStart) {
            engine.slowPassMs = 1000;
            e.StartProcessing(true);
            last = Clock::now();
        }
        if (frame > kPassStart && frame < kLayers && e.busy.load()) waitingOnPass.push_back(ms);
        if (frame == kLayers) {
            gpu = platform::RendererDescription();
            e.JoinProcessing();
            engine.slowPassMs = 0;
            const Clock::time_point t0 = Clock::now();
            engine.Refresh(1.0f, false);
            layersMs = Ms(Clock::now() - t0);
            last = Clock::now();
        }
        if (frame == kLayers + 1) composeFrame = ms;
        // The previous frame's change was drawn in that frame: its time is ms.
        if (frame > kDrag && frame <= kPaint) drag.push_back(ms);
        if (frame >= kDrag && frame < kPaint) engine.Refresh(1.0f + 0.8f * std::sin(0.2f * float(frame)), false);
        if (frame > kPaint && frame <= kToggle) paint.push_back(ms);
        if (frame >= kPaint && frame < kToggle) {
            kernels::PixelRect touched;
            const int x = 500 + (frame - kPaint) * 60;
            maskedit::ApplyStrokePoint(engine.mask.get(), pw, ph, stroke, maskedit::StrokeKind::Erase, x, ph / 2,
                                       frame > kPaint, 100, frame, &touched);
            engine.NoteMaskEdit(touched);
            engine.Refresh(1.0f, true);
        }
        if (frame > kToggle && (frame - kToggle) % 4 == 1) toggle.push_back(ms);
        if (frame >= kToggle && (frame - kToggle) % 4 == 0) {
            maskView = !maskView;
            engine.Refresh(1.0f, maskView);
        }
        return frame < kEnd;
    });
    engine.Run(nullptr, nullptr, 0, false);
    engine.JoinProcessing();
    engine.networkOutput = SynaptorImage{0, 0, 0, nullptr};

    auto mean = [](const std::vector<double>& v) {
        double s = 0.0;
        for (double x : v) s += x;
        return v.empty() ? 0.0 : s / static_cast<double>(v.size());
    };
    auto worst = [](const std::vector<double>& v) {
        double m = 0.0;
        for (double x : v) m = x > m ? x : m;
        return m;
    };
    std::printf("window frames (limiter off), %dx%d drawable\n", engine.clientWidth, engine.clientHeight);
    std::printf("  idle frame:                       mean %7.2f ms, worst %7.2f ms (%zu frames)\n", mean(idle),
                worst(idle), idle.size());
    std::printf("  24 MP texture made (any thread):  %7.2f ms\n", createMs);
    std::printf("  frame uploading it (GL_RGBA32F):  %7.2f ms (%.1f x an idle frame)\n", uploadFrame,
                mean(idle) > 0 ? uploadFrame / mean(idle) : 0.0);
    std::printf("  frames during a 1 s render pass:  mean %7.2f ms, worst %7.2f ms (%zu frames: the loop does not wait)\n",
                mean(waitingOnPass), worst(waitingOnPass), waitingOnPass.size());
    std::printf("display path, %d x %d photograph, %d x %d preview (GPU: %s)\n", pw, ph, engine.preview.width,
                engine.preview.height, gpu.c_str());
    std::printf("  layers made (the render pass):    %7.2f ms\n", layersMs);
    std::printf("  frame uploading and composing:    %7.2f ms\n", composeFrame);
    const auto spread = [](const char* what, const std::vector<double>& v) {
        const Spread s = SpreadOf(v);
        std::printf("  %-32s median %6.2f ms, 95th percentile %6.2f ms, worst %6.2f ms (%zu frames)\n", what, s.median,
                    s.p95, s.worst, v.size());
    };
    spread("frames dragging the slider:", drag);
    spread("frames painting (mask view):", paint);
    spread("frames showing a view switch:", toggle);
    return 0;
}
