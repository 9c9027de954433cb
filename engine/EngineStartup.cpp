// From construction to a usable network: start-up settings, one binding per
// model, loading and binding the inference library, the secondary models, the
// device list, and the main model.
#include <exception>

#include "base/Settings.h"
#include "base/StartupServices.h"
#include "base/Text.h"
#include "engine/DeviceIndex.h"
#include "engine/PhotoEngine.h"
#include "engine/synaptor/SynaptorBinding.h"
#include "platform/Keys.h"

// Takes the engine from stored settings to a loaded main network and lets the user change model
// revision later. Initialize must come first, since it creates the bindings that LoadSynaptor
// loads and initializes; LoadMainModel then parses model 0, which LoadSynaptor leaves alone.
// modelNames, bindings and modelBytes share one index, so an entry in one belongs to the same
// position in the others. SelectModelRevision passes its choice on through the registry, where
// LoadMainModel reads it. ReloadModel stops the processing pass around a load and starts it again.
void PhotoEngine::Initialize(int mode) {
    startMode = mode;
    if (mode == 3 && !CheckRequiredLibraries()) return;
    // Read before the loop because the constructor of each binding takes the index.
    gpuIndex = ReadRegistryIntRepaired(registryFolder, "gpuIndex", 0);
    for (const std::string& name : modelNames) {
        bindings.push_back(std::make_unique<SynaptorBinding>(gpuIndex, name.c_str()));
    }
    // A missing value reads as 0 and leaves the GPU on; 1 alone turns it off.
    useGpu = ReadRegistryInt(registryFolder, "DISABLE_GPU", 0, true) != 1;
    // Each start clears the flag that SelectModelRevision sets, so the first LoadMainModel can use
    // the bytes LoadSynaptor already read.
    WriteRegistryString(registryFolder, "onlinemodel", "0");
    // -1 stands for not yet set; a factor given before this call is kept. The stored one defaults
    // to 100, with bounds 5 and 400.
    if (scaleFactor == -1) scaleFactor = ReadRegistryIntClamped(registryFolder, "scaleFactor", 100, 5, 400);
}

