// The interface's batch on 24-megapixel JPEGs:
//   - thumbnails of 50 photographs: seconds until every one is made, and the
//     longest an interface frame waited for the list while they were made
//     (each frame takes the list lock and walks the entries as the strip
//     does; the frames run at 60 per second);
//   - the batch run (open, render, save each photograph, a frame every
//     1/60 s as the window draws them) in photographs per minute, against
//     the command-line batch of the same program on the same files.
//   bench_batch [thumbnails] [batch photographs]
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
#include <random>
#include <thread>
#include <vector>

#include "PhotoCreator.h"
#include "platform/ChildProcess.h"
#include "platform/Resources.h"
#include "shell/Text.h"
#include "support/Portrait.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFrame = std::chrono::microseconds(16667);

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::vector<unsigned char> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path ProgramFolder() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return fs::current_path();
    buffer[n] = '\0';
    return fs::path(buffer).parent_path();
}

// A generated 6000 x 4000 portrait with grain, as a quality-95 JPEG.
void WritePortrait(const fs::path& path) {
    testsupport::PortraitSpec spec;
    spec.width = 6000;
    spec.height = 4000;
    spec.framing = testsupport::Framing::HeadAndShoulders;
    const testsupport::Portrait portrait = testsupport::MakePortrait(spec);
    FIBITMAP* bitmap = FreeImage_Allocate(spec.width, spec.height, 24);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> grain(-5, 5);
    for (int y = 0; y < spec.height; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, spec.height - 1 - y);
        for (int x = 0; x < spec.width; ++x) {
            const float* p = &portrait.rgb[(static_cast<std::size_t>(y) * spec.width + x) * 3];
            const int channel[3] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE};
            for (int c = 0; c < 3; ++c) {
                const int v = static_cast<int>(p[c] * 255.0f + 0.5f) + grain(random);
                row[3 * x + channel[c]] = static_cast<BYTE>(std::clamp(v, 0, 255));
            }
        }
    }
    FreeImage_Save(FIF_JPEG, bitmap, path.c_str(), 95);
    FreeImage_Unload(bitmap);
}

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

void Thumbnails(const fs::path& photo, const fs::path& folder, int count) {
    PhotoEngine engine;
    int fakeDevice = 0;
    engine.device = &fakeDevice;  // textures are made (uploaded by no one)
    engine.standalone = true;
    const std::vector<std::wstring> paths = Copies(photo, folder, count);
    double longest = 0.0, total = 0.0;
    int frames = 0;
    const auto start = Clock::now();
    engine.OpenImages(paths);
    for (;;) {
        const auto frameStart = Clock::now();
        std::size_t made = 0, listed = 0;
        {
            std::lock_guard lock(engine.batchList.listMutex);
            listed = engine.batchList.batchItems.size();
            for (const BatchItem& item : engine.batchList.batchItems) made += item.thumbnail != nullptr;
        }
        engine.releaseQueue.ReleaseAll();
        const double took = Seconds(frameStart, Clock::now());
        longest = std::max(longest, took);
        total += took;
        ++frames;
        if (made == listed) break;
        std::this_thread::sleep_until(frameStart + kFrame);
    }
    const double filled = Seconds(start, Clock::now());
    engine.batchList.Clear();
    engine.device = nullptr;
    std::printf("thumbnails of %d photographs of 24 MP: strip full after %.2f s (%.0f ms each)\n", count, filled,
                1000.0 * filled / count);
    std::printf("  interface frames while loading: %d, longest wait for the list %.3f ms, mean %.4f ms\n", frames,
                1000.0 * longest, 1000.0 * total / frames);
}

double InterfaceBatch(const fs::path& photo, const fs::path& folder, int count) {
    const auto mainModel = ReadBytes(ProgramFolder() / "resources" / "models" / "Ocelline.synm");
    const auto faceModel = ReadBytes(ProgramFolder() / "resources" / "models" / "regression_facesize.synm");
    if (mainModel.empty() || faceModel.empty()) {
        std::fprintf(stderr, "models not found under resources/models\n");
        return -1.0;
    }
    const platform::ResourceEntry resources[] = {{120, "BINARY", mainModel.data(), mainModel.size()},
                                                 {124, "BINARY", faceModel.data(), faceModel.size()}};
    platform::RegisterResourceTable(resources, 2);
    PhotoCreator engine(true);
    engine.Initialize(0);
    if (!engine.LoadSynaptor(nullptr, nullptr, 0) || !engine.LoadMainModel(0, false)) {
        std::fprintf(stderr, "the inference library did not load:\n%s\n", engine.GetErrorSnapshot().text.c_str());
        return -1.0;
    }
    engine.scale = PortraitAuto;
    for (const std::wstring& p : Copies(photo, folder, count)) engine.batchList.Add(p);
    engine.batchList.batchState = BatchState::LoadingPreviews;
    const auto start = Clock::now();
    engine.StartBatch();
    unsigned frame = 0;
    while (engine.batchList.batchState.load() != BatchState::Done) {
        const auto frameStart = Clock::now();
        engine.releaseQueue.ReleaseAll();
        if (engine.savePending && frame % 3 == 0) engine.SaveStep(false);
        ++frame;
        engine.RunDeferredActions();
        std::this_thread::sleep_until(frameStart + kFrame);
    }
    const double seconds = Seconds(start, Clock::now());
    std::size_t saved = 0;
    for (const BatchItem& item : engine.batchList.batchItems) saved += item.batchStatus == BatchStatusSaved;
    std::printf("interface batch: %zu of %d saved in %.1f s\n", saved, count, seconds);
    engine.batchList.Clear();
    platform::UnregisterResourceTable(resources);
    return seconds;
}

double CommandLineBatch(const fs::path& photo, const fs::path& folder, const fs::path& out, int count) {
    Copies(photo, folder, count);
    const auto start = Clock::now();
    const platform::ChildResult r = platform::RunChildProcess(
        {(ProgramFolder() / "quorvelle-ocelline").string(), "-i", (folder / "*.jpg").string(), "-o",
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
    const int thumbnails = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const int batch = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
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
