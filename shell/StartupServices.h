// Start-up services of the shell: the required-library check, the optional
// start-up log line, and the process-wide start and end of the image libraries.
#pragma once

#include <string>

// True when the OpenCL runtime and the GL driver load; otherwise one message
// box (English or Russian, by the user's locale) and false.
bool CheckRequiredLibraries();

// The temporary folder with a trailing separator, or "" when none is set.
std::string GetTempFolder();
// Appends "Y-M-D h:m:s text\n" to fileName in the temporary folder; never fails visibly.
void AppendLogLine(const std::string& fileName, const std::string& text);

// FreeImage and the XMP library; neither lets an exception out.
void InitializeImageLibraries();
void TerminateImageLibraries();
