/*
 * Connects the process to an inference library that is loaded at run time instead of being linked.
 * Load chooses a folder, loads the dependencies in order and then the library itself. Bind turns
 * the library's exports into function pointers, creates the context through them and checks the
 * version. The two text queries then call through those pointers with the same context. Load must
 * succeed before Bind, and the context must be deleted while both its entry point and the library
 * module are still there. A failed Load leaves the modules it already holds in the members, where
 * the destructor finds them.
 */
#include "engine/synaptor/SynaptorBinding.h"

#include <cmath>
#include <cstring>

#include "base/MessageBox.h"
#include "base/Text.h"
#include "platform/FileIdentity.h"
#include "platform/Resources.h"

namespace {

// Load recognises a bare file name by the absence of this same character, so the two must change
// together.
constexpr const wchar_t* kSeparator = L"/";

// Loaded in this order by full path from the library folder, unlike the system lists below, whose
// bare names are left to the loader's own search.
const std::vector<std::wstring> kCudaLibraries = {
    L"cudart64_90.dll", L"cublas64_90.dll", L"cufft64_90.dll",
    L"curand64_90.dll", L"cusolver64_90.dll", L"cudnn64_7.dll",
};
const std::vector<std::wstring> kCudaSystemLibraries = {
    L"nvcuda.dll", L"MSVCP140.dll", L"ADVAPI32.dll", L"SHLWAPI.dll", L"VCRUNTIME140.dll",
    L"api-ms-win-crt-runtime-l1-1-0.dll", L"api-ms-win-crt-heap-l1-1-0.dll",
    L"api-ms-win-crt-utility-l1-1-0.dll", L"api-ms-win-crt-stdio-l1-1-0.dll",
    L"api-ms-win-crt-environment-l1-1-0.dll", L"api-ms-win-crt-string-l1-1-0.dll",
    L"api-ms-win-crt-math-l1-1-0.dll", L"api-ms-win-crt-convert-l1-1-0.dll",
    L"api-ms-win-crt-filesystem-l1-1-0.dll", L"api-ms-win-crt-time-l1-1-0.dll",
    L"api-ms-win-crt-locale-l1-1-0.dll",
};
const std::vector<std::wstring> kOpenCvSystemLibraries = {
    L"MSVCP140.dll", L"VCRUNTIME140.dll", L"api-ms-win-crt-runtime-l1-1-0.dll",
    L"api-ms-win-crt-math-l1-1-0.dll", L"api-ms-win-crt-heap-l1-1-0.dll",
};
const std::vector<std::wstring> kOpenClSystemLibraries = {
    L"opencl.dll", L"api-ms-win-crt-runtime-l1-1-0.dll",
    L"api-ms-win-crt-math-l1-1-0.dll", L"api-ms-win-crt-heap-l1-1-0.dll",
};

using platform::PathPresence;

// Any kind of entry counts; only the "not found" family means missing. Other
// failures (access denied, a loop) are reported by the caller.
PathPresence PathExists(const std::wstring& path, int& error) { return platform::PresenceOf(WideToUtf8(path), error); }

std::wstring Decimal(unsigned long n) { return std::to_wstring(n); }

void WarningBox(const std::wstring& text) { ShowWideMessage(text, "Warning"); }

// Like WarningBox, this only shows the text. Stopping is up to the caller, which returns false
// itself.
void FatalBox(const std::string& text) { ShowMessageWideCaption(text, GetModuleFolder()); }

platform::LibraryHandle LoadWide(const std::wstring& name) {
    return platform::LoadLibrary(WideToUtf8(name));
}

// Stores whatever the lookup gives, null included, so a missing export shows up only when Bind or
// a caller tests the slot. The cast takes the slot's declared type on trust: nothing checks it
// against the exported function's real signature.
template <typename Fn>
void Resolve(platform::LibraryHandle module, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(platform::GetProcAddress(module, name));
}

}  // namespace

std::wstring GetModuleFolder() { return Utf8ToWide(platform::ExecutableFolder()); }

bool SynaptorVersionAccepted(float version) {
    // A version that is not a number tells nothing about the library.
    if (!std::isfinite(version)) return false;
    // The f suffix keeps the subtraction in single precision, the type the library reports its
    // version in.
    const float difference = version - 1.019f;
    // 1.0193 differs by about 0.0003 and passes; 1.02 differs by about 0.001 and is refused. The
    // negated comparison would let NaN through, which is why the finite check has to come first.
    return !(std::fabs(difference) > 0.0005f);
}

