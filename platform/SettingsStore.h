// The settings store underneath the shell's registry functions: named text
// values grouped in folders. The default back end keeps one JSON object of
// string values per folder in $XDG_CONFIG_HOME/<folder>/settings.json
// (~/.config when unset). Tests replace the process-wide back end.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Windows-style error numbers reported for a folder that cannot be opened or
// created. Access problems (permissions, a read-only file system, a refused
// folder name) are reported as 5, access denied; a few other causes have
// their own numbers; anything else is 0x20000000 | errno (the bit Windows
// leaves for application-defined codes), so it can never collide.
constexpr int kSettingsAccessDenied = 5;
constexpr int kSettingsPathNotFound = 3;
constexpr int kSettingsNotEnoughMemory = 8;
constexpr int kSettingsTooManyOpenFiles = 4;
constexpr int kSettingsDiskFull = 112;
constexpr int kSettingsNameTooLong = 206;
constexpr int kSettingsAlreadyExists = 183;
constexpr int kSettingsIoError = 1117;
int SettingsErrorFromErrno(int error);

// A folder's values by name. A value that is there but is not text holds nullopt.
using SettingsValues = std::map<std::string, std::optional<std::string>>;
// Values to set, by name, in order.
using SettingsChanges = std::vector<std::pair<std::string, std::string>>;
// Looks at the current values and says what to change; may be called more
// than once per update (always with the latest values), so it must not keep
// side effects beyond its last call.
using SettingsDecision = std::function<SettingsChanges(const SettingsValues&)>;
// Where a back end reports what the caller should hear about (a corrupt file
// moved aside, ...).
using SettingsReport = std::function<void(const std::string&)>;

enum class SettingsOutcome {
    Done,           // values read, changes (if any) written
    FolderMissing,  // the folder does not exist (or cannot be opened) and create was false
    FolderFailed,   // the folder could not be opened or created; error holds the number
    WriteFailed,    // the changes could not be stored; nothing was changed
};

struct SettingsResult {
    SettingsOutcome outcome = SettingsOutcome::Done;
    int error = 0;
};

class SettingsBackend {
public:
    virtual ~SettingsBackend() = default;
    // Opens the folder (creating it when create is true), reads its values,
    // asks decide what to change and stores the changes in one step: other
    // writers, in this process or another, see either all or none of them,
    // and no change is lost to a concurrent update. Never throws.
    virtual SettingsResult Update(const std::string& folder, bool create, const SettingsDecision& decide,
                                  const SettingsReport& report) = 0;
};

// The back end the shell's settings functions use: the XDG one unless
// SetSettingsBackend replaced it.
SettingsBackend& CurrentSettingsBackend();
// Replaces the process-wide back end (null restores the XDG one) and returns
// the previous replacement, or null. The caller keeps ownership.
SettingsBackend* SetSettingsBackend(SettingsBackend* backend);

// The default back end. A folder name that is empty, ".", contains "/", ".."
// or a NUL is refused with kSettingsAccessDenied. Writes go to a temporary
// file renamed over settings.json; settings.lock (flock) serialises writers
// across processes. A file that does not hold a JSON object is moved aside to
// settings.json.corrupt-<time> and reported, never overwritten.
class XdgSettingsBackend final : public SettingsBackend {
public:
    SettingsResult Update(const std::string& folder, bool create, const SettingsDecision& decide,
                          const SettingsReport& report) override;
    // $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; "" when neither is known.
    static std::string ConfigRoot();
    static bool IsAcceptableFolderName(const std::string& folder);
};

// A back end in memory, for tests: values per folder, and failures that can
// be set per folder.
class MemorySettingsBackend final : public SettingsBackend {
public:
    SettingsResult Update(const std::string& folder, bool create, const SettingsDecision& decide,
                          const SettingsReport& report) override;

    bool HasFolder(const std::string& folder) const;
    SettingsValues Values(const std::string& folder) const;
    void SetValue(const std::string& folder, const std::string& name, std::optional<std::string> value);
    // Every later open of folder fails with error (0 clears).
    void FailFolder(const std::string& folder, int error);
    // Every later write to folder fails (false clears).
    void FailWrites(const std::string& folder, bool fail);

private:
    mutable std::mutex mutex_;
    std::map<std::string, SettingsValues> folders_;
    std::map<std::string, int> folderErrors_;
    std::map<std::string, bool> writeFailures_;
};

}  // namespace platform
