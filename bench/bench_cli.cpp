// The command-line retouch of one 24-megapixel JPEG (6000 x 4000, quality
// 92, generated here), end to end, by both programs, side by side with a
// streaming sharpen and a plain decode and encode by vips and an unsharp
// mask by ImageMagick on the same file, in the same run:
//   - wall time (median of five runs), user and system time, peak resident
//     memory in MiB and in bytes per pixel, and the ratio to `vips sharpen`;
//   - the time of each program's stages (decode, to float, network, blend,
//     to bitmap, encode, metadata), from one more run that reports them;
//   - the interface's steady-state memory for the same photograph open in
//     each edition (bench_interface_memory_<edition>);
//   - context switches per photograph (voluntary and not, from wait4);
//   - Ocelline's thread-scaling curve: the same retouch limited to 1, 2, 4
//     and 8 of the processors this benchmark may run on (taskset; the
//     library takes one thread per processor it may run on);
//   - a folder of 20 photographs of 6 megapixels: one Ocelline process for
//     the folder, against `xargs -P8` of Ocelline and of `vips sharpen`, in
//     photographs per second.
// `bench_cli folder [dir]` prints only the folder's rows; with dir, the
// folder of photographs is written there and kept (for profiling).
// vips and ImageMagick run when they are installed (libvips-tools,
// imagemagick) and are skipped otherwise. Figures only; nothing passes or
// fails. Run from the build root: the programs are found beside this one.
#include <FreeImage.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "support/Portrait.h"
#include "BenchPortrait.h"
#include "BenchSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kQuality = 92;
constexpr int kRuns = 5;
constexpr double kPixels = static_cast<double>(kWidth) * kHeight;

// The generated portrait with photographic grain.
void WritePortrait(const fs::path& path) {
    bench::WritePortraitJpeg(path, kWidth, kHeight, testsupport::Framing::HeadAndShoulders, 7, kQuality);
}

struct Run {
    bool ok = false;
    double wall = 0, user = 0, sys = 0;
    double peakBytes = 0;
    double switches = 0;  // context switches, voluntary and not
    std::string err;
};

// One run of argv with standard input from /dev/null, standard output
// discarded and standard error kept; times and peak memory from wait4.
Run RunOnce(const std::vector<std::string>& argv, const fs::path& errFile) {
    Run r;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return r;
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.user = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
    r.sys = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    r.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;  // kilobytes on Linux
    r.switches = static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
    std::ifstream in(errFile);
    r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

struct Figures {
    bool ok = false;
    double wall = 0, user = 0, sys = 0, peakBytes = 0, switches = 0;
};

// The median run by wall time, with the largest peak of all runs. A folder
// output is emptied before each run.
Figures Measure(const std::vector<std::string>& argv, const fs::path& output, const fs::path& errFile,
                int runCount = kRuns) {
    std::vector<Run> runs;
    Figures f;
    for (int i = 0; i < runCount; ++i) {
        std::error_code ec;
        fs::remove_all(output, ec);
        if (output.extension().empty()) fs::create_directories(output, ec);
        Run r = RunOnce(argv, errFile);
        if (!r.ok || !fs::exists(output)) {
            std::printf("    run failed: %s\n", r.err.c_str());
            return f;
        }
        f.peakBytes = std::max(f.peakBytes, r.peakBytes);
        runs.push_back(r);
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.wall < b.wall; });
    const Run& median = runs[runs.size() / 2];
    f.ok = true;
    f.wall = median.wall;
    f.user = median.user;
    f.sys = median.sys;
    f.switches = median.switches;
    return f;
}

void PrintRow(const std::string& label, const Figures& f, double reference) {
    std::printf("  %-44s %6.2f s  user %5.2f s  sys %5.2f s  %6.0f MiB %5.1f B/px  %6.0f cs", label.c_str(), f.wall,
                f.user, f.sys, f.peakBytes / (1024.0 * 1024.0), f.peakBytes / kPixels, f.switches);
    if (reference > 0) std::printf("  %5.2fx sharpen", f.wall / reference);
    std::printf("\n");
}

// A tool counts as installed when it runs and says who it is.
bool Installed(const std::vector<std::string>& argv, const std::string& banner) {
    const platform::ChildResult r = platform::RunChildProcess(argv);
    return r.startError == 0 && r.exitCode == 0 && r.out.find(banner) != std::string::npos;
}

// The 1-minute load average: the figures above are only as steady as it.
double LoadAverage() {
    double load = -1;
    std::ifstream in("/proc/loadavg");
    in >> load;
    return load;
}

// The processors this process may run on, in order: the curve below only
// uses those, so a benchmark confined with taskset stays where it was put.
std::vector<int> AllowedProcessors() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

