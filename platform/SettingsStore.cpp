// Settings folders as JSON files under the XDG configuration folder.
//
// Index
//   1. Error numbers
//   2. Folder paths and creation
//   3. Reading settings.json
//   4. Writing settings.json (temporary file + rename)
//   5. XdgSettingsBackend::Update (lock-free read, locked read-modify-write)
//   6. MemorySettingsBackend
//   7. The process-wide back end
#include "platform/SettingsStore.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// ---------------------------------------------------------------------------
// 1. Error numbers
// ---------------------------------------------------------------------------

int SettingsErrorFromErrno(int error) {
    // Several causes share one code: a missing parent, a file where a folder should be and a loop
    // of links all count as a path not found.
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return kSettingsAccessDenied;
        case ENOENT:
        case ENOTDIR:
        case ELOOP: return kSettingsPathNotFound;
        case ENOMEM: return kSettingsNotEnoughMemory;
        case EMFILE:
        case ENFILE: return kSettingsTooManyOpenFiles;
        case ENOSPC:
        case EDQUOT: return kSettingsDiskFull;
        case ENAMETOOLONG: return kSettingsNameTooLong;
        case EEXIST: return kSettingsAlreadyExists;
        case EIO: return kSettingsIoError;
        // An unlisted errno stays readable in the low bits, with bit 29 set: EINVAL (22, 0x16)
        // becomes 0x20000016.
        default: return 0x20000000 | error;
    }
}

namespace {

constexpr int kFunctionFailed = 1627;  // an unexpected exception inside the store
// 16 * 1,048,576 = 16,777,216 bytes. A larger file is treated as corrupt, so it is moved aside and
// not reported as a read failure.
constexpr off_t kLargestSettingsFile = 16 << 20;
const char kFileName[] = "settings.json";
const char kLockName[] = "settings.lock";

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Gives up ownership: the destructor then closes nothing. ReplaceFile needs this to close the
    // file itself and see the result.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// ---------------------------------------------------------------------------
// 2. Folder paths and creation
// ---------------------------------------------------------------------------

// A folder the store can use: a directory it may list, read and write.
bool IsUsableFolder(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // AT_EACCESS tests the effective user and group, the ones that count when files are opened
    // later; plain access would test the real ones.
    return faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) == 0;
}

// mkdir -p with private permissions; returns 0 or an errno value.
int MakeFolders(const std::string& path) {
    // Stops at each slash and at the end. For "/a/b", pos 2 makes "/a" and pos 4 makes "/a/b";
    // starting at 1 skips the root's own slash.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) == 0) continue;
        const int error = errno;
        // EEXIST is normal for the upper folders, but the name may also belong to a file, so the
        // type is checked below.
        if (error != EEXIST) return error;
        struct stat st {};
        if (stat(part.c_str(), &st) != 0) return errno;
        // A file in the place of the last folder gives EEXIST; in the place of a parent it gives
        // ENOTDIR, which the caller sees as a path not found.
        if (!S_ISDIR(st.st_mode)) return pos == path.size() ? EEXIST : ENOTDIR;
    }
    return 0;
}

// Opens (or creates) the folder. Outcome Done means it is usable.
SettingsResult OpenFolder(const std::string& path, bool create) {
    if (IsUsableFolder(path)) return {};
    if (!create) return {SettingsOutcome::FolderMissing, 0};
    if (const int error = MakeFolders(path); error != 0) {
        return {SettingsOutcome::FolderFailed, SettingsErrorFromErrno(error)};
    }
    // The folder is there now, but it may belong to a folder we may not use.
    if (!IsUsableFolder(path)) return {SettingsOutcome::FolderFailed, kSettingsAccessDenied};
    return {};
}

// ---------------------------------------------------------------------------
// 3. Reading settings.json
// ---------------------------------------------------------------------------

enum class FileState { Missing, Ok, Corrupt, Failed };

// The defaults describe a missing file: no error and an empty object, so callers treat it like a
// file without values.
struct FileContents {
    FileState state = FileState::Missing;
    int error = 0;               // errno, for Failed
    std::string why;             // for Corrupt
    nlohmann::json object = nlohmann::json::object();
};

