// Pieces of the start-up services that tests reach directly.
#pragma once

#include <ctime>
#include <string>

// CheckRequiredLibraries with the two libraries to probe named by the caller;
// the texts still name the OpenCL driver and libGL.so.1.
bool CheckRequiredLibrariesNamed(const std::string& openClLibrary, const std::string& glLibrary);

// "Y-M-D h:m:s text\n", numbers without leading zeros.
std::string FormatLogLine(const std::tm& time, const std::string& text);
