// The interface's batch on 24-megapixel JPEGs, in the real window (run under
// xvfb-run):
//   - thumbnails of N photographs opened at once: seconds until the strip is
//     full, and the longest frame while they load against an idle frame (the
//     loader runs on its own thread; the window must keep drawing);
//   - the batch run started from the full strip (in lanes beside the window,
//     or open, render, save each photograph in the window's engine; the
//     window drawing throughout) in photographs per minute,
//     against the command-line batch of the same program on the same files,
//     and the longest frame of the run.
//   bench_batch [thumbnails] [batch photographs, at least 2]
// (bench_batch: Ocelline, bench_batch_venalis: Venalis).
// Run from the build root: the programs and synaptor/ are found beside it.
#include <FreeImage.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "PhotoCreator.h"
#include "base/Text.h"
#include "platform/ChildProcess.h"
#include "platform/GlRenderer.h"
#include "platform/Resources.h"
#include "support/Portrait.h"
#include "ui/Window.h"
#include "BenchPortrait.h"
#include "BenchSupport.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void WritePortrait(const fs::path& path) { bench::WritePortraitJpeg(path, 6000, 4000); }

std::vector<std::wstring> Copies(const fs::path& photo, const fs::path& folder, int count) {
    fs::create_directories(folder);
    std::vector<std::wstring> paths;
    for (int i = 0; i < count; ++i) {
        const fs::path p = folder / ("photo" + std::to_string(100 + i) + ".jpg");
        fs::copy_file(photo, p, fs::copy_options::overwrite_existing);
        paths.push_back(Utf8ToWide(p.string()));
    }
    return paths;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool StripFull(PhotoEngine& e, std::size_t count) {
    std::lock_guard lock(e.batchList.listMutex);
    const auto& items = e.batchList.batchItems;
    return items.size() == count &&
           std::all_of(items.begin(), items.end(), [](const BatchItem& i) { return i.thumbnail != nullptr; });
}

struct FrameTimes {
    std::vector<double> ms;
    double Mean() const {
        double sum = 0.0;
        for (double x : ms) sum += x;
        return ms.empty() ? 0.0 : sum / static_cast<double>(ms.size());
    }
    double Worst() const { return ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()); }
    std::size_t Over(double limit) const {
        return static_cast<std::size_t>(std::count_if(ms.begin(), ms.end(), [limit](double x) { return x > limit; }));
    }
};

void Thumbnails(const fs::path& photo, const fs::path& folder, int count) {
    PhotoEngine engine;
    engine.productTitle = L"Quorvelle Bench";
    engine.registryFolder = L"Quorvelle Bench";
    engine.standalone = true;
    const std::vector<std::wstring> paths = Copies(photo, folder, count);
    constexpr int kOpenAt = 60;
    FrameTimes idle, loading;
    Clock::time_point last, opened;
    double filled = -1.0;
    ui::SetFrameHook([&](PhotoEngine& e, ui::FramePhase phase, int frame) {
        if (phase != ui::FramePhase::BeforeEvents) return true;
        const Clock::time_point now = Clock::now();
        if (frame > 10 && frame < kOpenAt) idle.ms.push_back(Ms(now - last));
        if (frame > kOpenAt) loading.ms.push_back(Ms(now - last));
        last = now;
        if (frame == kOpenAt) {
            opened = Clock::now();
            e.OpenImages(paths);  // what the file dialog or a drop hands over
            last = Clock::now();
        }
        if (frame > kOpenAt && StripFull(e, paths.size())) {
            filled = Seconds(opened, now);
            return false;
        }
        return frame < kOpenAt + 100000;
    });
    ui::SetFrameLimiterForTesting(true);  // paced as the program is, not flat out
    engine.Run(nullptr, nullptr, 0, false);
    ui::SetFrameHook(nullptr);
    std::printf("thumbnails of %d photographs of 24 MP: strip full after %.2f s (%.0f ms each)\n", count, filled,
                1000.0 * filled / count);
    std::printf("  frames while loading: %zu, mean %.1f ms, longest %.1f ms (idle frame: mean %.1f ms, longest %.1f ms)\n",
                loading.ms.size(), loading.Mean(), loading.Worst(), idle.Mean(), idle.Worst());
}

