// The main models' cost per megapixel, as the editions run them (Ocelline:
// tiles of 640, step 512; Venalis: 480, step 384; scale -1), on a generated
// 24-megapixel head-and-shoulders portrait and on a packaged real portrait
// enlarged to 24 megapixels (when opencv-doc is installed), with the
// face-size model's time per photograph. A model that names the eye
// locator stage runs as the library runs it (the locator, then the network
// around the eyes only). Given a second models folder (for instance the
// models of an earlier build), it prints both and the ratio, run
// alternately in the same process so that other work on the machine weighs
// on both alike.
//   bench_models [models folder] [earlier models folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Located.h"
#include "ModelFormat.h"
#include "Network.h"
#include "ThreadPool.h"
#include "Tiling.h"
#include "support/PackagedPhotographs.h"
#include "support/Portrait.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads the whole model file into memory and parses it. A failure is reported here with the folder
// and name, so callers only have to test for the empty optional and stop. A file that cannot be
// opened leaves an empty byte vector, which goes to the parser like any other content.
std::optional<synaptor::Network> Load(const std::string& folder, const std::string& name) {
    std::ifstream file(folder + "/" + name + ".synm", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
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
    // Sized before the clock starts, so neither allocation nor zero-filling counts. The caller
    // passes the same vector each time, and it reallocates only when a run needs more floats than
    // its capacity.
    out.resize(static_cast<std::size_t>(p.width) * p.height * net.desc().outputChannels);
    std::string error;
    const auto start = Clock::now();
    const synaptor::ImageView view{p.width, p.height, 3, p.rgb.data()};
    // The model's own stage picks the path, not its name, so an eye-opening model's figure
    // includes the locator's work. Both paths get the same tile, step and scale.
    const auto status = net.desc().stage == synaptor::LocatorStage::EyeOpenings
                            ? synaptor::PredictOnOpenings(net, view, tile, step, -1, {}, out.data(), error)
                            : synaptor::PredictByTiles(net, view, tile, step, -1, {}, out.data(), error);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (status != synaptor::RunStatus::Done) std::fprintf(stderr, "run failed: %s\n", error.c_str());
    return s;
}

// Seconds for one pass of a fixed 256 x 256 input, including the reduction of the portrait and,
// where the model asks for them, the face height values. The workspace is new on each call, so no
// run inherits buffers from the one before.
double VectorSeconds(const synaptor::Network& net, const testsupport::Portrait& p) {
    synaptor::Workspace ws;
    const auto start = Clock::now();
    synaptor::Tensor& in = net.PrepareInput(ws, 256, 256);
    std::vector<float> small(256 * 256 * 3);
    // Nearest-pixel sampling by integer division: at 6000 x 4000, x = 255 reads column 5976 and y
    // = 255 reads row 3984, so indices stay inside the image. Each sample is stored twice, by
    // channel for the network and interleaved in small for FaceHeightValues.
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                in.Row(c, y)[x] = small[(y * 256 + x) * 3 + c] =
                    p.rgb[(static_cast<std::size_t>(y * p.height / 256) * p.width + x * p.width / 256) * 3 + c];
    // Such a model takes two more input channels after the colours. Each holds a single value
    // repeated over the whole plane, and both must be filled before Forward.
    if (net.desc().stage == synaptor::LocatorStage::FaceHeights) {
        float share = 0, found = 0;
        std::string error;
        synaptor::FaceHeightValues({256, 256, 3, small.data()}, share, found, error);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                in.Row(3, y)[x] = share;
                in.Row(4, y)[x] = found;
            }
    }
    net.Forward(ws);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string now = argc > 1 ? argv[1] : QUORVELLE_MODELS_DIR;
    const std::string before = argc > 2 ? argv[2] : "";
    struct Subject {
        const char* name;
        testsupport::Portrait portrait;
    };
    std::vector<Subject> subjects;
    testsupport::PortraitSpec spec;
    spec.width = 6000;
    spec.height = 4000;
    subjects.push_back({"generated portrait", testsupport::MakePortrait(spec)});
    testsupport::Photograph real;
    // Without the packaged photograph the run goes on with the generated portrait alone. The
    // enlarged size, 4095 x 5768, is about 23.6 megapixels, close to the generated 24.
    if (testsupport::LoadPackagedPhotograph("230501201_1.jpg", real)) {
        const testsupport::Photograph big = testsupport::Enlarged(real, 4095, 5768);
        testsupport::Portrait p;
        p.width = big.width;
        p.height = big.height;
        p.rgb = big.rgb;
        subjects.push_back({"real portrait (opencv-doc, enlarged)", std::move(p)});
    } else {
        std::printf("(the packaged real portrait is not installed: scripts/install-deps.sh installs opencv-doc)\n");
    }

    struct Model {
        const char* name;
        int tile, step;
    };
    // Tile minus step is the overlap of neighbouring tiles: 128 pixels for the first, 96 for the
    // second.
    const Model models[] = {{"Ocelline", 640, 512}, {"Venalis", 480, 384}};
    std::vector<float> out;
    for (const Subject& subject : subjects) {
        const testsupport::Portrait& portrait = subject.portrait;
        const double mp = portrait.width * double(portrait.height) / 1e6;
        std::printf("%s, %d x %d (%.0f MP), %d threads; best of 3 runs, in ms per megapixel\n", subject.name,
                    portrait.width, portrait.height, mp, synaptor::ThreadCount());
        for (const Model& m : models) {
            const auto current = Load(now, m.name);
            if (!current) return 1;
            std::optional<synaptor::Network> earlier;
            // The assignment happens only when a second folder was given. Otherwise earlier stays
            // empty, which later skips both its runs and the ratio.
            if (!before.empty() && !(earlier = Load(before, m.name))) return 1;
            double bestNow = 1e30, bestBefore = 1e30;
            for (int run = 0; run < 3; ++run) {
                bestNow = std::min(bestNow, TiledSeconds(*current, portrait, m.tile, m.step, out));
                if (earlier) bestBefore = std::min(bestBefore, TiledSeconds(*earlier, portrait, m.tile, m.step, out));
            }
            // Seconds become milliseconds per megapixel: 2.4 s over 24 megapixels prints as 100.
            std::printf("  %-9s %8.2f ms/MP (%zu weights, %zu layers, reach %d px)", m.name, bestNow * 1e3 / mp,
                        current->weightCount(), current->desc().layers.size(), current->receptiveRadius());
            // A ratio below 1 means the current model is quicker: 80 against 100 ms/MP gives 0.80.
            if (earlier)
                std::printf("; before %8.2f ms/MP; ratio %.2f", bestBefore * 1e3 / mp, bestNow / bestBefore);
            std::printf("\n");
        }
        // Taken from the current folder only, and reported per photograph because the network's
        // input size does not grow with the picture.
        const auto face = Load(now, "regression_facesize");
        if (!face) return 1;
        double bestFace = 1e30;
        for (int run = 0; run < 3; ++run) bestFace = std::min(bestFace, VectorSeconds(*face, portrait));
        std::printf("  %-9s %8.2f ms per photograph (256 x 256 input)\n", "face size", bestFace * 1e3);
    }
    return 0;
}
