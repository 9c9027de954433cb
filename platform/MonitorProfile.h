// The ICC profile of the monitor that shows the window.
//
// On X11 a colour manager publishes each monitor's profile on the root window:
// `_ICC_PROFILE` for the first monitor, `_ICC_PROFILE_n` for monitor n. The
// profile is read with a connection of our own (so any thread may ask) and
// cached; without a display, or without the atom, there is no profile and the
// caller uses sRGB.
//
// The identity is what the colour code compares to notice a monitor change:
// source name, byte count and a hash of the bytes, so it changes whenever the
// profile does. An empty identity means "no profile".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

struct MonitorProfile {
    std::wstring identity;
    std::vector<unsigned char> bytes;
};

// The cached profile; the first call reads it for the monitor that shows
// window (an SDL window, or null for the first monitor).
MonitorProfile GetMonitorProfile(void* window);

// Reads the profile again for the monitor that shows window now. Call it on
// the interface thread after the window moved to another monitor.
void RefreshMonitorProfile(void* window);

// Reads the profile of monitor monitorIndex from the display now, bypassing
// the cache and any override; empty without a display or a profile.
MonitorProfile ReadMonitorProfile(int monitorIndex);

// Tests (and tools) supply the monitor's profile: bytes under a source name
// of their choice; empty bytes stand for a monitor without a profile. The
// override wins over the display until it is cleared.
void OverrideMonitorProfile(const std::string& sourceName, std::vector<unsigned char> bytes);
void ClearMonitorProfileOverride();

// "_ICC_PROFILE" for monitor 0, "_ICC_PROFILE_n" for monitor n.
std::string MonitorProfileAtomName(int monitorIndex);
// "<source> <size> <hash>", or empty for no bytes.
std::wstring MonitorProfileIdentity(const std::string& sourceName, std::span<const unsigned char> bytes);

}  // namespace platform
