/*
 * Opens a path, asks the descriptor itself what it refers to, and keeps it only for a regular
 * file. Checking the open descriptor instead of the path means the file cannot be swapped between
 * check and use. Read and TakeStream work on that descriptor, which belongs to the object until
 * TakeStream passes it on.
 */
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

FileKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Folder;
    if (S_ISFIFO(mode)) return FileKind::Pipe;
    if (S_ISSOCK(mode)) return FileKind::Socket;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::Device;
    return FileKind::Other;
}

}  // namespace

RegularFile::~RegularFile() { Close(); }

void RegularFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RegularFile::Open(const std::string& utf8Path) {
    Close();
    error_ = 0;
    kind_ = FileKind::Other;
    // Non-blocking, so that a pipe or device named like a file cannot stall
    // the open; anything but a regular file is refused right after.
    const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // A failed fstat leaves info zeroed, which KindOf reports as Other.
        kind_ = KindOf(info.st_mode);
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Non-blocking mode was wanted for the open alone; reads use the ordinary mode again.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    kind_ = FileKind::Regular;
    size_ = static_cast<uint64_t>(info.st_size);
    identity_ = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return true;
}

long RegularFile::Read(void* buffer, std::size_t count) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, count);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) {
            error_ = errno;
            return -1;
        }
    }
}

std::FILE* RegularFile::TakeStream() {
    if (fd_ < 0) return nullptr;
    std::FILE* file = ::fdopen(fd_, "rb");
    if (file == nullptr) {
        error_ = errno;
        Close();
        return nullptr;
    }
    // The stream owns the descriptor now; keeping it here would make the destructor close it a
    // second time.
    fd_ = -1;
    return file;
}

}  // namespace platform
