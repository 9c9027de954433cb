#include "shell/App.h"

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/MemoryBudget.h"
#include "base/MessageBox.h"
#include "base/Settings.h"
#include "base/StartupServices.h"
#include "base/Text.h"
#include "engine/PhotoEngine.h"
#include "platform/QuitSignals.h"
#include "shell/CommandLine.h"

namespace {
// Stands in for the module instance: the resources are the executable's own.
char programModuleToken;
}  // namespace

int RunApplication(int argc, wchar_t** argv) {
    // Made before the engine, so it goes after it: a quit signal during the
    // engine's end must not cut it short.
    std::optional<platform::QuitSignals> quitSignals;
    // Every return ends the engine: its threads are joined, the inference
    // library and the image libraries are ended in their order.
    const std::unique_ptr<PhotoEngine> engine(CreateEditionEngine(true));
    engine->Initialize(3);
    ModuleHandle module = &programModuleToken;

    if (!engine->LoadSynaptor(module, nullptr, 3)) {
        const PhotoEngine::ErrorSnapshot error = engine->GetErrorSnapshot();
        if (!error.text.empty()) ShowMessageBox(error.text.c_str(), error.title.c_str(), Information, Ok);
        return -1;
    }

    // What one photograph may take, in MiB (0: half the machine's memory).
    const int photoLimit = ReadRegistryIntA(engine->productName, "photoMemoryLimitMB", 0, false);
    SetPhotoMemoryBound(photoLimit > 0 ? static_cast<uint64_t>(photoLimit) << 20 : 0);

    CommandLineOptions options;
    if (ParseCommandLine(argc, argv, options) == 1) return 1;
    int batchExitCode = 0;
    if (RunBatch(*engine, options, argc, argv, batchExitCode)) return batchExitCode;

    int exitCode = 0;
    if (options.startInterface) {
        // After the libraries that install handlers of their own: a quit
        // signal closes the window as its close button does.
        quitSignals.emplace();
        try {
            const std::string logging = ReadRegistryString(L"Synaptor", "logging", "0", true);
            if (logging == "1") AppendLogLine("synaptor.log", "Starting interface");
            engine->LoadMainModel(3, false);
        } catch (...) {
            ShowMessageBox("Quorvelle: Exception in loading model", "Quorvelle Exception L", Information, Ok);
        }
        try {
            // 1: no window could be made, or a fatal error closed it; both
            // were shown to the user and are not a success.
            if (engine->Run(module, nullptr, 0, false) == 1) exitCode = 1;
        } catch (const std::runtime_error& e) {
            ShowMessageBox("Quorvelle: Runtime error in interface loop", "Quorvelle Exception", Information, Ok);
            ShowMessageBox(e.what(), "Quorvelle Exception RI", Information, Ok);
        } catch (...) {
            ShowMessageBox("Quorvelle: Unknown Exception in interface loop", "Quorvelle Exception U", Information, Ok);
        }
    }
    return exitCode;
}

int ProgramMain(int argc, char** argv) {
    if (argc < 1 || argv == nullptr) {
        std::wcout << L"CommandLineToArgvW failed\n";
        return 0;
    }
    std::vector<std::wstring> wide;
    wide.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) wide.push_back(PathToWide(argv[i] != nullptr ? argv[i] : ""));  // names keep their bytes
    std::vector<wchar_t*> pointers;
    for (std::wstring& w : wide) pointers.push_back(w.data());
    pointers.push_back(nullptr);
    return RunApplication(argc, pointers.data());
}
