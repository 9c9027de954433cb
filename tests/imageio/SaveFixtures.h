// What the open and save tests share: an engine whose render pass needs no
// network, a stand-in for the dialog program, and photographs on disk.
#pragma once

#include <FreeImage.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/PhotoEngine.h"
#include "support/TestSupport.h"

namespace savefixtures {

// A standalone engine without models. Its full-size pass (forDisplay false)
// copies the photograph into result, so a save writes the photograph back;
// a display pass does nothing.
class TestEngine : public PhotoEngine {
public:
    TestEngine();
    ~TestEngine() override;
    bool Render(bool forDisplay, ProgressFn progress, bool force) override;
    bool GetResultWithMask(FloatImage& out, bool firstChannelOne) override;

    bool renderFails = false;
    int fullSizePasses = 0;
    int displayPasses = 0;
    bool showMaskDuringPass = false;  // whether the last full-size pass would draw the mask view
};

// Runs every step of a save the way the interface's main loop does.
void RunSaveToEnd(PhotoEngine& engine);

// A program that stands in for zenity: it records its arguments (one per
// line) and prints the answer lines, then ends with exitCode.
class FakeDialog {
public:
    FakeDialog(const testsupport::TempDir& dir, const std::vector<std::string>& answer, int exitCode = 0,
               const std::string& errText = "");
    std::vector<std::string> Arguments() const;
    bool Ran() const;

private:
    std::filesystem::path argsFile_;
    std::unique_ptr<testsupport::ScopedEnv> env_;
};

// A w x h 24-bit picture whose every pixel differs from its neighbours and
// whose mirror images and turns differ from it.
FIBITMAP* MakePicture(int width, int height);

// Bitmap bytes as B, G, R per pixel, top row first (whatever the layout is
// a 24- or 32-bit standard bitmap; alpha dropped).
std::vector<uint8_t> RgbBytes(FIBITMAP* bitmap);

// The same for a file, decoded by FreeImage alone (no orientation applied).
std::vector<uint8_t> FileRgbBytes(const std::filesystem::path& path, int* width = nullptr, int* height = nullptr);

// The picture turned as a viewer shows it for an EXIF orientation (1 to 8),
// as B, G, R bytes, top row first.
std::vector<uint8_t> Oriented(const std::vector<uint8_t>& rgb, int width, int height, int orientation, int* outWidth,
                              int* outHeight);

}  // namespace savefixtures
