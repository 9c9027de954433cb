// Timings of the inference library's runtime:
//   1. the processor's floating-point peak: nominal (cores x FMA pipes x lanes
//      x 2 x clock, from /proc/cpuinfo) and measured with an FMA loop;
//   2. convolution throughput per layer shape, one thread and all threads;
//   3. the Ocelline main model over a 24-megapixel photograph with the
//      program's tiles (640, step 512), at scale -1 and -2, and its scaling
//      from one thread to all.
// Usage: bench_synaptor [models folder]
// GCC 12 warns about the deliberately undefined operand inside the intrinsics.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ModelFormat.h"
#include "Network.h"
#include "ThreadPool.h"
#include "Tiling.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall time since the given point, on the steady clock, so an adjustment of the system time cannot
// distort a measurement.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// ---------------------------------------------------------------------------
// Peak
// ---------------------------------------------------------------------------

struct CpuInfo {
    std::string model;
    // Zero means not found yet: the first processor listed sets the clock, and the kernel's rated
    // maximum may raise it afterwards.
    double mhz = 0.0;
    bool avx512 = false;
    bool avx2 = false;
    bool fma = false;
    int threads = 1;
};

// Reads the "key : value" lines that /proc/cpuinfo repeats for each processor. The name and clock
// come from the first one that gives them; what cannot be read keeps its default.
CpuInfo ReadCpuInfo() {
    CpuInfo info;
    // hardware_concurrency may return 0 when the count is unknown; at least one thread is needed
    // for the pools and divisions that follow.
    info.threads = std::max(1u, std::thread::hardware_concurrency());
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        // Keys are padded with tabs before the colon, so "cpu MHz\t\t" must be trimmed to compare
        // equal. For a blank key npos + 1 is 0, which erases the whole string.
        key.erase(key.find_last_not_of(" \t") + 1);
        // Skips the colon and the space after it. When the colon ends the line, the extra 1 is
        // left out, so substr starts exactly at the end and gives an empty value instead of
        // throwing.
        const std::string value = line.substr(colon + 1 + (colon + 1 < line.size()));
        if (key == "model name" && info.model.empty()) info.model = value;
        if (key == "cpu MHz" && info.mhz == 0.0) info.mhz = std::atof(value.c_str());
        // Flags are compared as whole words, so a longer name that merely contains one does not
        // count. Once avx2 is found, the same list for the other processors is skipped.
        if (key == "flags" && !info.avx2) {
            std::istringstream flags(value);
            std::string f;
            while (flags >> f) {
                info.avx512 |= f == "avx512f";
                info.avx2 |= f == "avx2";
                info.fma |= f == "fma";
            }
        }
    }
    // A higher rated clock, when the kernel knows one.
    std::ifstream max("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    // The kernel gives this figure in kHz: 4800000 becomes 4800 MHz. If the file is absent the
    // extraction fails and the clock from /proc/cpuinfo stays.
    double khz = 0.0;
    if (max >> khz && khz / 1000.0 > info.mhz) info.mhz = khz / 1000.0;
    return info;
}

// Twelve independent multiply-add chains per thread; returns FLOP/s.
__attribute__((target("avx512f,fma"))) double FmaLoop512(long iterations) {
    // Each chain waits for its own previous result alone, so the processor can overlap the twelve.
    // With fewer chains the latency of the multiply-add, not the number of pipes, could set the
    // speed. The processor must support AVX-512F, as the target attribute makes the compiler use
    // it whatever the build flags.
    __m512 acc[12];
    for (int i = 0; i < 12; ++i) acc[i] = _mm512_set1_ps(0.001f * i);
    // Repeating x * a + b draws every chain towards b / (1 - a), about 1e-7 / 1e-6 = 0.1. The
    // values therefore neither overflow nor shrink into denormals, which could slow the
    // arithmetic.
    const __m512 a = _mm512_set1_ps(0.999999f), b = _mm512_set1_ps(1e-7f);
    const auto start = Clock::now();
    for (long n = 0; n < iterations; ++n) {
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i) acc[i] = _mm512_fmadd_ps(acc[i], a, b);
    }
    const double s = Seconds(start);
    float sink = 0;
    alignas(64) float out[16];
    for (int i = 0; i < 12; ++i) {
        _mm512_store_ps(out, acc[i]);
        sink += out[0];
    }
    // Using the results in a visible condition keeps the compiler from dropping the timed loop as
    // dead code. The sum stays near 1 at most, so nothing is printed.
    if (sink == 12345.0f) std::puts("");
    // One iteration is 12 chains x 16 lanes x 2 operations = 384 FLOP.
    return 12.0 * 16 * 2 * iterations / s;
}