// Ocelline limited to 1, 2, 4 and 8 of the allowed processors (as many as
// there are, and then all of them).
void PrintThreadScaling(const fs::path& photo, const fs::path& folder, const fs::path& errFile) {
    if (!Installed({"taskset", "--version"}, "taskset")) {
        std::printf("Thread scaling: taskset not installed (util-linux)\n");
        return;
    }
    const std::vector<int> cpus = AllowedProcessors();
    std::vector<int> counts;
    for (int n : {1, 2, 4, 8})
        if (n <= static_cast<int>(cpus.size())) counts.push_back(n);
    if (!cpus.empty() && counts.back() != static_cast<int>(cpus.size())) counts.push_back(static_cast<int>(cpus.size()));
    std::printf("Thread scaling, quorvelle-ocelline on the same photograph (median of 3; load %.1f):\n", LoadAverage());
    double one = 0;
    for (int n : counts) {
        std::string list;
        for (int i = 0; i < n; ++i) list += (i == 0 ? "" : ",") + std::to_string(cpus[static_cast<std::size_t>(i)]);
        const fs::path out = folder / ("scaling-" + std::to_string(n) + ".jpg");
        const std::vector<std::string> argv = {"taskset",  "-c", list,
                                               (bench::ProgramFolder() / "quorvelle-ocelline").string(),
                                               "-i",       photo.string(), "-o", out.string()};
        const Figures f = Measure(argv, out, errFile, 3);
        if (!f.ok) continue;
        if (n == 1) one = f.wall;
        std::printf("  %d processor%s %6.2f s  user %5.2f s  sys %5.2f s  %6.0f cs  speed-up %4.2fx\n", n,
                    n == 1 ? " " : "s", f.wall, f.user, f.sys, f.switches, one > 0 ? one / f.wall : 0.0);
    }
}

// A folder of 20 photographs of 6 megapixels with grain, each a little
// different so no two outputs are alike.
fs::path WriteFolder(const fs::path& folder) {
    const fs::path photos = folder / "folder";
    fs::create_directories(photos);
    for (int i = 0; i < 20; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%02d.jpg", i + 1);
        bench::WritePortraitJpeg(photos / name, 3000, 2000, testsupport::Framing::HeadAndShoulders, 100 + i,
                                 kQuality);
    }
    return photos;
}

// One process for the folder against eight at a time (xargs -P8).
void PrintFolderRate(const fs::path& folder, const fs::path& errFile, bool vips) {
    const fs::path photos = WriteFolder(folder);
    const fs::path out = folder / "folder-out";
    const std::string program = (bench::ProgramFolder() / "quorvelle-ocelline").string();
    std::printf("A folder of 20 photographs of 3000x2000 (median of 3; load %.1f):\n", LoadAverage());
    const auto row = [&](const std::string& label, const std::vector<std::string>& argv, double reference) {
        const Figures f = Measure(argv, out, errFile, 3);
        if (!f.ok) return 0.0;
        const double rate = 20.0 / f.wall;
        std::printf("  %-44s %6.2f s  %5.2f photographs/s  user %5.2f s  sys %5.2f s  peak %5.0f MiB  %6.0f cs", label.c_str(),
                    f.wall, rate, f.user, f.sys, f.peakBytes / (1024.0 * 1024.0), f.switches);
        if (reference > 0) std::printf("  %4.2fx vips", rate / reference);
        std::printf("\n");
        return rate;
    };
    double sharpen = 0;
    if (vips) {
        sharpen = row("xargs -P8 vips sharpen",
                      {"sh", "-c",
                       "cd '" + photos.string() + "' && ls *.jpg | xargs -P8 -I{} vips sharpen {} '" + out.string() +
                           "/{}[Q=" + std::to_string(kQuality) + "]'"},
                      0);
    }
    row("quorvelle-ocelline -i folder (one process)", {program, "-i", photos.string(), "-o", out.string()}, sharpen);
    row("xargs -P8 quorvelle-ocelline",
        {"sh", "-c",
         "cd '" + photos.string() + "' && ls *.jpg | xargs -P8 -I{} '" + program + "' -i {} -o '" + out.string() +
             "/{}'"},
        sharpen);
}


// The "Stage times: ..." line a program prints with QUORVELLE_STAGE_TIMES set.
std::string StageLine(const std::string& err) {
    const std::string key = "Stage times: ";
    const std::size_t at = err.find(key);
    if (at == std::string::npos) return "not reported";
    const std::size_t end = err.find('\n', at);
    return err.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

}  // namespace

