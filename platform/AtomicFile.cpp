#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace platform {

namespace {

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

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Fail(const std::string& reason) {
    failure_ = reason;
    return false;
}

bool AtomicFile::Open(const std::string& utf8Target) {
    Discard();
    failure_.clear();
    target_ = utf8Target;
    struct stat existing {};
    replacing_ = ::stat(utf8Target.c_str(), &existing) == 0;
    if (replacing_ && S_ISDIR(existing.st_mode)) return Fail("A folder of that name exists: " + utf8Target);

    folder_ = FolderOf(utf8Target);
    const int fd = CreateTemporary(folder_, tempPath_);
    if (fd < 0) return Fail(SystemError("Cannot create a file in " + folder_, errno));
    // A replaced file keeps its permissions.
    if (replacing_ && S_ISREG(existing.st_mode)) (void)::fchmod(fd, existing.st_mode & 07777);
    file_ = ::fdopen(fd, "w+b");
    if (file_ == nullptr) {
        const int error = errno;
        ::close(fd);
        Discard();
        return Fail(SystemError("Cannot write " + utf8Target, error));
    }
    return true;
}

void AtomicFile::Discard() {
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

bool AtomicFile::Commit() {
    if (file_ == nullptr) return Fail("Cannot write " + target_ + ": the file is not open");
    auto discard = [&](const std::string& reason) {
        Discard();
        return Fail(reason);
    };
    // The data must be on disk before the name points at it: a crash after
    // the rename must not leave an empty or partial file.
    if (std::fflush(file_) != 0) return discard(SystemError("Cannot write " + target_, errno));
    if (::fsync(::fileno(file_)) != 0) return discard(SystemError("Cannot write " + target_, errno));
    int error = 0;
    if (!Publish(::fileno(file_), tempPath_, target_, error))
        return discard(SystemError(replacing_ ? "Cannot replace " + target_ : "Cannot write " + target_, error));
    const int closeResult = std::fclose(file_);
    file_ = nullptr;
    if (closeResult != 0) return Fail(SystemError("Cannot write " + target_, errno));
    const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace platform
