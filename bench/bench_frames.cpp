// The window as a person uses it, on generated portraits of 6, 24 and 48
// megapixels with the real inference library (bench_frames: Ocelline,
// bench_frames_venalis: Venalis). Run under xvfb-run from the build root.
// Per size:
//   - from the program's start (engine made, library and models loaded, the
//     photograph given as on the command line) to the first frame that shows
//     the photograph, and from a drop of a second photograph on the open
//     window to the first frame that shows it;
//   - the frame-time distribution (median, 95th percentile, worst) while the
//     strength slider is dragged, while the brush paints, and while the mask
//     view is held and let go, the mouse driven frame by frame as a person
//     would, with the frame limiter on as in the program.
// "Shown": the photograph is the open one and most of nine points of the
// drawn canvas differ from what was there before. Figures only; nothing passes or fails.
//   bench_frames [megapixels ...]   (default 6 24 48)
#include <imgui.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "PhotoCreator.h"
#include "base/Text.h"
#include "platform/GlRenderer.h"
#include "ui/Window.h"
#include "BenchPortrait.h"
#include "BenchSupport.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Distribution {
    std::vector<double> ms;
    double At(double share) const {
        if (ms.empty()) return 0.0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t i = static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size()))) - 1;
        return sorted[std::min(i, sorted.size() - 1)];
    }
    void Print(const char* what) const {
        std::printf("  %-22s median %7.1f ms, 95th %7.1f ms, worst %7.1f ms (%zu frames)\n", what, At(0.5), At(0.95),
                    At(1.0), ms.size());
    }
};

// Nine points of the canvas, as drawn.
using Grid = std::vector<uint8_t>;
Grid ReadGrid(const PhotoEngine& e) {
    Grid grid;
    const int h = e.clientHeight - e.barHeight;
    for (float fy : {0.2f, 0.35f, 0.5f}) {
        for (float fx : {0.35f, 0.5f, 0.65f}) {
            const std::vector<uint8_t> p = platform::ReadPixels(static_cast<int>(fx * static_cast<float>(e.clientWidth)),
                                                                static_cast<int>(fy * static_cast<float>(h)), 1, 1,
                                                                e.clientHeight);
            grid.insert(grid.end(), p.begin(), p.end());
        }
    }
    return grid;
}

// Most of the points differ clearly: a new picture, not a popup over the old one.
bool Changed(const Grid& before, const Grid& now) {
    if (before.size() != now.size() || before.empty()) return false;
    int differing = 0;
    for (std::size_t i = 0; i + 3 < before.size(); i += 4) {
        int most = 0;
        for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(before[i + c] - now[i + c]));
        differing += most > 12;
    }
    return differing >= 3;
}

// The frame just drawn shows the photograph at path: it is the open one and
// the canvas differs from what was there before (the texture was drawn).
bool Shown(const PhotoEngine& e, const fs::path& path, const Grid& before) {
    return e.currentPath == Utf8ToWide(path.string()) && Changed(before, ReadGrid(e));
}

class BenchEngine : public PhotoCreator {
public:
    BenchEngine() : PhotoCreator(true) {
        productTitle = L"Quorvelle Bench";
        registryFolder = L"Quorvelle Bench";
    }
    bool DrawStrengthSlider(int width) override {
        const bool hovered = PhotoCreator::DrawStrengthSlider(width);
        sliderMin = ImGui::GetItemRectMin();
        sliderMax = ImGui::GetItemRectMax();
        return hovered;
    }
    void DrawHoldButton(const char* label) override {
        PhotoCreator::DrawHoldButton(label);
        holdMin = ImGui::GetItemRectMin();
        holdMax = ImGui::GetItemRectMax();
    }
    ImVec2 sliderMin, sliderMax, holdMin, holdMax;
};

void PushDrop(const std::string& path) {
    SDL_Event begin{};
    begin.type = SDL_DROPBEGIN;
    SDL_PushEvent(&begin);
    SDL_Event file{};
    file.type = SDL_DROPFILE;
    file.drop.file = static_cast<char*>(SDL_malloc(path.size() + 1));  // the window frees it
    std::memcpy(file.drop.file, path.c_str(), path.size() + 1);
    SDL_PushEvent(&file);
    SDL_Event complete{};
    complete.type = SDL_DROPCOMPLETE;
    SDL_PushEvent(&complete);
}

