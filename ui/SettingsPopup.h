// The settings popup's parts that do not draw: the information table's text
// and layout, and what "Ok" stores.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class PhotoEngine;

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
