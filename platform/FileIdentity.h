// Which file a path names, as the file system tells files apart: two paths
// with one identity are one file (the same name, a hard link, a symbolic
// link to it). And whether a path names anything at all.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace platform {

// (device, inode)
using FileIdentity = std::pair<uint64_t, uint64_t>;

// False when the path names nothing (or cannot be looked at); symbolic
// links are followed.
bool IdentityOf(const std::string& path, FileIdentity& identity);

// As IdentityOf, and false too when the path names no regular file.
bool IdentityOfRegularFile(const std::string& path, FileIdentity& identity);

// Whether a path names an entry of any kind (a dangling symbolic link
// counts). Missing only for "not found" and its family (a file as folder,
// a name too long); any other failure is Unknown, with its error number in
// error.
enum class PathPresence { Missing, Present, Unknown };
PathPresence PresenceOf(const std::string& path, int& error);

}  // namespace platform
