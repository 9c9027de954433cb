// Helpers of the inference library's tests: generated images, the built
// model files and the built library opened the way the program opens it.
#pragma once

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ModelFormat.h"
#include "SynaptorApi.h"
#include "support/TestSupport.h"

namespace syntest {

// Locates model files and library builds under the test binary directory, makes pixel buffers and
// binds a shared object's entry points by name. A Library opened from LibraryPath or VariantPath
// has to have its handle, and then its missing list, checked before a call goes through its
// pointers. ContextWithModel reads a model's bytes through ModelPath and ReadBytes and hands them
// to the opened library, whereas LoadModel parses the same file inside the test process. The
// caller deletes each context it gets while the Library is still alive.
inline std::filesystem::path ModelPath(const std::string& name) {
    return testsupport::BinaryDir() / "resources" / "models" / (name + ".synm");
}

// A file that cannot be opened gives an empty vector rather than an error, so callers notice it
// only when parsing or loading those bytes fails.
inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline synaptor::ModelDesc LoadModel(const std::string& name) {
    const std::vector<uint8_t> bytes = ReadBytes(ModelPath(name));
    synaptor::ModelDesc desc;
    std::string error;
    // Throwing ends the calling test with the parser's reason, so a returned desc has always been
    // parsed successfully.
    if (!synaptor::ParseModel(bytes.data(), bytes.size(), desc, error))
        throw std::runtime_error("cannot read model " + name + ": " + error);
    return desc;
}

// Uniform noise in [lo, hi), the same for the same seed.
inline std::vector<float> Noise(int width, int height, int channels, unsigned seed, float lo = 0.0f,
                                float hi = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    // The cast comes first so that the whole product is computed in size_t and not in int.
    std::vector<float> v(static_cast<std::size_t>(width) * height * channels);
    for (float& x : v) x = dist(rng);
    return v;
}

// The channel count is the length of colour, and pixels are interleaved: Flat(2, 1, {r, g, b})
// gives r g b r g b.
inline std::vector<float> Flat(int width, int height, std::vector<float> colour) {
    std::vector<float> v;
    v.reserve(static_cast<std::size_t>(width) * height * colour.size());
    for (int i = 0; i < width * height; ++i) v.insert(v.end(), colour.begin(), colour.end());
    return v;
}

// The shared library with its eighteen entry points, opened with dlopen.
struct Library {
    explicit Library(const std::filesystem::path& path) {
        // RTLD_NOW makes unresolved functions fail here and not at a later call. RTLD_LOCAL keeps
        // each build's symbols to itself, so a test can hold two builds with equal names open
        // together.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // After a failed open every entry pointer stays null and missing stays empty, so an empty
        // missing list means something only when handle is set.
        if (handle == nullptr) return;
        Get(createContext, "createContext");
        Get(deleteContext, "deleteContext");
        Get(getErrorText, "getErrorText");
        Get(getSynaptorVersion, "getSynaptorVersion");
        Get(initializeSynaptor, "initializeSynaptor");
        Get(loadModel, "loadModel");
        Get(deallocateModel, "deallocateModel");
        Get(predictByTilesImageFloat, "predictByTilesImageFloat");
        Get(predictFloat, "predictFloat");
        Get(deallocateImage, "deallocateImage");
        Get(getNNEngineInformation, "getNNEngineInformation");
        Get(getModelInformation, "getModelInformation");
        Get(getDeviceNameByIndex, "getDeviceNameByIndex");
        Get(predictByTiles, "predictByTiles");
        Get(predictByTilesFloat, "predictByTilesFloat");
        Get(predict2InputsFloat, "predict2InputsFloat");
        Get(predict3InputsFloat, "predict3InputsFloat");
        Get(predictRegionsByTilesImageFloat, "predictRegionsByTilesImageFloat");
    }
    // The entry pointers must not be used after this, and contexts have to be deleted before it.
    ~Library() {
        if (handle != nullptr) dlclose(handle);
    }
    // A copy would close the same handle a second time.
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    std::string Error(SynaptorContext ctx) const {
        char buffer[SYNAPTOR_ERROR_TEXT_MAX];
        // The marker keeps a call that writes nothing from passing for an empty text: the library
        // has to store the terminator itself.
        buffer[0] = '\x7f';
        getErrorText(ctx, buffer, sizeof buffer);
        return buffer;
    }

    // A context with the named model loaded from the built models.
    SynaptorContext ContextWithModel(const std::string& name) const {
        SynaptorContext ctx = createContext(0, name.c_str());
        if (ctx == nullptr) return nullptr;
        const std::vector<uint8_t> bytes = ReadBytes(ModelPath(name));
        // The bytes live only until this function returns. On failure the context is deleted here,
        // so a null result leaves the caller nothing to release.
        if (!loadModel(ctx, bytes.data(), static_cast<unsigned>(bytes.size()), "", "")) {
            deleteContext(ctx);
            return nullptr;
        }
        return ctx;
    }

    template <class F>
    void Get(F& fn, const char* name) {
        // F is deduced from the member passed in. The cast checks nothing, so the pointer types
        // must match the library's real signatures.
        fn = reinterpret_cast<F>(dlsym(handle, name));
        if (fn == nullptr) missing.push_back(name);
    }

    void* handle = nullptr;
    // Names that dlsym did not find, in the order the constructor asks for them; their pointers
    // are null and must not be called.
    std::vector<std::string> missing;
    SynCreateContextFn createContext = nullptr;
    SynDeleteContextFn deleteContext = nullptr;
    SynGetErrorTextFn getErrorText = nullptr;
    SynGetVersionFn getSynaptorVersion = nullptr;
    SynInitializeFn initializeSynaptor = nullptr;
    SynLoadModelFn loadModel = nullptr;
    SynDeallocateModelFn deallocateModel = nullptr;
    SynPredictByTilesImageFloatFn predictByTilesImageFloat = nullptr;
    SynPredictFloatFn predictFloat = nullptr;
    SynDeallocateImageFn deallocateImage = nullptr;
    SynGetEngineInformationFn getNNEngineInformation = nullptr;
    SynGetModelInformationFn getModelInformation = nullptr;
    SynGetDeviceNameByIndexFn getDeviceNameByIndex = nullptr;
    SynPredictByTilesFn predictByTiles = nullptr;
    SynPredictByTilesFloatFn predictByTilesFloat = nullptr;
    SynPredict2InputsFloatFn predict2InputsFloat = nullptr;
    SynPredict3InputsFloatFn predict3InputsFloat = nullptr;
    SynPredictRegionsByTilesImageFloatFn predictRegionsByTilesImageFloat = nullptr;
};

inline std::filesystem::path LibraryPath() { return testsupport::BinaryDir() / "synaptor" / "libsynaptorcl.so"; }

inline std::filesystem::path VariantPath(const std::string& variant) {
    return testsupport::BinaryDir() / "synaptor-variants" / variant / "libsynaptorcl.so";
}

// The program's version rule: |v - 1.019| <= 0.0005, all in single precision.
inline bool VersionPasses(float v) {
    const float diff = v - 1.019f;
    // 1.0192 passes with a difference of about 0.0002, and 1.02 fails with about 0.001. Written as
    // a negated comparison, the rule also lets NaN pass, which a plain <= would reject.
    return !(std::fabs(diff) > 0.0005f);
}

}  // namespace syntest