bool PhotoEngine::LoadSynaptor(ModuleHandle module, void* reserved, int /*reserved2*/) {
    // Also the way out after Initialize returned early in mode 3; no error is added here.
    if (bindings.empty()) return false;
    resourceModule = module;
    const std::string errorTitleText = productName + " Error";
    constexpr const char* kExceptionText = "Veltrane error: Exception in loading net.";
    int first = -1;
    for (std::size_t i = 0; i < modelNames.size(); ++i) {
        if (modelNames[i].empty()) {
            // An unnamed model still gets an empty entry, or the bytes of later models would slip
            // to a lower index than their bindings.
            modelBytes.emplace_back();
            continue;
        }
        // The first named model's binding answers the device queries at the end.
        if (first == -1) first = static_cast<int>(i);
        // More names than bindings cannot happen after Initialize, but a
        // missing binding must not be dereferenced.
        if (i >= bindings.size() || !bindings[i]) {
            AddError(errorTitleText, "Failed to load synaptor library, error 493");
            return false;
        }
        SynaptorBinding& binding = *bindings[i];
        try {
            // at() throws when there are fewer resource ids than names; the catch below turns that
            // into a failed load.
            if (!binding.Load(module, reserved, SynaptorBackend::OpenCl, modelResourceIds.at(i), L"", {})) {
                AddError(errorTitleText, "Failed to load synaptor library, error 493");
                return false;
            }
            // A missing resource adds an error and stores empty bytes but does not stop the loop.
            // A secondary model is then skipped below, while an empty main model makes
            // LoadMainModel fail.
            modelBytes.push_back(ReadModelResource(binding.modelResource, modelNames[i]));
            if (!binding.Bind(false)) {
                AddError(errorTitleText,
                         "Failed to load synaptor library, wrong version:\n" + WideToUtf8(binding.libraryPath));
                return false;
            }
        } catch (const std::exception&) {
            AddError(errorTitleText, kExceptionText);
            return false;
        }
    }

    const std::string folder = WideToUtf8(registryFolder);
    try {
        for (std::size_t j = 0; j < bindings.size(); ++j) {
            SynaptorBinding* binding = bindings[j].get();
            if (binding == nullptr) continue;
            // Initialization goes before loadModel on the same context, and it also runs for
            // binding 0, whose model is parsed later.
            if (binding->initializeSynaptor != nullptr) {
                binding->initializeSynaptor(binding->context, folder.c_str(), gpuIndex, synaptorInitBuffer);
            }
            if (j == 0 || j >= modelBytes.size() || modelBytes[j].empty()) continue;
            // A missing entry point or context counts as a failed parse and ends the load, just as
            // a refusal by the library does.
            if (binding->loadModel != nullptr && binding->context != nullptr &&
                binding->loadModel(binding->context, modelBytes[j].data(),
                                   static_cast<unsigned>(modelBytes[j].size()), "", "")) {
                continue;
            }
            AddError(folder + " Error", "Failed to parse model " + modelNames[j] + "! Can't continue.\n" +
                                            binding->GetErrorText(2048));
            return false;
        }
    } catch (const std::exception&) {
        AddError(errorTitleText, kExceptionText);
        return false;
    }

    int deviceCount = 0;
    if (first != -1) {
        SynaptorBinding& binding = *bindings[static_cast<std::size_t>(first)];
        if (binding.getNNEngineInformation != nullptr && binding.context != nullptr) {
            binding.getNNEngineInformation(binding.context, productName.c_str(), nullptr, &deviceCount);
        }
        // The names are read until the library returns null, independently of deviceCount, which
        // alone decides the checks below.
        for (int index = 0; binding.getDeviceNameByIndex != nullptr; ++index) {
            const char* name = binding.getDeviceNameByIndex(binding.context, index);
            if (name == nullptr) break;
            deviceNames.push_back(name);
        }
        if (deviceCount == 0) {
            AddError("OpenCL Devices Missing", "No OpenCL devices found. This application will not be able to work.");
        }
        const int g = ReadRegistryIntA(productName, "gpuIndex", 0, true);
        // With two devices, 0 and 1 pass and 2 is reset to 0. With no device every index fails, so
        // the warning follows the error above; neither makes the load return false.
        if (!DeviceIndexInRange(g, deviceCount)) {
            AddToast(10000, ToastType::Warning,
                     "Selected OpenCL device number higher than number of available devices. Reseting to the "
                     "first device.",
                     "");
            WriteRegistryStringA(productName, "gpuIndex", "0");
            gpuIndex = 0;
        }
    }
    return true;
}

std::vector<unsigned char> PhotoEngine::ReadModelResource(std::span<const unsigned char> resource,
                                                          const std::string& modelName) {
    if (resource.data() == nullptr) {
        AddError(productName + " Error", "Failed to find model " + modelName + " in resources");
        return {};
    }
    return std::vector<unsigned char>(resource.begin(), resource.end());
}

