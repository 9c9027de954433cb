/*
 * Asks the file system about a path through stat or lstat. Identities are written only on success,
 * error only on failure.
 */
#include "platform/FileIdentity.h"

#include <sys/stat.h>

#include <cerrno>

namespace platform {

bool IdentityOf(const std::string& path, FileIdentity& identity) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    // Inode numbers are unique only within one device, so both are needed.
    identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return true;
}

bool IdentityOfRegularFile(const std::string& path, FileIdentity& identity) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return true;
}

PathPresence PresenceOf(const std::string& path, int& error) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return PathPresence::Present;
    error = errno;
    // A folder that may not be searched gives EACCES, hence Unknown: the entry may still exist.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return PathPresence::Missing;
    return PathPresence::Unknown;
}

}  // namespace platform
