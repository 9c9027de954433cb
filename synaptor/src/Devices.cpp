/*
 * Asks the system's OpenCL runtime for device names, resolving three entry points by name instead
 * of linking against it. Each query runs twice, first for a count or size, then to fill a buffer
 * of that size. A missing library or symbol, or a failed platform query, gives an empty list; a
 * failure further down skips just that platform or device. The first DeviceNames call does the
 * work, and later calls return the same vector.
 */
#include "Devices.h"

#include <dlfcn.h>

#include <cstdint>
#include <mutex>

namespace synaptor {

namespace {

// The few OpenCL declarations needed to list devices.
using cl_int = int32_t;
using cl_uint = uint32_t;
using cl_bitfield = uint64_t;
using cl_platform_id = struct OpaquePlatform*;
using cl_device_id = struct OpaqueDevice*;
constexpr cl_int kClSuccess = 0;
constexpr cl_bitfield kClDeviceTypeAll = 0xFFFFFFFF;
constexpr cl_uint kClDeviceName = 0x102B;

using GetPlatformIdsFn = cl_int (*)(cl_uint, cl_platform_id*, cl_uint*);
using GetDeviceIdsFn = cl_int (*)(cl_platform_id, cl_bitfield, cl_uint, cl_device_id*, cl_uint*);
using GetDeviceInfoFn = cl_int (*)(cl_device_id, cl_uint, std::size_t, void*, std::size_t*);

constexpr cl_uint kMaxListed = 64;

std::vector<std::string> ListDevices() {
    std::vector<std::string> names;
    // Kept open for the life of the process: OpenCL runtimes do not all
    // survive being unloaded.
    void* lib = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return names;
    auto getPlatforms = reinterpret_cast<GetPlatformIdsFn>(dlsym(lib, "clGetPlatformIDs"));
    auto getDevices = reinterpret_cast<GetDeviceIdsFn>(dlsym(lib, "clGetDeviceIDs"));
    auto getInfo = reinterpret_cast<GetDeviceInfoFn>(dlsym(lib, "clGetDeviceInfo"));
    if (!getPlatforms || !getDevices || !getInfo) return names;

    cl_uint platformCount = 0;
    if (getPlatforms(0, nullptr, &platformCount) != kClSuccess || platformCount == 0) return names;
    if (platformCount > kMaxListed) platformCount = kMaxListed;
    std::vector<cl_platform_id> platforms(platformCount);
    if (getPlatforms(platformCount, platforms.data(), &platformCount) != kClSuccess) return names;
    // The second query may set platformCount to the number available, say 70, though only 64 ids
    // were asked for, so the vector's size bounds the loop too.
    for (cl_uint p = 0; p < platformCount && p < platforms.size(); ++p) {
        cl_uint deviceCount = 0;
        if (getDevices(platforms[p], kClDeviceTypeAll, 0, nullptr, &deviceCount) != kClSuccess || deviceCount == 0)
            continue;
        if (deviceCount > kMaxListed) deviceCount = kMaxListed;
        std::vector<cl_device_id> devices(deviceCount);
        if (getDevices(platforms[p], kClDeviceTypeAll, deviceCount, devices.data(), nullptr) != kClSuccess) continue;
        for (cl_device_id device : devices) {
            std::size_t size = 0;
            if (getInfo(device, kClDeviceName, 0, nullptr, &size) != kClSuccess || size > 4096) continue;
            std::vector<char> name(size + 1, '\0');
            if (getInfo(device, kClDeviceName, size, name.data(), nullptr) != kClSuccess) continue;
            names.emplace_back(name.data());
            // The new name is already in the list, hence the minus one: an unnamed third entry
            // becomes "OpenCL device 2".
            if (names.back().empty()) names.back() = "OpenCL device " + std::to_string(names.size() - 1);
        }
    }
    return names;
}

}  // namespace

const std::vector<std::string>& DeviceNames() {
    static std::once_flag once;
    static std::vector<std::string> names;
    // Concurrent first callers wait here until the list is filled; after that it is only read.
    std::call_once(once, [] { names = ListDevices(); });
    return names;
}

}  // namespace synaptor
