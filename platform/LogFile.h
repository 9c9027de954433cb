// Temporary folder, local time and appending to a small log file.
#pragma once

#include <ctime>
#include <string>

namespace platform {

// The first non-empty of TEMP, TMP and TMPDIR with "/" appended (also when it
// already ends in one); "" when none is set.
std::string TempFolder();

// The local broken-down time of now; false when it cannot be had.
bool LocalTimeNow(std::tm& out);

// Appends text to path in one write. The file is created (0600) when missing;
// a symbolic link or a file of another user is not written to. False on any failure.
bool AppendToFile(const std::string& path, const std::string& text);

}  // namespace platform
