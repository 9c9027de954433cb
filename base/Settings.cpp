// The registry functions of the program over the platform settings store.
//
// Values travel the way they would through the wide registry calls: names
// and texts are converted to wide and back before they are stored, so a text
// is kept only up to its first NUL and invalid UTF-8 is replaced. Readers
// offer a buffer of 255 UTF-16 units (127 for the narrow-folder reader); a
// longer value, one that is not text, or a missing one is replaced with the
// default.
#include "base/Settings.h"

#include <climits>
#include <iostream>

#include "base/Text.h"
#include "platform/SettingsStore.h"

MessageSink messageSink = DefaultMessageSink;

void DefaultMessageSink(std::string text) {
    std::cerr << text << std::endl;
}

namespace {

constexpr size_t kWideReaderUnits = 255;    // 512 bytes offered, NUL included
constexpr size_t kNarrowReaderUnits = 127;  // 256 bytes offered, NUL included

// What a text becomes after a trip through UTF-16.
std::string AsStored(const std::string& text) {
    return WideToUtf8(Utf8ToWide(text));
}

// The length of a stored text in UTF-16 units: characters beyond U+FFFF take two.
size_t Utf16Units(const std::string& text) {
    size_t units = 0;
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte
        units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

void Report(const std::string& text) {
    try {
        if (messageSink != nullptr) messageSink(text);
    } catch (...) {
        // A sink that throws must not take the caller with it.
    }
}

void ReportFolderFailure(int error) {
    Report("Failed to create folder in registry, error " + std::to_string(error));
}

std::string ReadString(const std::string& folder, const std::string& name, const std::string& defaultValue,
                       bool create, size_t maxUnits) {
    try {
        const std::string key = AsStored(name);
        const std::string storedDefault = AsStored(defaultValue);
        std::string result = defaultValue;
        const platform::SettingsResult outcome = platform::CurrentSettingsBackend().Update(
            folder, create,
            [&](const platform::SettingsValues& values) -> platform::SettingsChanges {
                const auto it = values.find(key);
                if (it != values.end() && it->second.has_value() && Utf16Units(*it->second) <= maxUnits) {
                    result = AsStored(*it->second);
                    return {};
                }
                result = defaultValue;
                return {{key, storedDefault}};
            },
            Report);
        switch (outcome.outcome) {
            case platform::SettingsOutcome::Done: return result;
            case platform::SettingsOutcome::FolderFailed: ReportFolderFailure(outcome.error); return defaultValue;
            // Writing the default back is best effort, as the registry does it.
            case platform::SettingsOutcome::WriteFailed:
            case platform::SettingsOutcome::FolderMissing: return defaultValue;
        }
        return defaultValue;
    } catch (...) {
        return defaultValue;
    }
}

// Leading blanks, an optional sign, decimal digits; anything after them is
// ignored. Returns false when there are no digits. A number outside the int
// range gives the nearest int.
bool ParseLeadingInt(const std::string& text, int& value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    long long magnitude = 0;
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit) magnitude = limit;  // saturate, keep consuming digits
    }
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

int ReadInt(const std::string& folder, const std::string& name, int defaultValue, bool create, size_t maxUnits) {
    const std::string text = ReadString(folder, name, std::to_string(defaultValue), create, maxUnits);
    if (text.empty()) return defaultValue;
    int value = defaultValue;
    // A value that does not start with a number reads as the default; it is left in place.
    return ParseLeadingInt(text, value) ? value : defaultValue;
}

void WriteString(const std::string& folder, const std::string& name, const std::string& value) {
    try {
        const std::string key = AsStored(name);
        const std::string stored = AsStored(value);
        const platform::SettingsResult outcome = platform::CurrentSettingsBackend().Update(
            folder, true,
            [&](const platform::SettingsValues& values) -> platform::SettingsChanges {
                const auto it = values.find(key);
                if (it != values.end() && it->second == stored) return {};
                return {{key, stored}};
            },
            Report);
        if (outcome.outcome == platform::SettingsOutcome::FolderFailed) {
            ReportFolderFailure(outcome.error);
        } else if (outcome.outcome == platform::SettingsOutcome::WriteFailed) {
            Report("Failed to save credentials to registry");
        }
    } catch (...) {
        Report("Failed to save credentials to registry");
    }
}

// The folder name as a wide registry call sees it, and as a narrow one does
// (UTF-8 is the narrow code page here; both stop at the first NUL).
std::string WideFolder(const std::wstring& folder) {
    return WideToUtf8(folder);
}

std::string NarrowFolder(const std::string& folder) {
    return std::string(folder.c_str());
}

}  // namespace

std::string ReadRegistryString(const std::wstring& folder, const std::string& name, const std::string& defaultValue,
                               bool create) {
    try {
        return ReadString(WideFolder(folder), name, defaultValue, create, kWideReaderUnits);
    } catch (...) {
        return defaultValue;
    }
}

int ReadRegistryInt(const std::wstring& folder, const std::string& name, int defaultValue, bool create) {
    try {
        return ReadInt(WideFolder(folder), name, defaultValue, create, kWideReaderUnits);
    } catch (...) {
        return defaultValue;
    }
}

int ReadRegistryIntClamped(const std::wstring& folder, const std::string& name, int defaultValue, int minValue,
                           int maxValue) {
    int v = ReadRegistryInt(folder, name, defaultValue, true);
    if (v < minValue) v = minValue;
    if (v > maxValue) v = maxValue;
    return v;
}

int ReadRegistryIntRepaired(const std::wstring& folder, const std::string& name, int defaultValue) {
    try {
        const std::string text = ReadString(WideFolder(folder), name, std::to_string(defaultValue), true,
                                            kWideReaderUnits);
        int value = defaultValue;
        if (ParseLeadingInt(text, value)) return value;
        WriteString(WideFolder(folder), name, std::to_string(defaultValue));
        return defaultValue;
    } catch (...) {
        return defaultValue;
    }
}

void WriteRegistryString(const std::wstring& folder, const std::string& name, const std::string& value) {
    try {
        WriteString(WideFolder(folder), name, value);
    } catch (...) {
        Report("Failed to save credentials to registry");
    }
}

std::string ReadRegistryStringA(const std::string& folder, const std::string& name, const std::string& defaultValue,
                                bool create) {
    try {
        return ReadString(NarrowFolder(folder), name, defaultValue, create, kNarrowReaderUnits);
    } catch (...) {
        return defaultValue;
    }
}

int ReadRegistryIntA(const std::string& folder, const std::string& name, int defaultValue, bool create) {
    try {
        return ReadInt(NarrowFolder(folder), name, defaultValue, create, kNarrowReaderUnits);
    } catch (...) {
        return defaultValue;
    }
}

void WriteRegistryStringA(const std::string& folder, const std::string& name, const std::string& value) {
    try {
        WriteString(NarrowFolder(folder), name, value);
    } catch (...) {
        Report("Failed to save credentials to registry");
    }
}
