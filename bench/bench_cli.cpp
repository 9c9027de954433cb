// The command-line retouch of one 24-megapixel JPEG, end to end (start-up,
// load, network, blend, save), in seconds, for both programs, against
// ImageMagick's convert doing a comparable job on the same file: decode,
// -unsharp 0x2, encode at the same quality (100). The ratio is the figure to
// improve. Each figure is the best of a few runs.
//
// Run from the build root (the programs and synaptor/ are found beside this
// executable). The comparison needs ImageMagick's convert in PATH, or its
// path in QUORVELLE_CONVERT; without it only the program times are printed.
#include <FreeImage.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "support/Portrait.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kRuns = 3;

fs::path ProgramFolder() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return fs::current_path();
    buffer[n] = '\0';
    return fs::path(buffer).parent_path();
}

// The generated portrait with photographic grain, as a quality-100 JPEG.
void WritePortrait(const fs::path& path) {
    testsupport::PortraitSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    const testsupport::Portrait portrait = testsupport::MakePortrait(spec);
    FIBITMAP* bitmap = FreeImage_Allocate(kWidth, kHeight, 24);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> grain(-5, 5);
    for (int y = 0; y < kHeight; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, kHeight - 1 - y);
        for (int x = 0; x < kWidth; ++x) {
            const float* p = &portrait.rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
            const int channel[3] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE};
            for (int c = 0; c < 3; ++c) {
                const int v = static_cast<int>(p[c] * 255.0f + 0.5f) + grain(random);
                row[3 * x + channel[c]] = static_cast<BYTE>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
    FreeImage_Save(FIF_JPEG, bitmap, path.c_str(), JPEG_QUALITYSUPERB);
    FreeImage_Unload(bitmap);
}

// Best wall-clock seconds of kRuns runs; negative when a run failed.
double BestSeconds(const std::vector<std::string>& argv, const fs::path& output) {
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        std::error_code ec;
        fs::remove(output, ec);
        const auto start = std::chrono::steady_clock::now();
        const platform::ChildResult r = platform::RunChildProcess(argv);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (r.startError != 0 || r.exitCode != 0 || !fs::exists(output)) {
            std::printf("  run failed (exit %d): %s%s\n", r.exitCode, r.out.c_str(), r.err.c_str());
            return -1.0;
        }
        if (took.count() < best) best = took.count();
    }
    return best;
}

// ImageMagick's convert, when a real one is at hand (not a stand-in that
// only shares the name).
std::string FindConvert() {
    const char* custom = std::getenv("QUORVELLE_CONVERT");
    for (const std::string& candidate : {std::string(custom != nullptr ? custom : ""), std::string("convert"),
                                        std::string("/usr/bin/convert"), std::string("magick")}) {
        if (candidate.empty()) continue;
        const platform::ChildResult r = platform::RunChildProcess({candidate, "-version"});
        if (r.startError == 0 && r.exitCode == 0 && r.out.rfind("Version: ImageMagick", 0) == 0) return candidate;
    }
    return {};
}

}  // namespace

int main() {
    FreeImage_Initialise(FALSE);
    const fs::path folder = fs::temp_directory_path() / ("quorvelle-bench-cli-" + std::to_string(::getpid()));
    fs::create_directories(folder / "config");
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("QUORVELLE_MESSAGES", "stderr", 1);
    const fs::path photo = folder / "portrait.jpg";
    WritePortrait(photo);
    std::printf("Command-line retouch of a %dx%d JPEG (%.1f MB), best of %d runs\n", kWidth, kHeight,
                static_cast<double>(fs::file_size(photo)) / 1e6, kRuns);

    const std::string convert = FindConvert();
    double reference = -1.0;
    const fs::path referenceOut = folder / "convert.jpg";
    if (convert.empty()) {
        std::printf("  ImageMagick convert: not found (install imagemagick or set QUORVELLE_CONVERT); no ratio\n");
    } else {
        reference = BestSeconds({convert, photo.string(), "-unsharp", "0x2", "-quality", "100", referenceOut.string()},
                                referenceOut);
        std::printf("  ImageMagick convert -unsharp 0x2 -quality 100: %.2f s\n", reference);
    }
    // The second round lets glibc back large allocations with transparent
    // huge pages: fresh buffers of hundreds of megabytes are otherwise faulted
    // in 4 KiB at a time, which costs seconds on some machines.
    for (const bool hugePages : {false, true}) {
        if (hugePages) ::setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 1);
        for (const char* program : {"quorvelle-ocelline", "quorvelle-venalis"}) {
            const fs::path out = folder / (std::string(program) + ".jpg");
            const double seconds = BestSeconds(
                {(ProgramFolder() / program).string(), "-i", photo.string(), "-o", out.string(), "-d", "100"}, out);
            if (seconds < 0) continue;
            std::printf("  %s -i portrait.jpg -o out.jpg -d 100%s: %.2f s", program,
                        hugePages ? " (huge pages)" : "", seconds);
            if (reference > 0) std::printf("  (%.2f x convert)", seconds / reference);
            std::printf("\n");
        }
        ::unsetenv("GLIBC_TUNABLES");
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    FreeImage_DeInitialise();
    return 0;
}
