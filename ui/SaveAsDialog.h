// The interface's Save As: the save dialog, whose answer goes to the
// engine's save.
#pragma once

class PhotoEngine;

namespace ui {

// Asks where to save the open photograph, starting at its retouched name
// beside it, and starts the engine's save of the file chosen. A cancelled
// dialog saves nothing; one that cannot be shown says why in an error toast.
// While a save runs, or with no photograph open, no dialog opens and the
// engine's save refuses as it would for Save.
void SaveAsThroughDialog(PhotoEngine& engine);

}  // namespace ui