// Only records the choice; nothing is loaded yet. A null name becomes an empty string, because
// building a std::string from a null pointer is undefined.
SynaptorBinding::SynaptorBinding(int gpuIndexIn, const char* modelNameIn)
    : gpuIndex(gpuIndexIn), modelName(modelNameIn != nullptr ? modelNameIn : "") {}

void SynaptorBinding::DeleteContext() {
    if (deleteContext != nullptr && context != nullptr) deleteContext(context);
    // Cleared even when the delete entry point is absent, so a second call does nothing and a
    // later Bind may create a fresh context.
    context = nullptr;
}

SynaptorBinding::~SynaptorBinding() {
    // Must come first: deleting the context runs code inside libraryModule, through a pointer that
    // Unbind clears.
    DeleteContext();
    for (auto it = cudaModules.rbegin(); it != cudaModules.rend(); ++it) platform::FreeLibrary(*it);
    cudaModules.clear();
    // Reverse order of loading, so the extra libraries, which Load appends last, are released
    // before the system ones.
    for (auto it = systemModules.rbegin(); it != systemModules.rend(); ++it) platform::FreeLibrary(*it);
    systemModules.clear();
    if (openCvModule != nullptr) platform::FreeLibrary(openCvModule);
    if (libraryModule != nullptr) platform::FreeLibrary(libraryModule);
    openCvModule = libraryModule = nullptr;
    Unbind();
}

