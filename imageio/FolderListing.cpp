/*
 * Lists the matching files of a folder in a steady order and steps from one of them to another.
 * GetNeighbourFile takes the path apart, has the folder listed and its own file located, moves the
 * position by the step and puts the folder part back in front. Nothing is kept between calls: each
 * one reads the folder again, so positions follow files that come and go.
 */
#include "imageio/FolderListing.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/Text.h"

namespace fs = std::filesystem;

namespace {

// Works without the locale, so the order is the same on every machine; accented letters keep their
// case.
wchar_t LowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Case-blind order of the letters A to Z; equal names in that sense keep an
// exact order, so a listing never depends on what the folder returned first.
bool NameBefore(const std::wstring& a, const std::wstring& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const wchar_t ca = LowerAscii(a[i]);
        const wchar_t cb = LowerAscii(b[i]);
        if (ca != cb) return ca < cb;
    }
    // One name begins with the other here: "img" comes before "img1".
    if (a.size() != b.size()) return a.size() < b.size();
    // "A.jpg" comes before "a.jpg". Identical names give false, as std::sort requires.
    return a < b;
}

// An extension is a plain ending, so the dot counts only if the list has it: "jpg" also matches
// "xjpg". An empty list matches nothing.
bool MatchesAny(const std::wstring& name, const std::vector<std::wstring>& extensions) {
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](const std::wstring& e) { return EndsWithNoCase(name, e); });
}

std::wstring WithSeparator(const std::wstring& folder, wchar_t separator) {
    if (folder.empty() || folder.back() == separator) return folder;
    return folder + separator;
}

}  // namespace

bool EndsWithNoCase(std::wstring text, std::wstring suffix) {
    // Keeps the subtraction below from wrapping when the suffix is the longer one.
    if (text.size() < suffix.size()) return false;
    for (wchar_t& c : text) c = LowerAscii(c);
    for (wchar_t& c : suffix) c = LowerAscii(c);
    return text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& name, wchar_t& separator) {
    separator = path.find(L'/') != std::wstring::npos ? L'/' : L'\\';
    const std::size_t last = path.rfind(separator);
    if (last != std::wstring::npos) {
        folder = path.substr(0, last);
        name = path.substr(last + 1);
        return;
    }
    // "C:a.jpg" gives the folder "C:" and the name "a.jpg".
    const std::size_t colon = path.find(L':');
    if (colon != std::wstring::npos) {
        folder = path.substr(0, colon + 1);
        name = path.substr(colon + 1);
        return;
    }
    name = path;
}

std::vector<std::wstring> ListFolder(const std::wstring& dir, const std::vector<std::wstring>& extensions) {
    std::vector<std::wstring> files;
    const fs::path folder = dir.empty() ? fs::path(".") : fs::path(WideToPath(dir));
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A read error midway ends the loop without throwing; the names found so far are still
        // sorted and returned.
        if (ec) break;
        const std::string raw = it->path().filename().string();
        // Hidden files are not the user's photographs (a cut-short save).
        if (raw.empty() || raw[0] == '.') continue;
        // The name keeps its bytes, also an old camera card's Latin-1 ones.
        const std::wstring name = PathToWide(raw);
        if (!MatchesAny(name, extensions)) continue;
        // A dangling link or an entry whose type cannot be read drops out alone, and the listing
        // goes on.
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;  // follows links; folders never count
        files.push_back(name);
    }
    std::sort(files.begin(), files.end(), NameBefore);
    return files;
}

// Appends to files without clearing it, and index counts from the start of that vector, so callers
// pass it empty with index at a value that means "not found".
void ListFolderImages(const std::wstring& folder, const std::wstring& name, wchar_t separator,
                      std::vector<std::wstring>& files, int64_t& index, const std::vector<std::wstring>& extensions) {
    for (const std::wstring& entry : ListFolder(WithSeparator(folder, separator), extensions)) {
        if (!MatchesAny(entry, extensions)) continue;
        files.push_back(entry);
        if (entry == name) index = static_cast<int64_t>(files.size()) - 1;
    }
}

std::wstring GetNeighbourFile(const std::wstring& path, const std::vector<std::wstring>& extensions, int32_t step,
                              bool wrap) {
    std::wstring folder, name;
    wchar_t separator = L'\\';
    SplitPath(path, folder, name, separator);
    // A file at the root keeps the root as its folder ("/a.jpg"), never the
    // current folder.
    if (folder.empty() && !path.empty() && path[0] == separator) folder.assign(1, separator);
    // An empty folder stays empty, so a bare name gets a bare name back.
    const std::wstring prefix = WithSeparator(folder, separator);
    std::vector<std::wstring> files;
    int64_t index = -1;
    ListFolderImages(folder, name, separator, files, index, extensions);
    const auto count = static_cast<int64_t>(files.size());
    if (count == 0) return {};
    int64_t k = index == -1 ? step : index + step;
    if (wrap) {
        // The remainder keeps the sign of k: with 5 files, one step back from the first gives -1,
        // which becomes 4, the last file.
        k %= count;
        if (k < 0) k += count;
    } else if (k < 0) {
        return {};
    } else if (k >= count) {
        k = 0;
    }
    return prefix + files[static_cast<std::size_t>(k)];
}
