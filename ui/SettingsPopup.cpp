// The settings popup: the information table and the device choice.
#include "ui/SettingsPopup.h"

#include <cstring>

#include "engine/DeviceIndex.h"
#include "engine/PhotoEngine.h"
#include "engine/synaptor/SynaptorBinding.h"
#include "shell/Settings.h"

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (true) {
        const std::size_t end = text.find(separator, begin);
        parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return parts;
}

std::string Trim(const std::string& text) {
    constexpr const char* kBlank = " \r\t\n";
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

InfoTable SplitInfoTable(const std::string& text) {
    InfoTable table;
    const std::string trimmed = Trim(text);
    if (trimmed.empty()) return table;
    for (const std::string& row : Split(trimmed, '\n')) table.rows.push_back(Split(row, '\t'));
    const std::size_t cells = table.rows.front().size();
    table.columns = static_cast<int>(cells < kMaxInfoColumns ? cells : kMaxInfoColumns);
    for (std::vector<std::string>& row : table.rows) row.resize(static_cast<std::size_t>(table.columns));
    return table;
}

std::string DeviceInformationCells(const char* buffer, std::size_t size) {
    std::string text(buffer, strnlen(buffer, size));
    std::string cells;
    cells.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ':' && i + 1 < text.size() && text[i + 1] == ' ') {
            cells += '\t';
            ++i;
        } else {
            cells += text[i];
        }
    }
    return cells;
}

std::string PhotoEngine::BuildInfoText() {
    auto binding = [this](std::size_t i) -> SynaptorBinding* { return i < bindings.size() ? bindings[i].get() : nullptr; };
    auto modelSize = [this](std::size_t i) { return i < modelBytes.size() ? modelBytes[i].size() : 0; };

    char device[SYNAPTOR_ENGINE_INFO_SIZE] = "No data";
    SynaptorBinding* source = binding(0) != nullptr ? binding(0) : binding(1);
    if (source != nullptr && source->getNNEngineInformation != nullptr && source->context != nullptr) {
        int deviceCount = 0;
        source->getNNEngineInformation(source->context, productName.c_str(), device, &deviceCount);
    }
    std::string text = "\nDevice used\t" + DeviceInformationCells(device, sizeof device) + "\n";

    const std::string mainModel = binding(0) != nullptr ? binding(0)->GetModelInformation(productName.c_str(), 0)
                                                         : std::string("No data");
    text += "Model memory\t" + std::to_string(modelSize(0)) + " (" + mainModel + ")\n";
    if (binding(1) != nullptr) {
        text += "Model2 memory\t" + std::to_string(modelSize(1)) + " (" +
                binding(1)->GetModelInformation(productName.c_str(), 0) + ")\n";
    }
    text += "GPU device index\t" + ReadRegistryString(registryFolder, "gpuIndex", "", false) + "\n";
    return text;
}

bool StoreSettingsChoice(PhotoEngine& engine) {
    bool written = false;
    const int stored = ReadRegistryInt(engine.registryFolder, "gpuIndex", 0, true);
    const bool indexValid = DeviceIndexInRange(engine.gpuIndex, static_cast<int64_t>(engine.deviceNames.size()));
    if (indexValid && engine.gpuIndex != stored) {
        WriteRegistryString(engine.registryFolder, "gpuIndex", std::to_string(engine.gpuIndex));
        written = true;
    } else {
        const int wanted = engine.useGpu ? 0 : 1;
        const int storedDisable = ReadRegistryInt(engine.registryFolder, "DISABLE_GPU", 0, true);
        if (wanted != storedDisable) {
            WriteRegistryString(engine.registryFolder, "DISABLE_GPU", std::to_string(wanted));
            written = true;
        }
    }
    if (written) engine.AddToast(4000, ToastType::Notice, "Please restart the program to implement changes", "");
    return written;
}
