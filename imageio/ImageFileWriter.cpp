#include "imageio/ImageFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "imageio/ImageSaving.h"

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

std::string SystemError(const std::string& what, int error) { return what + ": " + std::strerror(error); }

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside the target, named so that it is hidden and keeps the
// target's extension; created exclusively, so nothing existing is opened.
int CreateTemporary(const std::string& target, std::string& tempPath) {
    const std::string folder = FolderOf(target);
    const std::size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    std::random_device seed;
    std::mt19937 random(seed());
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tag;
        for (int i = 0; i < 8; ++i) tag += kLetters[random() % (sizeof kLetters - 1)];
        tempPath = folder + "/." + stem + ".saving-" + tag + ext;
        const int fd = ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

bool WriteImageFileSafely(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, const std::string& utf8Target,
                          std::string* why) {
    auto fail = [&](const std::string& reason) {
        if (why != nullptr) *why = reason;
        return false;
    };
    if (bitmap == nullptr) return fail("There is no image to write");

    struct stat existing {};
    const bool replacing = ::stat(utf8Target.c_str(), &existing) == 0;
    if (replacing && S_ISDIR(existing.st_mode)) return fail("A folder of that name exists: " + utf8Target);

    std::string tempPath;
    const int fd = CreateTemporary(utf8Target, tempPath);
    if (fd < 0) return fail(SystemError("Cannot create a file in " + FolderOf(utf8Target), errno));
    // A replaced file keeps its permissions.
    if (replacing && S_ISREG(existing.st_mode)) (void)::fchmod(fd, existing.st_mode & 07777);
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        ::unlink(tempPath.c_str());
        return fail(SystemError("Cannot write " + utf8Target, error));
    }
    auto discard = [&](const std::string& reason) {
        if (file != nullptr) std::fclose(file);
        ::unlink(tempPath.c_str());
        return fail(reason);
    };

    FreeImageIO io{};
    io.read_proc = ReadProc;
    io.write_proc = WriteProc;
    io.seek_proc = SeekProc;
    io.tell_proc = TellProc;
    ClearFreeImageMessage();
    errno = 0;
    const bool saved = FreeImage_SaveToHandle(format, bitmap, &io, file, flags) != FALSE;
    const int writeError = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
    if (!saved || writeError != 0) {
        std::string reason = "The image could not be written";
        const std::string message = LastFreeImageMessage();
        if (!message.empty()) reason += ": " + message;
        if (writeError != 0) reason += std::string(message.empty() ? ": " : " (") + std::strerror(writeError) +
                                       (message.empty() ? "" : ")");
        return discard(reason);
    }
    // The data must be on disk before the name points at it: a crash after
    // the rename must not leave an empty or partial photograph.
    if (std::fflush(file) != 0) return discard(SystemError("Cannot write " + utf8Target, errno));
    if (::fsync(::fileno(file)) != 0) return discard(SystemError("Cannot write " + utf8Target, errno));
    const int closeResult = std::fclose(file);
    file = nullptr;
    if (closeResult != 0) return discard(SystemError("Cannot write " + utf8Target, errno));

    if (::rename(tempPath.c_str(), utf8Target.c_str()) != 0)
        return discard(SystemError("Cannot replace " + utf8Target, errno));
    const int dir = ::open(FolderOf(utf8Target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}