// Sorts the result by what the caller may do next: Missing and Ok can be used at once, Corrupt may
// be moved aside and replaced, and Failed must leave the file alone because its contents are
// unknown.
FileContents ReadSettingsFile(const std::string& path) {
    FileContents result;
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno != ENOENT) {
            result.state = FileState::Failed;
            result.error = errno;
        }
        return result;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return {FileState::Failed, errno, {}, {}};
    // EISDIR stands for anything that is not a regular file; SettingsErrorFromErrno turns it into
    // kSettingsAccessDenied.
    if (!S_ISREG(st.st_mode)) return {FileState::Failed, EISDIR, {}, {}};
    if (st.st_size > kLargestSettingsFile) return {FileState::Corrupt, 0, "it is too large", {}};

    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return {FileState::Failed, errno, {}, {}};
        }
        text.append(buffer, static_cast<size_t>(n));
        // Checked again while reading, because the file may grow after fstat; text passes the
        // limit by one buffer at most.
        if (text.size() > static_cast<size_t>(kLargestSettingsFile)) {
            return {FileState::Corrupt, 0, "it is too large", {}};
        }
    }
    result.state = FileState::Ok;
    // An empty file holds nothing that could be lost: read it as no values.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return result;
    // The false turns exceptions off: a syntax error comes back as a discarded value, tested on
    // the next line.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return {FileState::Corrupt, 0, "it is not valid JSON", {}};
    if (!parsed.is_object()) return {FileState::Corrupt, 0, "it does not hold a JSON object", {}};
    result.object = std::move(parsed);
    return result;
}

// A number, list or other non-string value becomes nullopt, so a decision can see that the name
// exists without getting a text for it. The JSON object keeps the real value, and UpdateFolder
// writes it back untouched unless that name is changed.
SettingsValues ToValues(const nlohmann::json& object) {
    SettingsValues values;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().is_string()) {
            values.emplace(it.key(), it.value().get<std::string>());
        } else {
            values.emplace(it.key(), std::nullopt);
        }
    }
    return values;
}

// Renames a corrupt file to <file>.corrupt-<local time>[-n]; returns the new
// path, or "" with errno set.
std::string MoveAside(const std::string& file) {
    // Stays in the name when the local time cannot be worked out.
    char stamp[32] = "unknown-time";
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = file + ".corrupt-" + stamp;
    // Tries the plain name, then -1 up to -999, for files moved aside within the same second.
    // After 1000 taken names it gives up with EEXIST.
    for (int n = 0; n < 1000; ++n) {
        const std::string target = n == 0 ? base : base + "-" + std::to_string(n);
        struct stat st {};
        // rename would silently replace an earlier corrupt copy, so a taken name is skipped. lstat
        // also counts a symbolic link whose target is gone.
        if (lstat(target.c_str(), &st) == 0) continue;
        if (rename(file.c_str(), target.c_str()) == 0) return target;
        return {};
    }
    errno = EEXIST;
    return {};
}

// ---------------------------------------------------------------------------
// 4. Writing settings.json (temporary file + rename)
// ---------------------------------------------------------------------------