bool SynaptorBinding::Load(void* /*resourceModule*/, void* /*reserved*/, SynaptorBackend backendToLoad,
                           int resourceId, std::wstring libFile, std::vector<std::wstring> extraDlls) {
    const std::wstring folder = GetModuleFolder();
    std::wstring libraryFolder = folder + kSeparator;
    int error = 0;
    const std::wstring synaptorFolder = folder + kSeparator + L"synaptor" + kSeparator;
    // With the executable in /opt/app, an existing /opt/app/synaptor/ is used, otherwise /opt/app/
    // itself. If the check fails for another reason, Load stops here instead of guessing a folder.
    switch (PathExists(synaptorFolder, error)) {
        case PathPresence::Present: libraryFolder = synaptorFolder; break;
        case PathPresence::Missing: break;
        case PathPresence::Unknown:
            FatalBox("Synaptor libs failed to load. Error: " + std::to_string(error) + "\n");
            return false;
    }

    switch (backendToLoad) {
        case SynaptorBackend::Cuda:
            cudaLibraries = kCudaLibraries;
            systemLibraries = kCudaSystemLibraries;
            break;
        case SynaptorBackend::OpenCv: systemLibraries = kOpenCvSystemLibraries; break;
        case SynaptorBackend::OpenCl: systemLibraries = kOpenClSystemLibraries; break;
        default: break;
    }

    for (const std::wstring& name : cudaLibraries) {
        const std::wstring path = libraryFolder + name;
        if (PathExists(path, error) != PathPresence::Present) {
            WarningBox(L"Warning! CUDA library file not found:\n" + path + L"\nPlug-in will try to run on CPU");
            // Ends only the CUDA loop. Load goes on to the system libraries, and the modules
            // already in cudaModules stay loaded.
            break;
        }
        platform::LibraryHandle module = LoadWide(path);
        if (module == nullptr) {
            WarningBox(path + L"\nWarning! CUDA library failed to load. Error: " + Decimal(platform::GetLastError()));
            break;
        }
        cudaModules.push_back(module);
    }

    for (const std::wstring& name : systemLibraries) {
        platform::LibraryHandle module = LoadWide(name);
        if (module == nullptr) {
            WarningBox(name + L"\nWarning! System library failed to load.\n" + name + L" Error: " +
                       Decimal(platform::GetLastError()));
            // Unlike a CUDA failure, one missing system library ends Load. Those loaded before it
            // are kept for the destructor to free.
            return false;
        }
        systemModules.push_back(module);
    }

    // Looked up in the library folder only, and kept with the system modules so that the
    // destructor frees them too.
    for (const std::wstring& name : extraDlls) {
        const std::wstring path = libraryFolder + name;
        platform::LibraryHandle module = LoadWide(path);
        if (module == nullptr) {
            WarningBox(path + L"\nWarning! System library failed to load.\n" + path + L" Error: " +
                       Decimal(platform::GetLastError()));
            return false;
        }
        systemModules.push_back(module);
    }

    switch (backendToLoad) {
        case SynaptorBackend::OpenCv: {
            // Replaces whatever file name the caller passed; only the OpenCL case respects it.
            libFile = L"synaptorcv.dll";
            const std::wstring cvPath = libraryFolder + L"opencv_world454.dll";
            if (PathExists(cvPath, error) == PathPresence::Present) {
                openCvModule = LoadWide(cvPath);
                if (openCvModule == nullptr) {
                    FatalBox("\nOpenCV library failed to load. Error: " + std::to_string(platform::GetLastError()));
                    return false;
                }
                backend = SynaptorBackend::OpenCv;
            } else {
                WarningBox(L"Warning! OpenCV DLL not found:\n" + cvPath + L"\nPlug-in will try to run on Tensorflow");
            }
            break;
        }
        case SynaptorBackend::OpenCl:
            if (libFile.empty()) libFile = kDefaultSynaptorLibrary;
            // The name is tried in the library folder, then as given. Finding neither only warns,
            // and the load at the end decides the result.
            if (PathExists(libraryFolder + libFile, error) != PathPresence::Present &&
                PathExists(libFile, error) != PathPresence::Present) {
                WarningBox(L"Warning! SYNAPTORCL DLL not found:\n" + libraryFolder + libFile);
            }
            backend = SynaptorBackend::OpenCl;
            break;
        default: return false;
    }

    if (resourceId != 0) {
        // The span does not own the model's bytes, so they are valid only as long as the resource
        // they point into.
        modelResource = platform::FindResource(resourceId, "BINARY");
        if (modelResource.data() == nullptr) {
            FatalBox("Synaptor Loader failed to load model from resource: " + std::to_string(resourceId));
            return false;
        }
    }

    // A bare name found in the current folder is loaded as given; dlopen would
    // search the library path for a bare name, so anchor it at "./".
    if (PathExists(libFile, error) == PathPresence::Present) {
        libraryPath = libFile;
    } else {
        libraryPath = libraryFolder + libFile;
    }
    // For example, libsynaptorcl.so found in the current folder is loaded as ./libsynaptorcl.so,
    // while libraryPath keeps the plain name for Bind's messages.
    std::wstring loadPath = libraryPath;
    if (loadPath.find(L'/') == std::wstring::npos) loadPath = L"./" + loadPath;
    libraryModule = LoadWide(loadPath);
    if (libraryModule != nullptr) return true;
    FatalBox("Synaptor libs failed to load. Error: " + std::to_string(platform::GetLastError()) + "\n");
    return false;
}

