// Frame times of the interactive window under the current X server (Xvfb's
// software renderer in CI): the idle main loop, a frame that uploads a
// 24-megapixel preview texture, and frames drawn while a render pass runs on
// the processing thread. Prints figures; run under xvfb-run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/PhotoEngine.h"
#include "shell/Window.h"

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
};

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
    constexpr int kIdle = 120, kUpload = 130, kPassStart = 140, kEnd = 200;
    shell::SetFrameHook([&](PhotoEngine& e, shell::FramePhase phase, int frame) {
        if (phase != shell::FramePhase::BeforeEvents) return true;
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
        if (frame > kPassStart && e.busy.load()) waitingOnPass.push_back(ms);
        return frame < kEnd;
    });
    engine.Run(nullptr, nullptr, 0, false);
    engine.JoinProcessing();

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
    return 0;
}
