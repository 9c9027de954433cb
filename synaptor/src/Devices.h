// The computing devices the library offers: the OpenCL devices of the
// machine, found through the system's OpenCL loader opened at run time, so
// the library works (with no devices) where no OpenCL runtime is installed.
#pragma once

#include <string>
#include <vector>

namespace synaptor {

// Names of every device of every platform, in platform order; looked up once.
// The strings live as long as the library stays loaded.
const std::vector<std::string>& DeviceNames();

}  // namespace synaptor