double InterfaceBatch(const fs::path& photo, const fs::path& folder, int count) {
    if (!bench::RegisterModels(bench::ProgramFolder() / "resources" / "models", QUORVELLE_MAIN_MODEL)) return -1.0;
    PhotoCreator engine(true);
    engine.Initialize(0);
    if (!engine.LoadSynaptor(nullptr, nullptr, 0) || !engine.LoadMainModel(0, false)) {
        std::fprintf(stderr, "the inference library did not load:\n%s\n", engine.GetErrorSnapshot().text.c_str());
        return -1.0;
    }
    engine.scale = PortraitAuto;
    engine.productTitle = L"Quorvelle Bench";
    engine.registryFolder = L"Quorvelle Bench";
    const std::vector<std::wstring> paths = Copies(photo, folder, count);
    Clock::time_point start, end, last;
    FrameTimes running;
    bool started = false;
    std::size_t saved = 0;
    // Time in each step of the run: Next (open), Render (the pass), Save.
    // A frame's time counts for the step it began in: the step's work runs
    // after the frame.
    double inStep[5] = {0, 0, 0, 0, 0};
    double worstInStep[5] = {0, 0, 0, 0, 0};
    int saveFrames = 0;
    int64_t mostBytesSent = 0;  // texture bytes one frame sent to the GPU
    BatchRun::Step began = BatchRun::Step::Idle;
    ui::SetFrameHook([&](PhotoEngine& e, ui::FramePhase phase, int frame) {
        if (phase != ui::FramePhase::BeforeEvents) return true;
        const Clock::time_point now = Clock::now();
        if (started) {
            running.ms.push_back(Ms(now - last));
            inStep[static_cast<int>(began)] += Ms(now - last);
            worstInStep[static_cast<int>(began)] = std::max(worstInStep[static_cast<int>(began)], Ms(now - last));
            saveFrames += began == BatchRun::Step::Save;
            mostBytesSent = std::max(mostBytesSent, platform::TextureBytesSentThisFrame());
        }
        began = e.batchRun.step;
        last = now;
        if (frame == 5) e.OpenImages(paths);
        if (!started && frame > 5 && StripFull(e, paths.size())) {
            start = Clock::now();
            e.StartBatch();  // what " Start Processing " does
            began = e.batchRun.step;
            started = true;
            last = Clock::now();
        }
        if (started && e.batchList.batchState.load() == BatchState::Done) {
            end = Clock::now();
            std::lock_guard lock(e.batchList.listMutex);
            for (const BatchItem& item : e.batchList.batchItems) saved += item.batchStatus == BatchStatusSaved;
            return false;
        }
        return true;
    });
    ui::SetFrameLimiterForTesting(true);  // paced as the program is, not flat out
    engine.Run(nullptr, nullptr, 0, false);
    ui::SetFrameHook(nullptr);
    const double seconds = Seconds(start, end);
    std::printf("interface batch: %zu of %d saved in %.1f s; frames during the run: mean %.1f ms, longest %.0f ms\n",
                saved, count, seconds, running.Mean(), running.Worst());
    std::printf("  frames over 100 ms: %zu of %zu; most texture bytes sent in one frame: %.1f MB\n", running.Over(100.0),
                running.ms.size(), static_cast<double>(mostBytesSent) / (1 << 20));
    // With lanes the window's run waits in Next while they retouch the list.
    std::printf("  per photograph: next (the lanes' work) %.1f s, opening %.1f s, render %.1f s, save %.1f s (%d frames)\n",
                inStep[static_cast<int>(BatchRun::Step::Next)] / 1000.0 / count,
                inStep[static_cast<int>(BatchRun::Step::Opening)] / 1000.0 / count,
                inStep[static_cast<int>(BatchRun::Step::Render)] / 1000.0 / count,
                inStep[static_cast<int>(BatchRun::Step::Save)] / 1000.0 / count, saveFrames / count);
    std::printf("  longest frame begun in each step: next %.0f ms, opening %.0f ms, render %.0f ms, save %.0f ms\n",
                worstInStep[static_cast<int>(BatchRun::Step::Next)], worstInStep[static_cast<int>(BatchRun::Step::Opening)],
                worstInStep[static_cast<int>(BatchRun::Step::Render)], worstInStep[static_cast<int>(BatchRun::Step::Save)]);
    bench::UnregisterModels();
    return seconds;
}

double CommandLineBatch(const fs::path& photo, const fs::path& folder, const fs::path& out, int count) {
    Copies(photo, folder, count);
    const auto start = Clock::now();
    const platform::ChildResult r = platform::RunChildProcess(
        {(bench::ProgramFolder() / QUORVELLE_PROGRAM).string(), "-i", (folder / "*.jpg").string(), "-o",
         out.string() + "/"});
    const double seconds = Seconds(start, Clock::now());
    if (r.startError != 0 || r.exitCode != 0) {
        std::fprintf(stderr, "the command-line batch failed (%d, %d): %s\n", r.startError, r.exitCode, r.out.c_str());
        return -1.0;
    }
    std::printf("command-line batch: %.1f s\n", seconds);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int thumbnails = argc > 1 ? std::max(2, std::atoi(argv[1])) : 50;
    const int batch = argc > 2 ? std::max(2, std::atoi(argv[2])) : 4;  // one photograph opens on its own
    const fs::path root = fs::temp_directory_path() / ("quorvelle-bench-batch-" + std::to_string(::getpid()));
    const fs::path config = root / "config";
    fs::create_directories(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("QUORVELLE_MESSAGES", "stderr", 1);
    FreeImage_Initialise();
    const fs::path photo = root / "portrait.jpg";
    WritePortrait(photo);

    Thumbnails(photo, root / "thumbnails", thumbnails);
    const double ui = InterfaceBatch(photo, root / "interface", batch);
    const double cli = CommandLineBatch(photo, root / "command-line", root / "command-line-out", batch);
    if (ui > 0.0 && cli > 0.0) {
        std::printf("photographs per minute: interface %.2f, command line %.2f, ratio %.2f\n", 60.0 * batch / ui,
                    60.0 * batch / cli, cli / ui);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
