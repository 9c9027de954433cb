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

// Temporary names are short and fixed in form, whatever the target's name, so
// a target name near the system's limit still has room. Nothing is ever
// cleaned up by name: a file that merely looks like a temporary may be the
// user's, and unnamed temporaries leave nothing behind in the usual case.
constexpr const char* kTempPrefix = ".qvsave-";

std::string RandomTag() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::string tag;
    for (int i = 0; i < 8; ++i) tag += kLetters[random() % (sizeof kLetters - 1)];
    return tag;
}

// Gives the unnamed file behind fd the name path; fails with EEXIST when
// the name is taken.
int LinkUnnamed(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
    return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);  // no /proc
}

// The file the bytes go to: an unnamed file in the target's folder when the
// file system has them (nothing is left behind if the run is killed), else a
// new hidden file created exclusively.
int CreateTemporary(const std::string& folder, std::string& tempPath) {
    tempPath.clear();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            tempPath = folder + "/" + kTempPrefix + RandomTag();
            fd = ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd >= 0 || errno != EEXIST) break;
        }
        if (fd < 0) tempPath.clear();
    }
    return fd;
}

// Puts the finished file at target: an unnamed file is linked in directly
// when the name is free, else through a temporary name renamed over it.
bool Publish(int fd, std::string& tempPath, const std::string& target, int& error) {
    if (tempPath.empty()) {
        if (LinkUnnamed(fd, target) == 0) return true;
        if (errno != EEXIST) {
            error = errno;
            return false;
        }
        for (int attempt = 0; attempt < 100 && tempPath.empty(); ++attempt) {
            const std::string candidate = FolderOf(target) + "/" + kTempPrefix + RandomTag();
            if (LinkUnnamed(fd, candidate) == 0) {
                tempPath = candidate;
            } else if (errno != EEXIST) {
                error = errno;
                return false;
            }
        }
        if (tempPath.empty()) {
            error = EEXIST;
            return false;
        }
    }
    if (::rename(tempPath.c_str(), target.c_str()) != 0) {
        error = errno;
        return false;
    }
    tempPath.clear();
    return true;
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

    const std::string folder = FolderOf(utf8Target);
    std::string tempPath;
    const int fd = CreateTemporary(folder, tempPath);
    if (fd < 0) return fail(SystemError("Cannot create a file in " + folder, errno));
    // A replaced file keeps its permissions.
    if (replacing && S_ISREG(existing.st_mode)) (void)::fchmod(fd, existing.st_mode & 07777);
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        if (!tempPath.empty()) ::unlink(tempPath.c_str());
        return fail(SystemError("Cannot write " + utf8Target, error));
    }
    auto discard = [&](const std::string& reason) {
        if (!tempPath.empty()) ::unlink(tempPath.c_str());
        if (file != nullptr) std::fclose(file);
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
    int error = 0;
    if (!Publish(::fileno(file), tempPath, utf8Target, error))
        return discard(SystemError(replacing ? "Cannot replace " + utf8Target : "Cannot write " + utf8Target, error));
    const int closeResult = std::fclose(file);
    file = nullptr;
    if (closeResult != 0) return fail(SystemError("Cannot write " + utf8Target, errno));
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}
