// Save As: the interface asks where to write; the engine's save only writes.
#include "ui/SaveAsDialog.h"

#include <string>

#include "base/Text.h"
#include "engine/PhotoEngine.h"
#include "imageio/SavePaths.h"
#include "platform/FileDialog.h"

namespace ui {

void SaveAsThroughDialog(PhotoEngine& engine) {
    if (engine.savePending || engine.currentPath.empty()) {
        engine.SaveImage(L"", true, 0, nullptr);  // one save at a time; nothing open is an error
        return;
    }
    // The interface thread waits in the dialog's process, as for the open
    // dialog, and draws no frame meanwhile.
    const platform::FileFilter filter{"Image Files", {"*.jpg", "*.jpeg", "*.png", "*.tif", "*.tiff", "*.bmp",
                                                      "*.JPG", "*.JPEG", "*.PNG", "*.TIF", "*.TIFF", "*.BMP"}};
    const platform::FileDialogResult chosen =
        platform::ShowSaveDialog(WideToPath(RetouchedPathFor(engine.currentPath)), filter);
    if (!chosen.error.empty()) {
        engine.AddToast(10000, ToastType::Error, chosen.error, kSaveErrorTitle);
        return;
    }
    if (chosen.paths.empty()) return;  // cancelled
    engine.SaveImage(PathToWide(chosen.paths.front()), true, 0, nullptr);
}

}  // namespace ui