// What the empty window shows where the photograph will be.
Grid EmptyWindowGrid() {
    PhotoEngine engine;
    engine.productTitle = L"Quorvelle Bench";
    engine.registryFolder = L"Quorvelle Bench";
    engine.standalone = true;
    Grid grid;
    ui::SetFrameHook([&](PhotoEngine& e, ui::FramePhase phase, int frame) {
        if (phase == ui::FramePhase::AfterDraw && frame == 5) grid = ReadGrid(e);
        return frame < 6;
    });
    engine.Run(nullptr, nullptr, 0, false);
    ui::SetFrameHook(nullptr);
    return grid;
}

enum class Scenario { None, Slider, Paint, Mask };

bool Settled(PhotoEngine& e) { return !e.busy.load() && e.processingThreads.load() == 0 && e.outputValid.load(); }

void RunSize(const char* edition, int width, int height, const fs::path& first, const fs::path& second,
             const Grid& empty) {
    const Clock::time_point start = Clock::now();
    BenchEngine engine;
    engine.Initialize(0);
    if (!engine.LoadSynaptor(nullptr, nullptr, 0) || !engine.LoadMainModel(0, false)) {
        std::fprintf(stderr, "the inference library did not load:\n%s\n", engine.GetErrorSnapshot().text.c_str());
        return;
    }
    engine.scale = PortraitAuto;
    // As the command line opens a photograph given to it.
    if (!engine.LoadImage(Utf8ToWide(first.string()))) {
        std::fprintf(stderr, "%s did not open\n", first.c_str());
        return;
    }

    enum class Stage { StartShown, FirstPass, Drop, DropShown, SecondPass, Slider, Paint, Mask, Done };
    Stage stage = Stage::StartShown;
    double startShown = -1.0, dropShown = -1.0;
    Clock::time_point dropped, last = Clock::now();
    Grid before;
    Distribution times[4];
    Scenario previous = Scenario::None, current = Scenario::None;
    float lowest = 1e9f, highest = -1e9f;  // the strengths the drag reached
    int stageFrame = 0;  // frames since the stage began
    constexpr int kDragFrames = 90, kPaintFrames = 90, kToggles = 8, kHold = 5;

    auto next = [&](Stage s) {
        stage = s;
        stageFrame = 0;
        if (std::getenv("BENCH_FRAMES_TRACE") != nullptr)
            std::fprintf(stderr, "stage %d at %.1f s\n", static_cast<int>(s), Ms(Clock::now() - start) / 1000.0);
    };
    ui::SetFrameHook([&](PhotoEngine& pe, ui::FramePhase phase, int) {
        auto& e = static_cast<BenchEngine&>(pe);
        if (phase == ui::FramePhase::BeforeEvents) {
            const Clock::time_point now = Clock::now();
            if (previous != Scenario::None) times[static_cast<int>(previous)].ms.push_back(Ms(now - last));
            last = now;
            ++stageFrame;
            current = Scenario::None;
            switch (stage) {
                case Stage::StartShown:
                case Stage::DropShown:
                    // Never seen: reported as -1 rather than waited for forever.
                    if (Ms(now - (stage == Stage::StartShown ? start : dropped)) > 120000.0)
                        next(stage == Stage::StartShown ? Stage::FirstPass : Stage::SecondPass);
                    break;
                case Stage::FirstPass:
                    if (Settled(e)) next(Stage::Drop);
                    break;
                case Stage::Drop:
                    if (stageFrame == 3) {  // one frame drawn settled: the grid to compare with
                        PushDrop(second.string());
                        dropped = Clock::now();
                        next(Stage::DropShown);
                    }
                    break;
                case Stage::SecondPass:
                    if (Settled(e)) next(Stage::Slider);
                    break;
                case Stage::Slider:
                    lowest = std::min(lowest, e.strengthPercent);
                    highest = std::max(highest, e.strengthPercent);
                    current = stageFrame <= kDragFrames + 2 ? Scenario::Slider : Scenario::None;
                    if (stageFrame > kDragFrames && Settled(e)) next(Stage::Paint);
                    break;
                case Stage::Paint:
                    if (stageFrame == 1) e.maskPainting.SelectTool(MaskToolBrush);  // what B or the tool button does
                    current = stageFrame <= kPaintFrames + 2 ? Scenario::Paint : Scenario::None;
                    if (stageFrame > kPaintFrames && Settled(e)) next(Stage::Mask);
                    break;
                case Stage::Mask:
                    // Back to pan & zoom: the brush tools show the mask view whatever the button says.
                    if (stageFrame == 1) e.maskPainting.SelectTool(MaskToolPanZoom);
                    current = stageFrame <= 2 * kHold * kToggles + 2 ? Scenario::Mask : Scenario::None;
                    if (stageFrame > 2 * kHold * kToggles && Settled(e)) next(Stage::Done);
                    break;
                case Stage::Done: return false;
                default: break;
            }
            previous = current;
            return true;
        }
        if (phase == ui::FramePhase::AfterBackendNewFrame) {
            ImGuiIO& io = ImGui::GetIO();
            const int f = stageFrame;
            if (stage == Stage::Slider && f <= kDragFrames) {
                // Back and forth over most of the slider, the button held.
                const float share = 0.5f + 0.4f * std::sin(static_cast<float>(f) * 0.15f);
                const float y = (e.sliderMin.y + e.sliderMax.y) / 2.0f;
                io.MousePos = ImVec2(e.sliderMin.x + share * (e.sliderMax.x - e.sliderMin.x), y);
                io.MouseDown[0] = f >= 2 && f < kDragFrames;
            } else if (stage == Stage::Paint && f <= kPaintFrames) {
                // A zigzag over the middle of the photograph.
                const float t = static_cast<float>(f) / kPaintFrames;
                const float x = e.imageOriginX + e.displayWidth * (0.3f + 0.4f * t);
                const float y = e.imageOriginY + e.displayHeight * (0.4f + 0.15f * std::sin(t * 25.0f));
                io.MousePos = ImVec2(x, y);
                io.MouseDown[0] = f >= 2 && f < kPaintFrames;
            } else if (stage == Stage::Mask && f <= 2 * kHold * kToggles) {
                io.MousePos = ImVec2((e.holdMin.x + e.holdMax.x) / 2.0f, (e.holdMin.y + e.holdMax.y) / 2.0f);
                io.MouseDown[0] = (f / kHold) % 2 == 1;
            }
            return true;
        }
        // AfterDraw
        const Clock::time_point now = Clock::now();
        if (stage == Stage::StartShown && Shown(e, first, empty)) {
            startShown = Ms(now - start) / 1000.0;
            next(Stage::FirstPass);
        } else if (stage == Stage::Drop && stageFrame == 2) {
            before = ReadGrid(e);
        }
        if (stage == Stage::DropShown && Shown(e, second, before)) {
            dropShown = Ms(now - dropped) / 1000.0;
            next(Stage::SecondPass);
        }
        return true;
    });
    ui::SetFrameLimiterForTesting(true);  // paced as the program is
    engine.Run(nullptr, nullptr, 0, false);
    ui::SetFrameHook(nullptr);

    std::printf("%s, %.0f MP (%dx%d):\n", edition, width * static_cast<double>(height) / 1e6, width, height);
    std::printf("  start to photograph shown %6.2f s; drop to photograph shown %6.2f s\n", startShown, dropShown);
    times[static_cast<int>(Scenario::Slider)].Print("dragging the slider:");
    std::printf("  (the drag moved the strength between %.0f %% and %.0f %%)\n", lowest, highest);
    times[static_cast<int>(Scenario::Paint)].Print("painting:");
    times[static_cast<int>(Scenario::Mask)].Print("holding the mask view:");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {6, 24, 48};
    const fs::path root = fs::temp_directory_path() / ("quorvelle-bench-frames-" + std::to_string(::getpid()));
    fs::create_directories(root / "config");
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("QUORVELLE_MESSAGES", "stderr", 1);
    FreeImage_Initialise();
    if (!bench::RegisterModels(bench::ProgramFolder() / "resources" / "models", QUORVELLE_MAIN_MODEL)) return 1;
    const Grid empty = EmptyWindowGrid();
    std::printf("machine load (1 min): %s", [] {
        static char text[64] = "?\n";
        if (FILE* f = std::fopen("/proc/loadavg", "r")) {
            if (std::fgets(text, sizeof text, f) == nullptr) std::strcpy(text, "?\n");
            std::fclose(f);
        }
        return text;
    }());
    for (int mp : sizes) {
        if (mp <= 0) continue;
        // 3:2 photographs of about that many megapixels.
        const int height = static_cast<int>(std::lround(std::sqrt(mp * 1e6 / 1.5)));
        const int width = height * 3 / 2;
        const fs::path first = root / ("portrait-" + std::to_string(mp) + ".jpg");
        const fs::path second = root / ("portrait-" + std::to_string(mp) + "-b.jpg");
        if (!bench::WritePortraitJpeg(first, width, height) ||
            !bench::WritePortraitJpeg(second, width, height, testsupport::Framing::FullLength)) {
            std::fprintf(stderr, "the portraits of %d MP could not be written\n", mp);
            continue;
        }
        RunSize(QUORVELLE_EDITION_NAME, width, height, first, second, empty);
        fs::remove(first);
        fs::remove(second);
    }
    bench::UnregisterModels();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
