// What the system says about memory: how much it can still give, how much
// the machine has, and the room left under this process's control groups.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The system's available memory (MemAvailable); UINT64_MAX when unknown.
uint64_t SystemAvailableMemory();

// The machine's memory (MemTotal); UINT64_MAX when unknown.
uint64_t PhysicalMemory();

// The tightest room under this process's control-group memory limits;
// UINT64_MAX without a limit.
uint64_t ControlGroupRoom();

// The tightest room under the memory limits of the groups groupList names
// (the form of /proc/self/cgroup) and their ancestors, with the hierarchies
// mounted at mountRoot (version 1 under "memory/"): each limit less the
// group's usage, its inactive file pages not counted. UINT64_MAX without a limit.
uint64_t ControlGroupRoom(const std::string& groupList, const std::string& mountRoot);

}  // namespace platform