// The same measurement with eight lanes, so 12 x 8 x 2 = 192 FLOP per iteration; the twelve chains
// and the constants serve the same ends as in FmaLoop512.
__attribute__((target("avx2,fma"))) double FmaLoop256(long iterations) {
    __m256 acc[12];
    for (int i = 0; i < 12; ++i) acc[i] = _mm256_set1_ps(0.001f * i);
    const __m256 a = _mm256_set1_ps(0.999999f), b = _mm256_set1_ps(1e-7f);
    const auto start = Clock::now();
    for (long n = 0; n < iterations; ++n) {
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i) acc[i] = _mm256_fmadd_ps(acc[i], a, b);
    }
    const double s = Seconds(start);
    alignas(32) float out[8];
    float sink = 0;
    for (int i = 0; i < 12; ++i) {
        _mm256_store_ps(out, acc[i]);
        sink += out[0];
    }
    if (sink == 12345.0f) std::puts("");
    return 12.0 * 8 * 2 * iterations / s;
}

// Runs one FMA loop per thread at the same time and adds up their rates. Each loop times itself,
// so starting and joining the threads is not counted.
double MeasuredPeak(const CpuInfo& cpu, int threads) {
    const long iterations = 40'000'000;
    // One slot per thread, sized before any thread starts: no lock is needed, and the sum is taken
    // only after all have joined.
    std::vector<double> flops(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] { flops[t] = cpu.avx512 ? FmaLoop512(iterations) : FmaLoop256(iterations); });
    for (std::thread& t : pool) t.join();
    double sum = 0;
    for (double f : flops) sum += f;
    return sum;
}

// ---------------------------------------------------------------------------
// Convolutions
// ---------------------------------------------------------------------------

synaptor::ModelDesc ConvModel(int inC, int outC, int k, bool depthwise) {
    synaptor::ModelDesc m;
    m.name = "bench";
    m.inputChannels = static_cast<uint16_t>(inC);
    m.outputChannels = static_cast<uint16_t>(depthwise ? inC : outC);
    synaptor::LayerDesc l;
    l.type = depthwise ? synaptor::LayerType::DepthwiseConv : synaptor::LayerType::Conv;
    l.inputs = {0};
    l.outChannels = static_cast<uint16_t>(depthwise ? 0 : outC);
    l.kernel = static_cast<uint8_t>(k);
    // Kernel weights plus one bias per output channel: 32 -> 32 with 3x3 needs 32 x 32 x 9 + 32 =
    // 9248 values, depthwise 3 with 5x5 needs 3 x 25 + 3 = 78.
    const std::size_t n = depthwise ? std::size_t(inC) * k * k + inC : std::size_t(outC) * inC * k * k + outC;
    for (std::size_t i = 0; i < n; ++i) l.weights.push_back(0.01f * static_cast<float>(i % 17) - 0.08f);
    m.layers = {l};
    return m;
}

