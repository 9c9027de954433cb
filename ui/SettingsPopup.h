// The settings popup: the product panel, the device choice and the
// information table, and what "Ok" stores. The parts that do not draw come
// first; they are used without a window too.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class PhotoEngine;
struct ImFont;
namespace platform {
class Texture;
}

// The information table: rows of cells, and the column count taken from the
// first row, kept within what a table can show.
struct InfoTable {
    std::vector<std::vector<std::string>> rows;
    int columns = 0;
};
inline constexpr int kMaxInfoColumns = 16;

// Trims the text, splits it at line feeds into rows and at tabs into cells.
InfoTable SplitInfoTable(const std::string& text);

// The library's device text, read within its buffer (up to the first zero
// byte or the buffer's end), with every ": " turned into a cell break.
std::string DeviceInformationCells(const char* buffer, std::size_t size);

// "Ok": stores the device choice, or else the GPU switch, when it differs
// from what is stored, and shows the restart notice after a write. Returns
// whether something was written. An index outside the device list is never
// stored.
bool StoreSettingsChoice(PhotoEngine& engine);

// --- Drawing (interface thread, inside a frame) -----------------------------

// A popup's title with a close button at its right end, bottoms aligned.
void DrawPopupHeader(ImFont* font, const std::string& title, platform::Texture* closeIcon, int width,
                     const std::function<void()>& onClose, float y);

// The product panel: family word, the product name in a blue gradient, the version.
void AboutForm(float width, std::string name, std::string version, ImFont* titleFont, ImFont* smallFont);

// The text as a table (see SplitInfoTable); onRow(i) runs before row i is drawn.
void DisplayStringAsTable(const std::string& text, float width, const std::function<void(int row)>& onRow);

// Before row 0: the "Device" row with the device combo box.
void DrawDeviceRows(PhotoEngine& engine, const float* width, int row);