int main(int argc, char** argv) {
    FreeImage_Initialise(FALSE);
    const bool folderOnly = argc > 1 && std::string(argv[1]) == "folder";
    const bool keep = folderOnly && argc > 2;
    const fs::path folder =
        keep ? fs::absolute(argv[2]) : fs::temp_directory_path() / ("quorvelle-bench-cli-" + std::to_string(::getpid()));
    fs::create_directories(folder / "config");
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("QUORVELLE_MESSAGES", "stderr", 1);
    if (folderOnly) {
        PrintFolderRate(folder, folder / "stderr.txt", Installed({"vips", "--version"}, "vips"));
        std::printf("Load average at the end: %.1f\n", LoadAverage());
        std::error_code ec;
        if (!keep) fs::remove_all(folder, ec);
        FreeImage_DeInitialise();
        return 0;
    }
    const fs::path photo = folder / "big.jpg";
    const fs::path errFile = folder / "stderr.txt";
    WritePortrait(photo);
    std::printf("Retouch of a %dx%d JPEG (quality %d, %.1f MB) on %ld processors; median of %d runs, peak memory of "
                "all, context switches (cs) of the median run; load %.1f\n",
                kWidth, kHeight, kQuality, static_cast<double>(fs::file_size(photo)) / 1e6, static_cast<long>(AllowedProcessors().size()),
                kRuns, LoadAverage());

    const std::string quality = "[Q=" + std::to_string(kQuality) + "]";
    double sharpen = -1.0;
    if (Installed({"vips", "--version"}, "vips")) {
        const fs::path out = folder / "vips-sharpen.jpg";
        const Figures f = Measure({"vips", "sharpen", photo.string(), out.string() + quality}, out, errFile);
        if (f.ok) {
            sharpen = f.wall;
            PrintRow("vips sharpen", f, sharpen);
        }
        const fs::path copy = folder / "vips-copy.jpg";
        const Figures c = Measure({"vips", "copy", photo.string(), copy.string() + quality}, copy, errFile);
        if (c.ok) PrintRow("vips copy (decode and encode only)", c, sharpen);
    } else {
        std::printf("  vips: not installed (libvips-tools); no ratios\n");
    }
    if (Installed({"convert", "-version"}, "Version: ImageMagick")) {
        const fs::path out = folder / "convert.jpg";
        const Figures f = Measure(
            {"convert", photo.string(), "-unsharp", "0x2", "-quality", std::to_string(kQuality), out.string()}, out,
            errFile);
        if (f.ok) PrintRow("convert -unsharp 0x2", f, sharpen);
    } else {
        std::printf("  ImageMagick convert: not installed (imagemagick)\n");
    }

    struct Edition {
        const char* program;
        const char* memoryBench;
    };
    const Edition editions[] = {{"quorvelle-ocelline", "bench_interface_memory_ocelline"},
                                {"quorvelle-venalis", "bench_interface_memory_venalis"}};
    std::vector<std::string> stageLines;
    for (const Edition& e : editions) {
        const fs::path out = folder / (std::string(e.program) + ".jpg");
        const std::vector<std::string> argv = {(bench::ProgramFolder() / e.program).string(), "-i", photo.string(), "-o",
                                               out.string()};
        const Figures f = Measure(argv, out, errFile);
        if (!f.ok) continue;
        PrintRow(std::string(e.program) + " -i big.jpg -o out.jpg", f, sharpen);
        ::setenv("QUORVELLE_STAGE_TIMES", "1", 1);
        const Run timed = RunOnce(argv, errFile);
        ::unsetenv("QUORVELLE_STAGE_TIMES");
        stageLines.push_back(std::string(e.program) + ": " + (timed.ok ? StageLine(timed.err) : "run failed"));
        const platform::ChildResult memory =
            platform::RunChildProcess({(bench::ProgramFolder() / e.memoryBench).string(), photo.string()});
        double steady = 0, peak = 0;
        if (memory.exitCode == 0 && std::sscanf(memory.out.c_str(), "%lf %lf", &steady, &peak) == 2) {
            std::printf("  %-44s steady %5.1f B/px (%4.0f MiB), peak %5.1f B/px\n",
                        (std::string("  interface, photograph open (") + e.program + ")").c_str(), steady,
                        steady * kPixels / (1024.0 * 1024.0), peak);
        } else {
            std::printf("    interface memory not measured: %s\n", memory.err.c_str());
        }
    }
    std::printf("Stage times (one more run each; threaded stages count their share of the wall time):\n");
    for (const std::string& line : stageLines) std::printf("  %s\n", line.c_str());
    PrintThreadScaling(photo, folder, errFile);
    PrintFolderRate(folder, errFile, sharpen > 0);
    std::printf("Load average at the end: %.1f\n", LoadAverage());

    std::error_code ec;
    fs::remove_all(folder, ec);
    FreeImage_DeInitialise();
    return 0;
}