// GFLOP/s of one convolution layer on a 640 x 640 tile (input already filled).
double ConvGflops(const synaptor::Network& net, int threads) {
    // The thread count belongs to the library, not to this network, and outlasts the call; main
    // resets it after the last shape.
    synaptor::SetThreadCount(threads);
    synaptor::Workspace ws;
    synaptor::Tensor& in = net.PrepareInput(ws, 640, 640);
    for (int c = 0; c < in.channels; ++c)
        for (int y = 0; y < 640; ++y)
            for (int x = 0; x < 640; ++x) in.Row(c, y)[x] = 0.001f * ((x * 7 + y * 3 + c) % 100);
    net.Forward(ws);  // warm up: buffers, threads, caches
    const double flops = net.FlopsFor(640, 640);
    // The best of five windows: other work on the machine only ever slows a window down.
    double best = 0.0;
    // Each window repeats whole passes until 0.2 s have gone by, with at least one pass however
    // slow. At 0.1 GFLOP per pass, 100 passes in 0.2 s make 50 GFLOP/s.
    for (int window = 0; window < 5; ++window) {
        int runs = 0;
        const auto start = Clock::now();
        do {
            net.Forward(ws);
            ++runs;
        } while (Seconds(start) < 0.2);
        best = std::max(best, flops * runs / Seconds(start) / 1e9);
    }
    return best;
}

// ---------------------------------------------------------------------------
// The main model over 24 megapixels
// ---------------------------------------------------------------------------

struct ModelRun {
    double seconds = 0;
    synaptor::ForwardStats stats;
};

