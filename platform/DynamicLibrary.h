// Dynamic libraries with Windows-style error numbers, so that messages keep
// their codes: 126 module not found, 127 entry point not found, 193 bad format.
#pragma once

#include <string>

namespace platform {

using LibraryHandle = void*;

constexpr unsigned long kErrorModuleNotFound = 126;
constexpr unsigned long kErrorProcNotFound = 127;
constexpr unsigned long kErrorBadFormat = 193;

// Maps a Windows system library name ("opencl.dll", C runtime names) to its
// Linux counterpart; other names are returned unchanged.
std::string MapLibraryName(const std::string& name);

// dlopen(RTLD_NOW | RTLD_LOCAL) of the mapped name; null on failure, with the
// thread's last error set.
LibraryHandle LoadLibrary(const std::string& pathOrName);
void* GetProcAddress(LibraryHandle library, const char* name);
bool FreeLibrary(LibraryHandle library);

unsigned long GetLastError();
void SetLastError(unsigned long code);

// The folder of the running executable, without a trailing separator.
std::string ExecutableFolder();

}  // namespace platform
