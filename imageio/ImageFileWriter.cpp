/*
 * Encodes a bitmap with FreeImage into an AtomicFile's stream and commits only when both the
 * encoder and the stream report success. The callbacks cast FreeImage's handle straight to a stdio
 * stream, so it must be the pointer stream() returned. Every failure leaves through one lambda
 * that passes on the reason and returns false.
 */
#include "imageio/ImageFileWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "imageio/ImageSaving.h"
#include "platform/AtomicFile.h"

namespace {

unsigned DLL_CALLCONV ReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return static_cast<unsigned>(std::fread(buffer, size, count, static_cast<std::FILE*>(handle)));
}

unsigned DLL_CALLCONV WriteProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return static_cast<unsigned>(std::fwrite(buffer, size, count, static_cast<std::FILE*>(handle)));
}

int DLL_CALLCONV SeekProc(fi_handle handle, long offset, int origin) {
    return std::fseek(static_cast<std::FILE*>(handle), offset, origin);
}

long DLL_CALLCONV TellProc(fi_handle handle) { return std::ftell(static_cast<std::FILE*>(handle)); }

}  // namespace

bool WriteImageFileSafely(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, const std::string& utf8Target,
                          std::string* why) {
    // A null why is allowed; the reason is then dropped.
    auto fail = [&](const std::string& reason) {
        if (why != nullptr) *why = reason;
        return false;
    };
    if (bitmap == nullptr) return fail("There is no image to write");

    platform::AtomicFile out;
    if (!out.Open(utf8Target)) return fail(out.failure());
    std::FILE* file = out.stream();

    FreeImageIO io{};
    io.read_proc = ReadProc;
    io.write_proc = WriteProc;
    io.seek_proc = SeekProc;
    io.tell_proc = TellProc;
    ClearFreeImageMessage();
    // Cleared so that an older error number is not reported as this save's.
    errno = 0;
    const bool saved = FreeImage_SaveToHandle(format, bitmap, &io, file, flags) != FALSE;
    // The stream's error flag is sticky, so a failed write counts even if the encoder returned
    // success; EIO stands in when errno is still zero.
    const int writeError = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
    if (!saved || writeError != 0) {
        std::string reason = "The image could not be written";
        const std::string message = LastFreeImageMessage();
        if (!message.empty()) reason += ": " + message;
        // With both texts: "...: message (No space left on device)"; without a message: "...: No
        // space left on device".
        if (writeError != 0) reason += std::string(message.empty() ? ": " : " (") + std::strerror(writeError) +
                                       (message.empty() ? "" : ")");
        out.Discard();
        return fail(reason);
    }
    if (!out.Commit()) return fail(out.failure());
    return true;
}
