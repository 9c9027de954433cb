/*
 * Derives the name and path for a retouched copy and tells whether two paths mean one file. Wide
 * strings are turned into file system paths by PathOf and back by PathToWide.
 */
#include "imageio/SavePaths.h"

#include <filesystem>
#include <system_error>

#include "base/Text.h"

namespace fs = std::filesystem;

namespace {

fs::path PathOf(const std::wstring& path) { return fs::path(WideToPath(path)); }

// Built from the path's bytes, so a name that is not UTF-8 keeps them.
fs::path RetouchedName(const fs::path& source) {
    return source.stem().string() + "_retouched" + source.extension().string();
}

}  // namespace

std::wstring RetouchedFileName(const std::wstring& photograph) {
    return PathToWide(RetouchedName(PathOf(photograph)).string());
}

std::wstring RetouchedPathFor(const std::wstring& photograph) {
    const fs::path source = PathOf(photograph);
    return PathToWide((source.parent_path() / RetouchedName(source)).string());
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    // With the error code, a missing file does not throw; the comparison then falls back to text,
    // where "/a/b/../c.png" equals "/a/c.png" but links are not followed.
    if (fs::equivalent(PathOf(a), PathOf(b), ec) && !ec) return true;
    const fs::path pa = fs::absolute(PathOf(a), ec).lexically_normal();
    const fs::path pb = fs::absolute(PathOf(b), ec).lexically_normal();
    return pa == pb;
}
