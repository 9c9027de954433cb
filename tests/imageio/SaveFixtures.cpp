/*
 * Replaces the parts of a save that are slow or need a person: the render pass copies the loaded
 * photograph, the masked result gets a computed alpha, and a shell script plays the file dialog. A
 * test loads a photograph into the engine, starts a save and steps it until nothing is pending.
 * The picture helpers then turn files and bitmaps into one layout, three bytes a pixel with the
 * top row first, so that results can be compared byte for byte.
 */
#include "SaveFixtures.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/RenderPass.h"

namespace savefixtures {

TestEngine::TestEngine() {
    standalone = true;
    productName = "Quorvelle Test";
    registryFolder = L"Quorvelle Test";
}

// Joined here because virtual calls stop reaching this class's overrides once the base destructor
// runs.
TestEngine::~TestEngine() { JoinProcessing(); }

bool TestEngine::Render(bool forDisplay, ProgressFn, bool) {
    if (forDisplay) {
        ++displayPasses;
        return true;
    }
    ++fullSizePasses;
    // Sampled before the failure exits, so a pass that fails still records it.
    showMaskDuringPass = renderpass::ShowsMaskView(*this, forDisplay);
    if (renderFails) return false;
    const FloatImage& photo = imageHandler.sourceImage;
    // A freed result makes the pass fail here, before the copy could write through it.
    if (photo.Empty() || result.Empty()) return false;
    std::memcpy(result.data(), photo.data(), photo.pixelCount() * 3 * sizeof(float));
    return true;
}

// Alpha: a diagonal stripe, so that a masked save is recognisable.
bool TestEngine::GetResultWithMask(FloatImage& out, bool) {
    const FloatImage& photo = imageHandler.sourceImage;
    for (int y = 0; y < photo.height; ++y) {
        for (int x = 0; x < photo.width; ++x) {
            // Counts pixels, not floats: in a picture 24 wide, (2, 1) is p = 26, read from floats
            // 78 to 80 and written to 104 to 107.
            const std::size_t p = static_cast<std::size_t>(y) * photo.width + x;
            for (int c = 0; c < 3; ++c) out.data()[4 * p + c] = result.data()[3 * p + c];
            out.data()[4 * p + 3] = (x + y) % 3 == 0 ? 1.0f : 0.0f;
        }
    }
    return true;
}

void RunSaveToEnd(PhotoEngine& engine) {
    // The guard ends the loop for a save that stays pending, so a caller that cares must check
    // savePending afterwards.
    for (int guard = 0; engine.savePending && guard < 16; ++guard) engine.SaveStep(false);
}

FakeDialog::FakeDialog(const testsupport::TempDir& dir, const std::vector<std::string>& answer, int exitCode,
                       const std::string& errText) {
    argsFile_ = dir / "dialog-args.txt";
    const std::filesystem::path answerFile = dir / "dialog-answer.txt";
    {
        std::ofstream a(answerFile);
        for (const std::string& line : answer) a << line << "\n";
    }
    const std::filesystem::path script = dir / "fake-dialog";
    {
        // The inner block closes the script before anything runs it; Linux refuses to execute a
        // file still open for writing.
        std::ofstream s(script);
        s << "#!/bin/sh\n"
          << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << argsFile_.string() << "'\n"
          << "cat '" << answerFile.string() << "'\n";
        if (!errText.empty()) s << "echo '" << errText << "' >&2\n";
        s << "exit " << exitCode << "\n";
    }
    ::chmod(script.c_str(), 0755);
    env_ = std::make_unique<testsupport::ScopedEnv>("QUORVELLE_FILE_DIALOG", script.c_str());
}

std::vector<std::string> FakeDialog::Arguments() const {
    std::vector<std::string> args;
    std::ifstream in(argsFile_);
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
}

// The script's redirection creates this file even when there are no arguments. The constructor
// does not delete an old one, so an earlier run in the same folder would count too.
bool FakeDialog::Ran() const { return std::filesystem::exists(argsFile_); }

// The caller owns the bitmap and must unload it. Pixel (1, 0) gets red 29, green 43, blue 17, and
// (0, 1) gets 7, 71, 17.
FIBITMAP* MakePicture(int width, int height) {
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, height - 1 - y);
        for (int x = 0; x < width; ++x) {
            row[3 * x + FI_RGBA_RED] = static_cast<BYTE>((x * 29 + y * 7) % 256);
            row[3 * x + FI_RGBA_GREEN] = static_cast<BYTE>((y * 31 + x * 3 + 40) % 256);
            row[3 * x + FI_RGBA_BLUE] = static_cast<BYTE>((x * y + 17) % 256);
        }
    }
    return bitmap;
}

std::vector<uint8_t> RgbBytes(FIBITMAP* bitmap) {
    const int w = static_cast<int>(FreeImage_GetWidth(bitmap));
    const int h = static_cast<int>(FreeImage_GetHeight(bitmap));
    const int step = static_cast<int>(FreeImage_GetBPP(bitmap)) / 8;
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        const BYTE* row = FreeImage_GetScanLine(bitmap, h - 1 - y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) bytes.push_back(row[step * x + c]);
    }
    return bytes;
}

std::vector<uint8_t> FileRgbBytes(const std::filesystem::path& path, int* width, int* height) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    FIBITMAP* bitmap = FreeImage_Load(format, path.c_str(), format == FIF_JPEG ? JPEG_ACCURATE : 0);
    // An unreadable file gives no bytes and leaves width and height as they were.
    if (bitmap == nullptr) return {};
    if (width != nullptr) *width = static_cast<int>(FreeImage_GetWidth(bitmap));
    if (height != nullptr) *height = static_cast<int>(FreeImage_GetHeight(bitmap));
    std::vector<uint8_t> bytes = RgbBytes(bitmap);
    FreeImage_Unload(bitmap);
    return bytes;
}

// Both size pointers are written without a check, so neither may be null.
std::vector<uint8_t> Oriented(const std::vector<uint8_t>& rgb, int w, int h, int orientation, int* outWidth,
                              int* outHeight) {
    // Orientations 5 to 8 exchange the sides. With 9 x 6 stored and orientation 6, the shown
    // picture is 6 x 9 and its top right pixel (5, 0) comes from stored (0, 0): a quarter turn
    // clockwise.
    const bool swap = orientation >= 5 && orientation <= 8;
    const int ow = swap ? h : w, oh = swap ? w : h;
    std::vector<uint8_t> out(rgb.size());
    for (int y = 0; y < oh; ++y) {
        for (int x = 0; x < ow; ++x) {
            // Where the shown pixel (x, y) comes from in the stored picture.
            int sx = x, sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; break;
                case 3: sx = w - 1 - x, sy = h - 1 - y; break;
                case 4: sy = h - 1 - y; break;
                case 5: sx = y, sy = x; break;
                case 6: sx = y, sy = h - 1 - x; break;
                case 7: sx = w - 1 - y, sy = h - 1 - x; break;
                case 8: sx = w - 1 - y, sy = x; break;
                default: break;
            }
            for (int c = 0; c < 3; ++c)
                out[(static_cast<std::size_t>(y) * ow + x) * 3 + c] = rgb[(static_cast<std::size_t>(sy) * w + sx) * 3 + c];
        }
    }
    *outWidth = ow;
    *outHeight = oh;
    return out;
}

}  // namespace savefixtures
