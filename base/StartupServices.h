// Start-up services: the required-library check and the optional start-up
// log line.
#pragma once

#include <string>

// True when the OpenCL runtime and the GL driver load; otherwise one message
// box (English or Russian, by the user's locale) and false.
bool CheckRequiredLibraries();

// The temporary folder with a trailing separator, or "" when none is set.
std::string GetTempFolder();
// Appends "Y-M-D h:m:s text\n" to fileName in the temporary folder; never fails visibly.
void AppendLogLine(const std::string& fileName, const std::string& text);
