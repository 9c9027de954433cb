// dlopen/dlsym with Windows-style error numbers kept per thread.
#include "platform/DynamicLibrary.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr unsigned long kErrorAccessDenied = 5;
constexpr unsigned long kErrorInvalidHandle = 6;

thread_local unsigned long lastError = 0;

std::string ToLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Why a library file that exists could not be loaded: 193 when it is not a
// shared object for this machine, 0 when it looks like one.
unsigned long CheckElfFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? kErrorModuleNotFound : kErrorAccessDenied;
    struct stat st {};
    Elf64_Ehdr header {};
    ssize_t got = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = read(fd, &header, sizeof header);
    const bool regular = S_ISREG(st.st_mode);
    close(fd);
    if (!regular) return kErrorAccessDenied;  // a folder or a device, as Windows refuses them
    if (got != static_cast<ssize_t>(sizeof header)) return kErrorBadFormat;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return kErrorBadFormat;
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB) return kErrorBadFormat;
    if (header.e_machine != EM_X86_64 || (header.e_type != ET_DYN && header.e_type != ET_EXEC)) return kErrorBadFormat;
    return 0;
}

// The loader's words for what went wrong, for the cases the file itself does not show.
unsigned long ErrorFromLoaderText(const char* text) {
    if (text == nullptr) return kErrorModuleNotFound;
    const std::string message = text;
    if (message.find("undefined symbol") != std::string::npos) return kErrorProcNotFound;
    if (message.find("invalid ELF header") != std::string::npos || message.find("wrong ELF class") != std::string::npos ||
        message.find("file too short") != std::string::npos || message.find("ELF file") != std::string::npos) {
        return kErrorBadFormat;
    }
    return kErrorModuleNotFound;
}

}  // namespace

std::string MapLibraryName(const std::string& name) {
    // Only bare names of system libraries are mapped; paths are the caller's.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return name;
    const std::string lower = ToLower(name);
    static const struct {
        const char* windows;
        const char* native;
    } kMap[] = {
        {"opencl.dll", "libOpenCL.so.1"},
        {"d3dcompiler_47.dll", "libGL.so.1"},  // the shader compiler lives in the GL driver
        {"opengl32.dll", "libGL.so.1"},
        {"nvcuda.dll", "libcuda.so.1"},
        {"msvcp140.dll", "libstdc++.so.6"},
        {"msvcp140_1.dll", "libstdc++.so.6"},
        {"msvcp140_2.dll", "libstdc++.so.6"},
        {"vcruntime140.dll", "libstdc++.so.6"},
        {"vcruntime140_1.dll", "libstdc++.so.6"},
        {"concrt140.dll", "libstdc++.so.6"},
        {"ucrtbase.dll", "libc.so.6"},
        {"msvcrt.dll", "libc.so.6"},
        {"kernel32.dll", "libc.so.6"},
        {"advapi32.dll", "libc.so.6"},
        {"shlwapi.dll", "libc.so.6"},
        {"api-ms-win-crt-math-l1-1-0.dll", "libm.so.6"},
    };
    for (const auto& entry : kMap) {
        if (lower == entry.windows) return entry.native;
    }
    // The rest of the universal C runtime's API sets (runtime, heap, stdio, ...).
    if (lower.rfind("api-ms-win-crt-", 0) == 0 && lower.size() > 4 && lower.substr(lower.size() - 4) == ".dll") {
        return "libc.so.6";
    }
    return name;
}

LibraryHandle LoadLibrary(const std::string& pathOrName) {
    const std::string mapped = MapLibraryName(pathOrName);
    if (mapped.empty()) {
        SetLastError(kErrorModuleNotFound);
        return nullptr;
    }
    dlerror();
    void* handle = dlopen(mapped.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) return handle;
    const char* loaderText = dlerror();
    unsigned long code = 0;
    // A path names one file, which says most of what went wrong; a bare name
    // went through the loader's search, and only its text is left.
    if (mapped.find('/') != std::string::npos) {
        struct stat st {};
        if (stat(mapped.c_str(), &st) != 0) {
            code = errno == EACCES ? kErrorAccessDenied : kErrorModuleNotFound;
        } else {
            code = CheckElfFile(mapped);
        }
    }
    // A sound file that still fails is missing a dependency or a symbol of one.
    if (code == 0) code = ErrorFromLoaderText(loaderText);
    SetLastError(code);
    return nullptr;
}

void* GetProcAddress(LibraryHandle library, const char* name) {
    if (library == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    if (name == nullptr) {
        SetLastError(kErrorProcNotFound);
        return nullptr;
    }
    dlerror();
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) SetLastError(kErrorProcNotFound);
    return symbol;
}

bool FreeLibrary(LibraryHandle library) {
    if (library == nullptr || dlclose(library) != 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    return true;
}

unsigned long GetLastError() {
    return lastError;
}

void SetLastError(unsigned long code) {
    lastError = code;
}

std::string ExecutableFolder() {
    std::string path(4096, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace platform
