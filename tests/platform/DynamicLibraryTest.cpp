// Loading libraries with Windows-style error numbers, and the name map.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/DynamicLibrary.h"
#include "support/TestSupport.h"

namespace {

// A file with a 32-bit ELF header: a real ELF file, but not for this machine.
void WriteElf32Header(const std::filesystem::path& path) {
    // The array is 52 bytes, the full size of a 32-bit ELF header, with zeros after the given
    // bytes. The type and machine fields are two bytes each at offsets 16 and 18; the header
    // declares little-endian data, so setting the low byte is enough.
    unsigned char header[52] = {0x7F, 'E', 'L', 'F', 1 /* 32-bit */, 1, 1, 0};
    header[16] = 3;  // ET_DYN
    header[18] = 3;  // EM_386
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
}

TEST(DynamicLibrary, LoadFailuresCarryTheirNumbers) {
    testsupport::TempDir dir;
    std::ofstream(dir / "text.so") << "not a library\n";
    std::ofstream(dir / "empty.so");
    // The literal is split because a hex escape takes every hex digit that follows, and the E of
    // ELF would be read as part of it. The file ends after the four magic bytes, so the rest of
    // the header is absent.
    std::ofstream(dir / "short.so") << "\x7F" "ELF";
    WriteElf32Header(dir / "elf32.so");
    std::filesystem::create_directory(dir / "folder.so");

    struct Case {
        // An owning string is needed: the paths are built from temporaries, and a plain pointer
        // into one would dangle once the table is initialised.
        std::string path;
        unsigned long error;
    };
    // The rows cover both full paths and bare names left to the loader's search. Something that is
    // absent gives the module number, even when its parent folder is absent too, while a file that
    // exists but cannot be used gives the format number. A folder has a number of its own, 5.
    const Case cases[] = {
        {(dir / "missing.so").string(), platform::kErrorModuleNotFound},
        {(dir / "no-folder" / "missing.so").string(), platform::kErrorModuleNotFound},
        {"libquorvelle-no-such-library.so.9", platform::kErrorModuleNotFound},
        {"synaptor-missing.dll", platform::kErrorModuleNotFound},
        {(dir / "text.so").string(), platform::kErrorBadFormat},
        {(dir / "empty.so").string(), platform::kErrorBadFormat},
        {(dir / "short.so").string(), platform::kErrorBadFormat},
        {(dir / "elf32.so").string(), platform::kErrorBadFormat},
        {(dir / "folder.so").string(), 5},
#ifdef QUORVELLE_TEST_UNDEFINED_SYMBOL_LIBRARY
        {QUORVELLE_TEST_UNDEFINED_SYMBOL_LIBRARY, platform::kErrorProcNotFound},
#endif
    };
    for (const Case& c : cases) {
        // Cleared before each load, so a number left by the row before cannot pass for this row's
        // result.
        platform::SetLastError(0);
        EXPECT_EQ(platform::LoadLibrary(c.path), nullptr) << c.path;
        EXPECT_EQ(platform::GetLastError(), c.error) << c.path;
    }
}

TEST(DynamicLibrary, SymbolsAndHandles) {
    platform::LibraryHandle math = platform::LoadLibrary("libm.so.6");
    ASSERT_NE(math, nullptr);
    using Cosine = double (*)(double);
    // The symbol comes back without a type; the cast must match the real signature of cos, as
    // nothing checks it.
    auto cosine = reinterpret_cast<Cosine>(platform::GetProcAddress(math, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);

    platform::SetLastError(0);
    EXPECT_EQ(platform::GetProcAddress(math, "quorvelle_no_such_symbol"), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorProcNotFound);
    EXPECT_EQ(platform::GetProcAddress(math, nullptr), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorProcNotFound);
    // A null handle is reported as 6, which differs from the number left by the calls above, so
    // this call must have set it.
    EXPECT_EQ(platform::GetProcAddress(nullptr, "cos"), nullptr);
    EXPECT_EQ(platform::GetLastError(), 6u);

    // After this the cosine pointer must not be called, since the library's code may no longer be
    // mapped.
    EXPECT_TRUE(platform::FreeLibrary(math));
    EXPECT_FALSE(platform::FreeLibrary(nullptr));
}

TEST(DynamicLibrary, LastErrorIsPerThread) {
    platform::SetLastError(0);
    std::thread other([] {
        EXPECT_EQ(platform::LoadLibrary("libquorvelle-no-such-library.so.9"), nullptr);
        EXPECT_EQ(platform::GetLastError(), platform::kErrorModuleNotFound);
    });
    // The join makes sure the other thread's failure has already happened before this thread reads
    // its own number, still the 0 it set at the start.
    other.join();
    EXPECT_EQ(platform::GetLastError(), 0u);
}

TEST(DynamicLibrary, WindowsNames) {
    // Letter case does not matter for known names, and the CRT names are told apart by their
    // middle part: math goes to libm, runtime and heap to libc. A name with a folder in it, an
    // unknown name, one ending in .so and the empty name come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"opencl.dll", "libOpenCL.so.1"},
        {"OpenCL.DLL", "libOpenCL.so.1"},
        {"d3dcompiler_47.dll", "libGL.so.1"},
        {"MSVCP140.dll", "libstdc++.so.6"},
        {"VCRUNTIME140.dll", "libstdc++.so.6"},
        {"vcruntime140_1.dll", "libstdc++.so.6"},
        {"ucrtbase.dll", "libc.so.6"},
        {"api-ms-win-crt-runtime-l1-1-0.dll", "libc.so.6"},
        {"api-ms-win-crt-heap-l1-1-0.dll", "libc.so.6"},
        {"api-ms-win-crt-math-l1-1-0.dll", "libm.so.6"},
        {"ADVAPI32.dll", "libc.so.6"},
        {"nvcuda.dll", "libcuda.so.1"},
        {"synaptorcl.dll", "synaptorcl.dll"},
        {"/opt/q/opencl.dll", "/opt/q/opencl.dll"},
        {"api-ms-win-crt-runtime-l1-1-0.so", "api-ms-win-crt-runtime-l1-1-0.so"},
        {"", ""},
    };
    for (const auto& [windows, native] : cases) EXPECT_EQ(platform::MapLibraryName(windows), native) << windows;
}

TEST(DynamicLibrary, SystemLibrariesOfTheOpenClBackEndLoad) {
    // The libraries the inference library's loader asks for by bare name.
    for (const char* name : {"api-ms-win-crt-runtime-l1-1-0.dll", "api-ms-win-crt-math-l1-1-0.dll",
                             "api-ms-win-crt-heap-l1-1-0.dll", "MSVCP140.dll", "VCRUNTIME140.dll"}) {
        // The Windows name is passed as it is, so this also shows that LoadLibrary applies the
        // name map itself.
        platform::LibraryHandle handle = platform::LoadLibrary(name);
        EXPECT_NE(handle, nullptr) << name;
        if (handle != nullptr) platform::FreeLibrary(handle);
    }
}

TEST(DynamicLibrary, ExecutableFolder) {
    const std::string folder = platform::ExecutableFolder();
    // An assertion, because front and back on an empty string are undefined.
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    EXPECT_NE(folder.back(), '/');
    // The folder has no trailing slash, so callers add one before a file name. The check depends
    // on the test program being named test_platform; renaming it breaks this line.
    EXPECT_TRUE(std::filesystem::exists(folder + "/test_platform"));
}

}  // namespace
