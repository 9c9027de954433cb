// libFuzzer entry for the photograph loader: the input becomes a file whose
// name ending is picked by the first byte (so that both detection by content
// and by name are reached), and ImageHandler::Load reads it. Every input must
// end in a loaded photograph or one message, without a crash or a leak.
//
// Build with clang: configure with CXX=clang++ -DQUORVELLE_FUZZ=ON, then
//   fuzz_imageio -max_len=200000 -rss_limit_mb=4096 <corpus folder>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/MemoryBudget.h"
#include "imageio/ImageHandler.h"
#include "platform/MonitorProfile.h"

namespace {

const char* const kEndings[] = {".jpg", ".png", ".tif", ".bmp", ".gif", ".psd", ".tga", ".webp",
                                ".exr", ".hdr", ".ppm", ".ico", ".jp2", ".pfm", ".nef", ".xyz"};

std::string scratchFolder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/quorvelle-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    scratchFolder = pattern;
    platform::OverrideMonitorProfile("fuzz", {});
    // Declared sizes beyond this are refused before decoding, so the fuzzer's
    // memory limit meets real faults only.
    SetImageLoadMemoryLimit(uint64_t{512} << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string path = scratchFolder + "/input" + kEndings[data[0] % 16];
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);

    ImageHandler handler;
    ReportedError error;
    const bool loaded = handler.Load(std::wstring(path.begin(), path.end()), nullptr, error);
    // A result must agree with the flag and leave either pixels or a message.
    if (loaded == error.failed || (loaded && (handler.sourceImage.Empty() || handler.sourceImage.channels != 3)) ||
        (!loaded && error.text.empty()))
        std::abort();
    // The bytes as an embedded profile: the profile set-up must survive them too.
    if (data[0] >= 0xF0) handler.LoadProfiles(data + 1, static_cast<uint32_t>(size - 1), nullptr, error);
    handler.Release();
    std::remove(path.c_str());
    return 0;
}
