// One network model's connection to the inference library: the loaded
// library modules, the resolved entry points, the context, the model name and
// the GPU index. Created per model name by the engine at start-up.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "SynaptorApi.h"
#include "platform/DynamicLibrary.h"

enum class SynaptorBackend : int32_t { None = 0, Cuda = 1, OpenCv = 2, OpenCl = 3 };

// The library file of the family loaded when none is named.
inline constexpr const wchar_t* kDefaultSynaptorLibrary = L"libsynaptorcl.so";

// The folder of the running executable, without a trailing separator.
std::wstring GetModuleFolder();

class SynaptorBinding {
public:
    SynaptorBinding(int gpuIndex, const char* modelName);
    ~SynaptorBinding();
    SynaptorBinding(const SynaptorBinding&) = delete;
    SynaptorBinding& operator=(const SynaptorBinding&) = delete;

    // Finds the library folder, loads the back end's dependencies, finds the
    // model's resource (resourceId 0: none) and loads the library itself.
    // Every failure shows its own message box before returning false.
    bool Load(void* resourceModule, void* reserved, SynaptorBackend backendToLoad, int resourceId,
              std::wstring libFile, std::vector<std::wstring> extraDlls);
    // Resolves the entry points, creates the context and checks the version.
    bool Bind(bool contextOnly);
    // Forgets every entry point.
    void Unbind();
    // Deletes the context, when there is one and the library can.
    void DeleteContext();
    // The library's last error text for this context (at most 2048 bytes).
    std::string GetErrorText(int maxLength);
    std::string GetModelInformation(const char* productName, unsigned flags);

    std::wstring libraryPath;
    std::span<const unsigned char> modelResource;  // empty data(): no resource

    SynCreateContextFn createContext = nullptr;
    SynDeleteContextFn deleteContext = nullptr;
    SynGetEngineInformationFn getNNEngineInformation = nullptr;
    SynGetModelInformationFn getModelInformation = nullptr;
    SynInitializeFn initializeSynaptor = nullptr;
    SynGetVersionFn getSynaptorVersion = nullptr;
    SynLoadModelFn loadModel = nullptr;
    SynPredictByTilesFn predictByTiles = nullptr;
    SynPredictByTilesFloatFn predictByTilesFloat = nullptr;
    SynPredictByTilesImageFloatFn predictByTilesImageFloat = nullptr;
    SynPredictFloatFn predictFloat = nullptr;
    SynPredict2InputsFloatFn predict2InputsFloat = nullptr;
    SynPredict3InputsFloatFn predict3InputsFloat = nullptr;
    SynDeallocateModelFn deallocateModel = nullptr;
    SynDeallocateImageFn deallocateImage = nullptr;
    SynGetErrorTextFn getErrorText = nullptr;
    SynGetDeviceNameByIndexFn getDeviceNameByIndex = nullptr;
    // Optional (a library may lack it): the tiled prediction as the
    // rectangles it changed, which the command line blends from directly.
    SynPredictRegionsByTilesImageFloatFn predictRegionsByTilesImageFloat = nullptr;

    SynaptorContext context = nullptr;
    int32_t gpuIndex;
    std::string modelName;
    SynaptorBackend backend = SynaptorBackend::None;
    std::vector<std::wstring> cudaLibraries;
    std::vector<std::wstring> systemLibraries;
    std::vector<platform::LibraryHandle> cudaModules;
    std::vector<platform::LibraryHandle> systemModules;
    platform::LibraryHandle openCvModule = nullptr;
    platform::LibraryHandle libraryModule = nullptr;
};

// The version check: passes when |v - 1.019| <= 0.0005 in single precision.
bool SynaptorVersionAccepted(float version);