int WriteAll(int fd, const std::string& text) {
    // write may take only part of the text, so each round continues from the bytes already
    // written.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Writes text to a temporary file beside target and renames it over target,
// so a reader sees the old file or the new one, never a part. Returns 0 or errno.
int ReplaceFile(const std::string& folder, const std::string& target, const std::string& text) {
    // mkostemp writes the chosen name over the X's, so temp holds the real path afterwards. The
    // file sits in the target's folder because rename cannot cross file systems.
    std::string temp = target + ".tmp-XXXXXX";
    FileDescriptor fd(mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return errno;
    int error = WriteAll(fd.get(), text);
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    if (error == 0 && fsync(fd.get()) != 0) error = errno;
    // close can report a late write error, so its result counts, but an earlier error is kept
    // because it is the cause.
    if (close(fd.release()) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) error = errno;
    // The rename has not happened on this path, so target still holds its old contents and only
    // the temporary file has to go.
    if (error != 0) {
        unlink(temp.c_str());
        return error;
    }
    // Make the rename itself durable; a failure here no longer loses anything.
    FileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) fsync(dir.get());
    return 0;
}

// ---------------------------------------------------------------------------
// 5. XdgSettingsBackend::Update
// ---------------------------------------------------------------------------

SettingsResult UpdateFolder(const std::string& folderName, bool create, const SettingsDecision& decide,
                            const SettingsReport& report) {
    // Checked before the name is joined to the root, so that a name cannot lead out of the
    // configuration folder.
    if (!XdgSettingsBackend::IsAcceptableFolderName(folderName)) {
        return {SettingsOutcome::FolderFailed, kSettingsAccessDenied};
    }
    const std::string root = XdgSettingsBackend::ConfigRoot();
    if (root.empty()) return {SettingsOutcome::FolderFailed, kSettingsPathNotFound};
    const std::string folder = root + "/" + folderName;
    if (const SettingsResult opened = OpenFolder(folder, create); opened.outcome != SettingsOutcome::Done) {
        return opened;
    }
    const std::string file = folder + "/" + kFileName;

    // Files are only ever replaced by rename, so a read without the lock sees
    // a whole file. Most calls change nothing and end here.
    {
        // What decide returns here only tells whether there is work to do; the changes themselves
        // are dropped. It is called again under the lock and may then see other values, so it must
        // cope with running twice.
        const FileContents current = ReadSettingsFile(file);
        if (current.state == FileState::Failed) {
            return {SettingsOutcome::FolderFailed, SettingsErrorFromErrno(current.error)};
        }
        // A corrupt file skips the decision and goes on to the lock, since moving it aside is a
        // change in itself.
        if (current.state != FileState::Corrupt && decide(ToValues(current.object)).empty()) return {};
    }

    // Changes (and moving a corrupt file aside) happen under the lock, on a
    // fresh read, so a concurrent writer's values are never lost.
    FileDescriptor lock(open((folder + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // The lock has a file of its own because settings.json is replaced by rename: a lock on it
    // would stay with the old file while the next writer locked the new one.
    if (lock.get() < 0) return {SettingsOutcome::FolderFailed, SettingsErrorFromErrno(errno)};
    // Waits until the other holder is done. The lock is released when the descriptor closes, on
    // return or on an exception. decide and report run while it is held, so a change to the same
    // folder made from inside them would wait forever.
    while (flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return {SettingsOutcome::FolderFailed, SettingsErrorFromErrno(errno)};
    }

    FileContents current = ReadSettingsFile(file);
    if (current.state == FileState::Failed) {
        return {SettingsOutcome::FolderFailed, SettingsErrorFromErrno(current.error)};
    }
    // Judged on the second read: another process may have moved the corrupt file aside while this
    // one waited, and then nothing is moved or reported here.
    if (current.state == FileState::Corrupt) {
        const std::string aside = MoveAside(file);
        if (aside.empty()) return {SettingsOutcome::FolderFailed, SettingsErrorFromErrno(errno)};
        // Reported before anything is written, so the move is made known even if the write fails
        // or decide wants no changes.
        if (report) report("Settings file " + file + " could not be read (" + current.why + "); it was moved to " + aside);
        current.object = nlohmann::json::object();
    }
    const SettingsChanges changes = decide(ToValues(current.object));
    if (changes.empty()) return {};
    // Names that are not in changes keep what the fresh read found, including values that are not
    // strings.
    for (const auto& [name, value] : changes) current.object[name] = value;
    // Names and values from the shell are valid UTF-8 already; replacing
    // anything else keeps the file readable.
    const std::string text = current.object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // WriteFailed is used for this step alone; failures before it come back as FolderFailed.
    if (const int error = ReplaceFile(folder, file, text); error != 0) {
        return {SettingsOutcome::WriteFailed, SettingsErrorFromErrno(error)};
    }
    return {};
}

}  // namespace

std::string XdgSettingsBackend::ConfigRoot() {
    // Relative values are ignored, as the XDG base directory rules ask.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME is the configuration folder itself and is used as it stands, while a home
    // folder gets "/.config" added: HOME=/home/user gives /home/user/.config.
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config";
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // The call can succeed without finding an entry, hence the test of found. The strings lie in
    // buffer, so the path is copied into a new string before returning.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::string(found->pw_dir) + "/.config";
    }
    return {};
}

// The name must be a single path component. ".." is refused anywhere, so "a..b" is turned down
// too, and a null character would cut the path short where it is passed as a C string.
bool XdgSettingsBackend::IsAcceptableFolderName(const std::string& folder) {
    return !folder.empty() && folder != "." && folder.find('/') == std::string::npos &&
           folder.find("..") == std::string::npos && folder.find('\0') == std::string::npos;
}

// Turns exceptions, including those thrown by decide or report, into results. Descriptors, and the
// lock with them, are released as the exception passes through UpdateFolder.
SettingsResult XdgSettingsBackend::Update(const std::string& folder, bool create, const SettingsDecision& decide,
                                          const SettingsReport& report) {
    try {
        return UpdateFolder(folder, create, decide, report);
    } catch (const std::bad_alloc&) {
        return {SettingsOutcome::FolderFailed, kSettingsNotEnoughMemory};
    } catch (...) {
        return {SettingsOutcome::FolderFailed, kFunctionFailed};
    }
}

// ---------------------------------------------------------------------------
// 6. MemorySettingsBackend
// ---------------------------------------------------------------------------

SettingsResult MemorySettingsBackend::Update(const std::string& folder, bool create, const SettingsDecision& decide,
                                             const SettingsReport&) {
    // Follows the order of the file store: folder errors first, then a missing folder, the
    // decision and last the write. decide runs once here, with mutex_ held, so it must not call
    // back into this object.
    try {
        std::lock_guard<std::mutex> guard(mutex_);
        // A stored 0 counts as no error, so FailFolder with 0 lifts an earlier failure. The test
        // comes first, so a failing folder fails even when it does not exist.
        if (auto it = folderErrors_.find(folder); it != folderErrors_.end() && it->second != 0) {
            return {SettingsOutcome::FolderFailed, it->second};
        }
        auto found = folders_.find(folder);
        if (found == folders_.end()) {
            if (!create) return {SettingsOutcome::FolderMissing, 0};
            // The folder stays even if decide then asks for nothing, just as the file store
            // creates its folder before deciding.
            found = folders_.emplace(folder, SettingsValues{}).first;
        }
        const SettingsChanges changes = decide(found->second);
        if (changes.empty()) return {};
        // Reached only when there are changes, so a folder with failing writes can still be read.
        // The values stay as they were.
        if (writeFailures_[folder]) return {SettingsOutcome::WriteFailed, kSettingsAccessDenied};
        for (const auto& [name, value] : changes) found->second[name] = value;
        return {};
    } catch (...) {
        // Any exception, also one from decide, is reported as lack of memory; the file store tells
        // the two apart.
        return {SettingsOutcome::FolderFailed, kSettingsNotEnoughMemory};
    }
}

bool MemorySettingsBackend::HasFolder(const std::string& folder) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return folders_.count(folder) != 0;
}

// Returns a copy, which stays valid after the lock is released. An unknown folder and one without
// values look the same here; HasFolder tells them apart.
SettingsValues MemorySettingsBackend::Values(const std::string& folder) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = folders_.find(folder);
    return it == folders_.end() ? SettingsValues{} : it->second;
}

