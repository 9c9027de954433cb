// Defines the engine's HandleDroppedFiles and GetWindowTitle operations.
//
// Files dropped on the window, and the window title.
#include <cstring>

#include "base/Text.h"
#include "engine/Parameters.h"
#include "engine/PhotoEngine.h"
#include "platform/RegularFile.h"
#include "ui/Window.h"

namespace ui {

bool RefuseWhileSaving(PhotoEngine& engine) {
    if (!engine.savePending) return false;
    engine.AddToast(3000, ToastType::Warning, "Please wait until the photo is saved.", "");
    return true;
}

bool ReadParameterFile(const std::wstring& path, std::string& text, std::string& reason, std::size_t maxBytes) {
    text.clear();
    platform::RegularFile file;
    if (!file.Open(WideToUtf8(path))) {
        reason = file.error() != 0 ? std::strerror(file.error()) : "not a regular file";
        return false;
    }
    if (file.size() > maxBytes) {
        reason = "too large for a parameter file";
        return false;
    }
    char buffer[65536];
    for (;;) {
        const long n = file.Read(buffer, sizeof(buffer));
        if (n < 0) {
            reason = std::strerror(file.error());
            return false;
        }
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > maxBytes) {
            reason = "too large for a parameter file";
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace ui

namespace {

// The text after the last "." of the whole path (empty without one).
std::wstring Extension(const std::wstring& path) {
    const std::size_t dot = path.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : path.substr(dot + 1);
}

void ApplyParameterFile(PhotoEngine& e, const std::wstring& path) {
    std::string text, reason;
    const std::string name = WideToUtf8(path);
    if (!ui::ReadParameterFile(path, text, reason)) {
        e.AddError("Parameters Error", "Can't read the parameter file " + name + ": " + reason);
        return;
    }
    const int32_t scaleBefore = ReadParameter(e.scaleTarget);
    if (e.ApplyParametersJson(text) != 0) {
        e.AddError("Parameters Error", "The parameter file " + name + " is not valid JSON");
        return;
    }
    if (e.imageHandler.sourceImage.Empty()) return;
    // A new portrait scale needs the network again; the rest only blends.
    if (ReadParameter(e.scaleTarget) != scaleBefore) e.InvalidateOutput();
    e.StartProcessing(false);
}

}  // namespace

void PhotoEngine::HandleDroppedFiles(const std::vector<std::wstring>& paths) {
    if (paths.empty() || ui::RefuseWhileSaving(*this)) return;
    if (paths.size() > 1 || batchList.InUse()) {
        // Several files, or any while a list is in use: the batch list. The
        // loader erases what is no photograph, with its message.
        for (const std::wstring& path : paths) batchList.Add(path);
        StartBatchPreviewLoader();
        return;
    }
    const std::wstring& path = paths.front();
    if (Extension(path) == L"json") {
        ApplyParameterFile(*this, path);
    } else {
        OpenImageFile(path);
    }
}

std::wstring PhotoEngine::GetWindowTitle() { return productTitle + L" v." + version + L" " + currentPath; }
