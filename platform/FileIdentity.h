// Which file a path names, as the file system tells files apart: two paths
// with one identity are one file (the same name, a hard link, a symbolic
// link to it).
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

}  // namespace platform