void MemorySettingsBackend::SetValue(const std::string& folder, const std::string& name,
                                     std::optional<std::string> value) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Creates the folder when it is new. A nullopt gives the name no text, as ToValues does for a
    // value that is not a string.
    folders_[folder][name] = std::move(value);
}

void MemorySettingsBackend::FailFolder(const std::string& folder, int error) {
    std::lock_guard<std::mutex> guard(mutex_);
    folderErrors_[folder] = error;
}

void MemorySettingsBackend::FailWrites(const std::string& folder, bool fail) {
    std::lock_guard<std::mutex> guard(mutex_);
    writeFailures_[folder] = fail;
}

// ---------------------------------------------------------------------------
// 7. The process-wide back end
// ---------------------------------------------------------------------------

namespace {
// Null means that the file store is in use.
std::atomic<SettingsBackend*> replacementBackend{nullptr};
}

// The file store is made on the first call, even when a replacement is set. A replacement is
// returned by reference and not owned, so it must outlive whoever still uses that reference.
SettingsBackend& CurrentSettingsBackend() {
    static XdgSettingsBackend xdgBackend;
    SettingsBackend* replacement = replacementBackend.load(std::memory_order_acquire);
    return replacement != nullptr ? *replacement : xdgBackend;
}

// Returns the replacement set before, or null if there was none; passing that back restores the
// earlier state.
SettingsBackend* SetSettingsBackend(SettingsBackend* backend) {
    return replacementBackend.exchange(backend, std::memory_order_acq_rel);
}

}  // namespace platform