// The fastest of three runs.
ModelRun RunModel(const synaptor::Network& net, const std::vector<float>& image, int w, int h, int scale,
                  std::vector<float>& out) {
    ModelRun best;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Fresh for each attempt, so the statistics kept with the best time come from that same
        // run and are not summed over the three.
        ModelRun run;
        std::string error;
        const auto start = Clock::now();
        const auto status = synaptor::PredictByTiles(net, {w, h, 3, image.data()}, 640, 512, scale, {}, out.data(),
                                                     error, &run.stats);
        run.seconds = Seconds(start);
        if (status != synaptor::RunStatus::Done) std::fprintf(stderr, "run failed: %s\n", error.c_str());
        // The first attempt must be taken unconditionally: best.seconds starts at 0, which no run
        // could beat.
        if (attempt == 0 || run.seconds < best.seconds) best = run;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string models = argc > 1 ? argv[1] : QUORVELLE_MODELS_DIR;
    const CpuInfo cpu = ReadCpuInfo();
    const int lanes = cpu.avx512 ? 16 : (cpu.avx2 ? 8 : 4);
    const synaptor::KernelIsa isa = synaptor::CurrentKernelIsa();
    std::printf("Processor: %s, %d hardware threads, %.0f MHz, kernels: %s\n", cpu.model.c_str(), cpu.threads,
                cpu.mhz, synaptor::KernelIsaName(isa));
    // Other work on the machine skews every multi-threaded figure below.
    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    if (std::getline(loadavg, load)) std::printf("Load average at start: %s\n", load.c_str());

    // Nominal peak: 2 FMA pipes of the widest vector, 2 FLOP per lane per
    // FMA, at the clock /proc/cpuinfo reports (the base clock in a VM).
    const double nominal = cpu.threads * 2.0 * lanes * 2.0 * cpu.mhz * 1e6 / 1e9;
    // One thread gets a peak of its own because a core working alone may clock higher than all
    // cores together; each share below is taken from the peak with the same thread count.
    const double peak1 = MeasuredPeak(cpu, 1) / 1e9;
    const double peakAll = MeasuredPeak(cpu, cpu.threads) / 1e9;
    std::printf("\nPeak (single precision)\n");
    std::printf("  nominal: %d threads x 2 FMA x %d lanes x 2 x %.2f GHz = %.0f GFLOP/s\n", cpu.threads, lanes,
                cpu.mhz / 1000.0, nominal);
    std::printf("  measured FMA loop: %.1f GFLOP/s on 1 thread, %.1f GFLOP/s on %d threads\n", peak1, peakAll,
                cpu.threads);

    std::printf("\nConvolution layers on a 640 x 640 tile (GFLOP/s; share of the measured peak)\n");
    struct Shape {
        const char* what;
        int inC, outC, k;
        bool depthwise;
    };
    const Shape shapes[] = {{"32 -> 32, 3x3", 32, 32, 3, false}, {"16 -> 16, 3x3", 16, 16, 3, false},
                            {"8 -> 8, 5x5", 8, 8, 5, false},     {"1 -> 2, 15x15 (eye ring)", 1, 2, 15, false},
                            {"3 -> 3 depthwise, 5x5", 3, 3, 5, true}, {"3 -> 1, 1x1", 3, 1, 1, false}};
    for (const Shape& s : shapes) {
        const synaptor::Network net(ConvModel(s.inC, s.outC, s.k, s.depthwise));
        const double one = ConvGflops(net, 1);
        const double all = ConvGflops(net, cpu.threads);
        std::printf("  %-26s 1 thread %7.1f (%3.0f%%)   %d threads %7.1f (%3.0f%%)   scaling %.1fx\n", s.what, one,
                    100.0 * one / peak1, cpu.threads, all, 100.0 * all / peakAll, all / one);
    }
    synaptor::SetThreadCount(0);

    std::ifstream file(models + "/Ocelline.synm", std::ios::binary);
    // The extra parentheses around the first iterator stop this line from being read as a function
    // declaration. A file that does not open leaves bytes empty, and the outcome then rests with
    // ParseModel.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    synaptor::ModelDesc desc;
    std::string error;
    if (!synaptor::ParseModel(bytes.data(), bytes.size(), desc, error)) {
        std::fprintf(stderr, "cannot read %s/Ocelline.synm: %s\n", models.c_str(), error.c_str());
        return 1;
    }
    const synaptor::Network net(std::move(desc));
    const int w = 6000, h = 4000;
    std::vector<float> image(std::size_t(w) * h * 3);
    // A checkerboard of cells 7 pixels wide and 5 high, with values of 0.3 and 0.7. The channel
    // number takes part in the XOR, so green is the opposite of red and blue: the first cell is
    // 0.3, 0.7, 0.3.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                image[(std::size_t(y) * w + x) * 3 + c] = 0.5f + 0.4f * float(((x / 7) ^ (y / 5) ^ c) & 1) - 0.2f;
    // Four floats per pixel, 96 million in all; the buffer is reused by each run below, which
    // overwrites the previous result.
    std::vector<float> out(std::size_t(w) * h * 4);
    std::printf("\nOcelline main model, %d x %d (24 MP), tile 640, step 512\n", w, h);
    for (int scale : {-1, -2}) {
        // The two rates differ by the threads at work: 400 GFLOP in 8 thread-seconds is 50 GFLOP/s
        // per thread, but 400 GFLOP/s if the run took 1 s.
        const ModelRun run = RunModel(net, image, w, h, scale, out);
        // With whole tiles per thread the convolution seconds add up over the threads.
        std::printf("  scale %d: %.3f s, %.1f MP/s; convolutions %.1f GFLOP in %.3f thread-seconds = %.1f GFLOP/s"
                    " per thread, %.1f GFLOP/s over the run\n",
                    scale, run.seconds, w * double(h) / 1e6 / run.seconds, run.stats.convFlops / 1e9,
                    run.stats.convSeconds, run.stats.convFlops / run.stats.convSeconds / 1e9,
                    run.stats.convFlops / run.seconds / 1e9);
    }
    synaptor::SetThreadCount(1);
    const ModelRun single = RunModel(net, image, w, h, -1, out);
    // The count of 1 would otherwise stay in force for the second run. ThreadCount is read after
    // this reset, so the printed number belongs to the run on all threads.
    synaptor::SetThreadCount(0);
    const ModelRun all = RunModel(net, image, w, h, -1, out);
    std::printf("  scale -1 on 1 thread: %.3f s; on %d threads: %.3f s; scaling %.1fx\n", single.seconds,
                synaptor::ThreadCount(), all.seconds, single.seconds / all.seconds);
    return 0;
}