// A new entry point needs a line here and in Unbind, and one in the allResolved test if the
// library must have it.
bool SynaptorBinding::Bind(bool contextOnly) {
    constexpr const char* kCaption = "Quorvelle Synaptor error";
    Resolve(libraryModule, "createContext", createContext);
    Resolve(libraryModule, "deleteContext", deleteContext);
    Resolve(libraryModule, "loadModel", loadModel);
    Resolve(libraryModule, "deallocateModel", deallocateModel);
    Resolve(libraryModule, "predictByTilesFloat", predictByTilesFloat);
    Resolve(libraryModule, "predictByTilesImageFloat", predictByTilesImageFloat);
    Resolve(libraryModule, "predictByTiles", predictByTiles);
    Resolve(libraryModule, "predictFloat", predictFloat);
    Resolve(libraryModule, "predict2InputsFloat", predict2InputsFloat);
    Resolve(libraryModule, "predict3InputsFloat", predict3InputsFloat);
    Resolve(libraryModule, "deallocateImage", deallocateImage);
    Resolve(libraryModule, "getNNEngineInformation", getNNEngineInformation);
    Resolve(libraryModule, "getModelInformation", getModelInformation);
    Resolve(libraryModule, "initializeSynaptor", initializeSynaptor);
    Resolve(libraryModule, "getSynaptorVersion", getSynaptorVersion);
    Resolve(libraryModule, "getErrorText", getErrorText);
    Resolve(libraryModule, "getDeviceNameByIndex", getDeviceNameByIndex);
    Resolve(libraryModule, "predictRegionsByTilesImageFloat", predictRegionsByTilesImageFloat);

    // Calling Bind again refreshes the pointers but keeps an existing context.
    if (createContext != nullptr && context == nullptr) {
        char name[256] = {};
        // Copies at most 255 bytes into a zeroed array, so a longer name is cut but still
        // terminated.
        std::strncpy(name, modelName.c_str(), sizeof(name) - 1);
        context = createContext(gpuIndex, name);
        if (getErrorText != nullptr) {
            const std::string text = GetErrorText(2048);
            // Any error text counts as failure, even if a context came back, so that context is
            // deleted. Without getErrorText, only a null context reveals the failure, further
            // down.
            if (!text.empty()) {
                const std::string message = "Synaptor libs initialization error: Context creation failed:\n" + text +
                                            "\nCode:" + std::to_string(547) + "\n<" + modelName + ">";
                ShowMessageBox(message.c_str(), kCaption, Information, Ok);
                DeleteContext();
                return false;
            }
        }
    }

    if (context != nullptr) {
        // Skips the completeness and version checks, so such a caller must test each pointer
        // before using it.
        if (contextOnly) return true;
        // predictRegionsByTilesImageFloat is left out on purpose, so a library without it still
        // passes and its users must check for null.
        const bool allResolved =
            createContext && deleteContext && loadModel && deallocateModel && predictByTilesFloat &&
            predictByTilesImageFloat && predictByTiles && predictFloat && predict2InputsFloat &&
            predict3InputsFloat && deallocateImage && getNNEngineInformation && getModelInformation &&
            initializeSynaptor && getSynaptorVersion && getErrorText && getDeviceNameByIndex;
        if (allResolved) {
            const float v = getSynaptorVersion(context, nullptr, nullptr, 0);
            if (SynaptorVersionAccepted(v)) return true;
            ShowWideMessage(L"Synaptor libs version invalid\n" + libraryPath, kCaption);
        } else {
            ShowWideMessage(L"Synaptor libs version incorrect:\n" + libraryPath, kCaption);
        }
        // The context goes with the entry points: nothing could delete it later.
        DeleteContext();
        Unbind();
        return false;
    }

    ShowWideMessage(L"Synaptor libs initialization error: Context creation failed\n" + libraryPath, kCaption);
    return false;
}

// Touches neither the context nor the modules. With a live context, call DeleteContext first, or
// the pointer needed to delete it is gone.
void SynaptorBinding::Unbind() {
    createContext = nullptr;
    deleteContext = nullptr;
    getNNEngineInformation = nullptr;
    getModelInformation = nullptr;
    initializeSynaptor = nullptr;
    getSynaptorVersion = nullptr;
    loadModel = nullptr;
    predictByTiles = nullptr;
    predictByTilesFloat = nullptr;
    predictByTilesImageFloat = nullptr;
    predictFloat = nullptr;
    predict2InputsFloat = nullptr;
    predict3InputsFloat = nullptr;
    deallocateModel = nullptr;
    deallocateImage = nullptr;
    getErrorText = nullptr;
    getDeviceNameByIndex = nullptr;
    predictRegionsByTilesImageFloat = nullptr;
}

// Does not require a context, which lets Bind ask why creating one failed.
std::string SynaptorBinding::GetErrorText(int maxLength) {
    if (getErrorText == nullptr) return {};
    char buffer[SYNAPTOR_ERROR_TEXT_MAX] = {};
    // A length of 100 is passed on as it is; -1 or anything above the buffer's size becomes the
    // full size.
    const int n = (maxLength > SYNAPTOR_ERROR_TEXT_MAX || maxLength < 0) ? SYNAPTOR_ERROR_TEXT_MAX : maxLength;
    getErrorText(context, buffer, n);
    // The bounded length keeps the read inside the buffer even if the library fills it without a
    // terminator.
    return std::string(buffer, strnlen(buffer, sizeof(buffer)));
}

std::string SynaptorBinding::GetModelInformation(const char* productName, unsigned flags) {
    if (context == nullptr || getModelInformation == nullptr) return {};
    // The call passes no size, so SYNAPTOR_MODEL_INFO_SIZE must cover the most the library writes.
    std::vector<char> buffer(SYNAPTOR_MODEL_INFO_SIZE, '\0');
    getModelInformation(context, productName, flags, buffer.data());
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}
