// The main models' cost per megapixel, as the editions run them (Ocelline:
// tiles of 640, step 512; Venalis: 480, step 384; scale -1), on a generated
// 24-megapixel head-and-shoulders portrait, with the face-size model's time
// per photograph. Given a second models folder (for instance the models of
// an earlier build), it prints both and the ratio, run alternately in the
// same process so that other work on the machine weighs on both alike.
//   bench_models [models folder] [earlier models folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ModelFormat.h"
#include "Network.h"
#include "ThreadPool.h"
#include "Tiling.h"
#include "support/Portrait.h"

namespace {

using Clock = std::chrono::steady_clock;

std::optional<synaptor::Network> Load(const std::string& folder, const std::string& name) {
    std::ifstream file(folder + "/" + name + ".synm", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    synaptor::ModelDesc desc;
    std::string error;
    if (!synaptor::ParseModel(bytes.data(), bytes.size(), desc, error)) {
        std::fprintf(stderr, "cannot read %s/%s.synm: %s\n", folder.c_str(), name.c_str(), error.c_str());
        return std::nullopt;
    }
    return synaptor::Network(std::move(desc));
}

// Seconds of one tiled run.
double TiledSeconds(const synaptor::Network& net, const testsupport::Portrait& p, int tile, int step,
                    std::vector<float>& out) {
    out.resize(static_cast<std::size_t>(p.width) * p.height * net.desc().outputChannels);
    std::string error;
    const auto start = Clock::now();
    const auto status =
        synaptor::PredictByTiles(net, {p.width, p.height, 3, p.rgb.data()}, tile, step, -1, {}, out.data(), error);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (status != synaptor::RunStatus::Done) std::fprintf(stderr, "run failed: %s\n", error.c_str());
    return s;
}

double VectorSeconds(const synaptor::Network& net, const testsupport::Portrait& p) {
    synaptor::Workspace ws;
    const auto start = Clock::now();
    synaptor::Tensor& in = net.PrepareInput(ws, 256, 256);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                in.Row(c, y)[x] = p.rgb[(static_cast<std::size_t>(y * p.height / 256) * p.width + x * p.width / 256) * 3 + c];
    net.Forward(ws);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string now = argc > 1 ? argv[1] : QUORVELLE_MODELS_DIR;
    const std::string before = argc > 2 ? argv[2] : "";
    testsupport::PortraitSpec spec;
    spec.width = 6000;
    spec.height = 4000;
    const testsupport::Portrait portrait = testsupport::MakePortrait(spec);
    const double mp = spec.width * double(spec.height) / 1e6;
    std::printf("%d x %d portrait (%.0f MP), %d threads; best of 3 runs, in ms per megapixel\n", spec.width,
                spec.height, mp, synaptor::ThreadCount());

    struct Model {
        const char* name;
        int tile, step;
    };
    const Model models[] = {{"Ocelline", 640, 512}, {"Venalis", 480, 384}};
    std::vector<float> out;
    for (const Model& m : models) {
        const auto current = Load(now, m.name);
        if (!current) return 1;
        std::optional<synaptor::Network> earlier;
        if (!before.empty() && !(earlier = Load(before, m.name))) return 1;
        double bestNow = 1e30, bestBefore = 1e30;
        for (int run = 0; run < 3; ++run) {
            bestNow = std::min(bestNow, TiledSeconds(*current, portrait, m.tile, m.step, out));
            if (earlier) bestBefore = std::min(bestBefore, TiledSeconds(*earlier, portrait, m.tile, m.step, out));
        }
        std::printf("  %-9s %8.2f ms/MP (%zu weights, %zu layers, reach %d px)", m.name, bestNow * 1e3 / mp,
                    current->weightCount(), current->desc().layers.size(), current->receptiveRadius());
        if (earlier)
            std::printf("; before %8.2f ms/MP; ratio %.2f", bestBefore * 1e3 / mp, bestNow / bestBefore);
        std::printf("\n");
    }
    const auto face = Load(now, "regression_facesize");
    if (!face) return 1;
    double bestFace = 1e30;
    for (int run = 0; run < 3; ++run) bestFace = std::min(bestFace, VectorSeconds(*face, portrait));
    std::printf("  %-9s %8.2f ms per photograph (256 x 256 input)\n", "face size", bestFace * 1e3);
    return 0;
}