// Reads the revision and flag afresh from the registry, drops held bytes when forced or when the
// flag is set, refills them from the resource if empty, and parses them. Without force or flag,
// the bytes from LoadSynaptor are used as they are.
bool PhotoEngine::LoadMainModel(int /*mode*/, bool force) {
    modelrevision = ReadRegistryInt(registryFolder, "modelrevision", 1, true);
    const int n = ReadRegistryInt(registryFolder, "onlinemodel", 0, true);
    // 2 asks for the held bytes to be dropped; once they are read again it becomes 1. A stored
    // flag of 1 thus goes 2, then 1, while 0 stays 0.
    onlinemodel = n != 0 ? 2 : 0;
    if (modelLoadState == 0) return false;
    if (bindings.empty() || !bindings[0] || modelNames.empty()) {
        AddError(productName + " Error", "Failed to load model " + (modelNames.empty() ? std::string() : modelNames[0]) +
                                             " from resources");
        return false;
    }
    SynaptorBinding& binding = *bindings[0];
    if (modelBytes.empty()) modelBytes.emplace_back();

    if (force || onlinemodel == 2) {
        if (!modelBytes[0].empty()) {
            // Swapping with a temporary gives the memory back, which clear() would not promise. It
            // also leaves the vector empty, the condition for the read below.
            std::vector<unsigned char>().swap(modelBytes[0]);
            if (binding.deallocateModel != nullptr) {
                try {
                    binding.deallocateModel(binding.context);
                } catch (...) {
                }
            }
        }
    }
    if (binding.modelResource.data() != nullptr && modelBytes[0].empty()) {
        modelBytes[0] = ReadModelResource(binding.modelResource, modelNames[0]);
        onlinemodel = n != 0 ? 1 : 0;
    }
    // A main model without a name is accepted as having nothing to parse, and modelLoadState keeps
    // its value.
    if (modelNames[0].empty()) return true;
    if (modelBytes[0].empty()) {
        AddError(productName + " Error", "Failed to load model " + modelNames[0] + " from resources");
        return false;
    }
    if (binding.loadModel != nullptr && binding.context != nullptr &&
        binding.loadModel(binding.context, modelBytes[0].data(), static_cast<unsigned>(modelBytes[0].size()), "",
                          "")) {
        modelLoadState = 0;
        // Output computed with the previous model must not pass for the new one's.
        InvalidateOutput();
        return true;
    }
    AddError(productName + " Error",
             "Failed to parse model " + modelNames[0] + "!Can't continue.\n" + binding.GetErrorText(2048));
    return false;
}

void PhotoEngine::ReloadModel(bool rerun) {
    // A fatal error, raised before or by the pass this stops, stays: it is
    // what closes the window (as in Cancel).
    RunState state = runState.load();
    // A failed exchange puts the current value into state, so a fatal error set meanwhile ends the
    // loop instead of being overwritten.
    while (state != RunState::FatalError && !runState.compare_exchange_weak(state, RunState::ReloadingModel)) {
    }
    // The pass has to be over before the load, which can free the model it works with.
    JoinProcessing();
    LoadMainModel(startMode, true);
    RunState reloading = RunState::ReloadingModel;
    // Goes on only if the state is still the one set above; any other value was set meanwhile and
    // is left standing, with no new pass. The strong form is needed because, without a loop, a
    // spurious failure would look like such a change.
    if (!runState.compare_exchange_strong(reloading, RunState::Running)) return;
    if (!imageHandler.sourceImage.Empty()) {
        if (rerun) passStarted = false;
        StartProcessing(true);
    }
}

// Returns true only when a different revision was chosen and stored, so the caller can tell
// whether a reload is due.
bool PhotoEngine::SelectModelRevision() {
    const int old = modelrevision;
    bool selected = false;
    // Later digits overwrite earlier ones: with 2 and 5 both down, 5 is taken.
    for (int k = 0; k <= 8; ++k) {
        if (platform::IsDigitKeyDown(k)) {
            modelrevision = k;
            selected = true;
        }
    }
    if (!selected) return false;
    WriteRegistryString(registryFolder, "onlinemodel", "1");
    if (modelrevision == old) {
        AddToast(5000, ToastType::Plain, "Model " + std::to_string(modelrevision) + " already active.", "");
        return false;
    }
    AddToast(5000, ToastType::Plain, "Switch model to " + std::to_string(modelrevision), "");
    // LoadMainModel overwrites modelrevision from the registry, so without this write the choice
    // would be lost at the next load.
    WriteRegistryString(registryFolder, "modelrevision", std::to_string(modelrevision));
    return true;
}
