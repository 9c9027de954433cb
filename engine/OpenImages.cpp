// Bringing a photograph into the engine: the open-file dialog, a chosen list
// of paths, a dropped file, the command-line batch, and the previous or next
// photograph of the same folder.
#include <atomic>
#include <string>
#include <vector>

#include "base/Text.h"
#include "engine/OpenImages.h"
#include "engine/PhotoEngine.h"
#include "imageio/FolderListing.h"
#include "imageio/LoadErrors.h"
#include "platform/FileDialog.h"

namespace {

const std::vector<std::wstring> kNavigationExtensions = {L".jpg", L".jpeg", L".png", L".tif", L".tiff"};

std::wstring UpperAscii(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return text;
}

// "*.jpg; *.jpeg" -> {"*.jpg", "*.jpeg"}
std::vector<std::string> SplitPatterns(const std::wstring& patterns) {
    std::vector<std::string> list;
    std::wstring current;
    auto flush = [&] {
        const std::size_t first = current.find_first_not_of(L" \t");
        const std::size_t last = current.find_last_not_of(L" \t");
        if (first != std::wstring::npos) list.push_back(WideToUtf8(current.substr(first, last - first + 1)));
        current.clear();
    };
    for (wchar_t c : patterns) {
        if (c == L';') {
            flush();
        } else {
            current += c;
        }
    }
    flush();
    return list;
}

}  // namespace

std::vector<std::wstring> ShowOpenFileDialog(std::wstring description, std::wstring patterns, WindowHandle owner,
                                             std::string* error) {
    (void)owner;  // the dialog is its own top-level window here
    platform::FileFilter filter;
    filter.name = WideToUtf8(description + L" (" + patterns + L")");
    // The dialog matches patterns by case, so each is offered in both.
    filter.patterns = SplitPatterns(patterns);
    for (const std::string& upper : SplitPatterns(UpperAscii(patterns))) filter.patterns.push_back(upper);
    const platform::FileDialogResult chosen = platform::ShowOpenDialog(filter, true);
    if (error != nullptr) *error = chosen.error;
    std::vector<std::wstring> paths;
    for (const std::string& p : chosen.paths) paths.push_back(Utf8ToWide(p));
    return paths;
}

void PhotoEngine::BrowseImages() {
    // The interface keeps no input queue while the dialog is modal: this
    // thread waits in the child process and draws no frame meanwhile.
    std::string error;
    const std::vector<std::wstring> paths =
        ShowOpenFileDialog(L"Image Files", L"*.jpg; *.jpeg; *.png; *.tif; *.tiff", window, &error);
    if (!error.empty()) AddToast(10000, ToastType::Error, error, "Open Image Error");
    OpenImages(paths);
}

void PhotoEngine::OpenImages(const std::vector<std::wstring>& paths) {
    bool listEmpty;
    {
        std::lock_guard lock(batchList.listMutex);
        listEmpty = batchList.batchItems.empty();
    }
    if (listEmpty && paths.size() <= 1) {
        if (paths.empty()) return;
        if (device != nullptr) {
            RequestOpen(paths.front());
        } else if (LoadImage(paths.front())) {
            StartPreview();
        } else {
            errorLog.SetTitle(kLoadImageErrorTitle);
        }
        return;
    }
    // Two or more photographs, or any while a list is in use: the batch list.
    for (const std::wstring& path : paths) batchList.Add(path);
    StartBatchPreviewLoader();
}

bool ReadPhotograph(ImageHandler& handler, const std::wstring& path, void* window, bool withoutDisplay,
                    ErrorSink& errors) {
    if (!handler.Load(path, window, errors)) return false;
    // The pixels are in sourceImage now; the bitmap stays for its metadata
    // only. Kept whole when the header-only copy cannot be made.
    handler.DropSourcePixels();
    if (withoutDisplay) {
        // Without transforms the engine makes no display copies: the batch
        // would turn two full-size copies into monitor colours for nothing.
        handler.DropDisplayTransforms();
    }
    return true;
}

bool PhotoEngine::LoadImage(const std::wstring& path) {
    if (!standalone) return false;
    if (!currentPath.empty()) ReleaseImage();
    // The load's message is added to what is pending (a batch's earlier
    // lines stay), titled for a load.
    ReportedError load;
    const bool loaded = ReadPhotograph(imageHandler, path, window, batchWithoutDisplay, load);
    if (load.failed) AddError(kLoadImageErrorTitle, load.text);
    if (!loaded) return false;
    if (!SetImage(imageHandler.sourceImage)) return false;
    currentPath = path;
    // The window title follows the photograph once the window layer sets it.
    return true;
}

