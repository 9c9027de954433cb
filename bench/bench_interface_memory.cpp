// The interface's steady-state memory for one open photograph: the edition's
// engine opens the file as a drop on the window does (load, set-up, first
// render pass on the processing thread), the textures are taken as uploaded
// and the retired ones released, as the interface thread's next frame does;
// then the resident memory is read.
//   bench_interface_memory_<edition> photo.jpg
// Prints one line: "<steady bytes/pixel> <peak bytes/pixel> <width> <height>".
// Built once per edition; run from the build root, beside synaptor/.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PhotoCreator.h"
#include "base/Text.h"
#include "platform/Resources.h"
#include "BenchSupport.h"

namespace {

// VmRSS or VmHWM of this process, in bytes.
double StatusBytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size()) * 1024.0;
    }
    return 0.0;
}

// What the interface thread's upload does to a texture's pixels.
void TakeAsUploaded(platform::Texture* texture) {
    if (texture != nullptr) std::vector<float>().swap(texture->pendingPixels());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s photo\n", argv[0]);
        return 2;
    }
    const std::filesystem::path models(QUORVELLE_MODELS_DIR);
    if (!bench::RegisterModels(models, QUORVELLE_MAIN_MODEL)) return 1;

    PhotoCreator engine(true);
    engine.Initialize(0);
    if (!engine.LoadSynaptor(nullptr, nullptr, 0) || !engine.LoadMainModel(0, false)) {
        std::fprintf(stderr, "the inference library did not load:\n%s\n", engine.GetErrorSnapshot().text.c_str());
        return 1;
    }
    engine.OpenImageFile(Utf8ToWide(argv[1]));
    engine.JoinProcessing();
    const FloatImage& photo = engine.imageHandler.sourceImage;
    if (photo.Empty() || !engine.outputValid.load()) {
        std::fprintf(stderr, "the photograph was not opened:\n%s\n", engine.GetErrorSnapshot().text.c_str());
        return 1;
    }
    TakeAsUploaded(engine.resultTexture);
    TakeAsUploaded(engine.originalTexture);
    engine.releaseQueue.ReleaseAll();
    const double pixels = static_cast<double>(photo.pixelCount());
    std::printf("%.1f %.1f %d %d\n", StatusBytes("VmRSS") / pixels, StatusBytes("VmHWM") / pixels, photo.width,
                photo.height);
    return 0;
}
