/*
 * Reads a monitor's ICC profile from a property of the X root window and keeps one copy for later
 * callers. GetMonitorProfile answers from the override first, then from the cache, and reads from
 * the X server only when both are unset. RefreshMonitorProfile always reads again and replaces the
 * cache, while an override stays in force until it is cleared. Each profile carries an identity
 * text built from its source name, size and hash.
 */
#include "platform/MonitorProfile.h"

#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <mutex>
#include <optional>

namespace platform {
namespace {

// Profiles larger than this are not monitor profiles; reading stops there.
constexpr long kMaxProfileBytes = 16L * 1024 * 1024;

std::mutex profileMutex;
// Unset means never read; a read that found no profile is stored as an empty one, so it is not
// repeated on every call.
std::optional<MonitorProfile> cachedProfile;    // guarded by profileMutex
std::optional<MonitorProfile> overrideProfile;  // guarded by profileMutex

uint64_t Fnv1a64(std::span<const unsigned char> bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Falls back to monitor 0 without a window, without SDL video or when SDL reports an error.
int MonitorIndexOf(void* window) {
    if (window == nullptr || SDL_WasInit(SDL_INIT_VIDEO) == 0) return 0;
    const int index = SDL_GetWindowDisplayIndex(static_cast<SDL_Window*>(window));
    return index < 0 ? 0 : index;
}

}  // namespace

// Reads the root-window atom with a connection of our own: an Xlib
// connection must not be shared between threads, and this one lives only
// for the read.
MonitorProfile ReadMonitorProfile(int monitorIndex) {
    MonitorProfile profile;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return profile;
    const std::string atomName = MonitorProfileAtomName(monitorIndex);
    // True asks only for an atom that already exists, so None means no client has ever named such
    // a property.
    const Atom atom = XInternAtom(display, atomName.c_str(), True);
    if (atom != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long bytesAfter = 0;
        unsigned char* data = nullptr;
        // The length is counted in 32-bit units, hence the division by 4: 16 MiB is 4194304 units.
        const int status = XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, kMaxProfileBytes / 4,
                                              False, AnyPropertyType, &type, &format, &count, &bytesAfter, &data);
        // Format 8 makes count a number of bytes. A property longer than the limit leaves
        // bytesAfter above 0 and is dropped whole, since a truncated profile would be useless.
        if (status == Success && data != nullptr && format == 8 && bytesAfter == 0 && count > 0) {
            profile.bytes.assign(data, data + count);
            profile.identity = MonitorProfileIdentity(atomName, profile.bytes);
        }
        if (data != nullptr) XFree(data);
    }
    XCloseDisplay(display);
    return profile;
}

std::string MonitorProfileAtomName(int monitorIndex) {
    if (monitorIndex <= 0) return "_ICC_PROFILE";
    return "_ICC_PROFILE_" + std::to_string(monitorIndex);
}

std::wstring MonitorProfileIdentity(const std::string& sourceName, std::span<const unsigned char> bytes) {
    if (bytes.empty()) return {};
    // Sixteen hex digits and the terminator.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a64(bytes)));
    const std::string text = sourceName + " " + std::to_string(bytes.size()) + " " + hash;
    // The source names are ASCII (atom names, test names), so widening is exact.
    return std::wstring(text.begin(), text.end());
}

MonitorProfile GetMonitorProfile(void* window) {
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        if (overrideProfile) return *overrideProfile;
        if (cachedProfile) return *cachedProfile;
    }
    // Called with the mutex released, because it takes the same non-recursive mutex itself and the
    // X server may be slow to answer. An override can be set meanwhile, so it is looked at again
    // afterwards.
    RefreshMonitorProfile(window);
    std::lock_guard<std::mutex> lock(profileMutex);
    if (overrideProfile) return *overrideProfile;
    return cachedProfile ? *cachedProfile : MonitorProfile{};
}

void RefreshMonitorProfile(void* window) {
    MonitorProfile profile = ReadMonitorProfile(MonitorIndexOf(window));
    std::lock_guard<std::mutex> lock(profileMutex);
    cachedProfile = std::move(profile);
}

void OverrideMonitorProfile(const std::string& sourceName, std::vector<unsigned char> bytes) {
    MonitorProfile profile;
    // The identity is computed before the move below empties bytes.
    profile.identity = MonitorProfileIdentity(sourceName, bytes);
    profile.bytes = std::move(bytes);
    std::lock_guard<std::mutex> lock(profileMutex);
    overrideProfile = std::move(profile);
}

void ClearMonitorProfileOverride() {
    std::lock_guard<std::mutex> lock(profileMutex);
    overrideProfile.reset();
}

}  // namespace platform