bool PhotoEngine::AdoptReadPhotograph(ImageHandler& read, const std::wstring& path) {
    if (!standalone) return false;
    if (!currentPath.empty()) ReleaseImage();
    imageHandler.SwapPhotograph(read);
    if (!SetImage(imageHandler.sourceImage)) return false;
    currentPath = path;
    return true;
}

void PhotoEngine::OpenImageFile(const std::wstring& path) {
    // With a window the shown photograph stays until the new one is ready.
    if (device != nullptr) {
        RequestOpen(path);
        return;
    }
    ReleaseImage();
    if (!LoadImage(path)) errorLog.SetTitle(kLoadImageErrorTitle);
    StartPreview();
}

bool PhotoEngine::RequestOpen(const std::wstring& path) {
    if (!standalone) return false;
    if (!photoOpening.Request(path, imageHandler.monitorProfilePath)) {
        AddError(kLoadImageErrorTitle, "Cannot open " + PathForDisplay(path) + ": no thread could be started");
        return false;
    }
    progress.store(0.0f);
    // The batch's own open shows in its popup; the user's shows its name.
    opening = batchRun.step == BatchRun::Step::Idle;
    if (opening) statusText = "Opening " + PathForDisplay(BatchList::NameOf(path));
    return true;
}

void PhotoEngine::DropOpen() {
    photoOpening.Drop();
    passSuperseded.store(false);
    if (opening) statusText.clear();
    opening = false;
}

std::unique_ptr<StagedPhoto> PhotoEngine::TakeStagedPhoto() {
    if (!photoOpening.Ready() || savePending) return nullptr;
    if (processingThreads.load() > 0) {
        // The pass of the photograph being replaced stops at its next
        // progress report; the new one is taken in a later frame.
        passSuperseded.store(true);
        return nullptr;
    }
    JoinProcessing();
    passSuperseded.store(false);
    return photoOpening.Take();
}

bool PhotoEngine::AdoptStagedPhoto(StagedPhoto& staged) {
    ReleaseImage();
    // Reported as the load on this thread reports it.
    if (staged.errorReported) {
        AddError(kLoadImageErrorTitle, staged.errorText);
    } else if (!staged.errorTitle.empty()) {
        AddError(staged.errorTitle, staged.errorText);
    }
    if (!staged.loaded) return false;
    imageHandler.SwapPhotograph(staged.handler);
    passStarted.store(false);
    outputValid.store(false);
    busy.store(true);
    if (!PrepareImage(&staged)) return false;
    currentPath = staged.path;
    // The textures made from the preview on the open thread, else made now.
    std::swap(resultTexture, staged.resultTexture);
    std::swap(originalTexture, staged.originalTexture);
    if (originalTexture == nullptr) {
        CreateDisplayTexture(preview, &originalTexture);
        if (originalTexture != nullptr) originalTexture->AddRef();
        releaseQueue.Push(std::atomic_ref<platform::Texture*>(resultTexture).exchange(originalTexture));
    }
    StartProcessing(true);
    return true;
}

void PhotoEngine::TakeOpenedPhoto() {
    // A batch run takes the photographs it opens itself.
    if (batchRun.step != BatchRun::Step::Idle || !opening) return;
    std::unique_ptr<StagedPhoto> staged = TakeStagedPhoto();
    if (!staged) return;
    opening = false;
    statusText.clear();
    if (!AdoptStagedPhoto(*staged)) {
        ReleaseImage();
        errorLog.SetTitle(kLoadImageErrorTitle);
    }
}

void PhotoEngine::OpenNeighbourImage(int step) {
    // From the photograph asked for last, when it is still being read.
    const std::wstring from = photoOpening.Pending() ? photoOpening.PendingPath() : imageHandler.filePath;
    const std::wstring target = GetNeighbourFile(from, kNavigationExtensions, step, false);
    if (!target.empty()) {
        OpenImageFile(target);
        return;
    }
    toastQueue.Clear();
    AddToast(3000, ToastType::Plain, "Beginning", "");
}
