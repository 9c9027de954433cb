// How many processors this process may run on.
#pragma once

namespace platform {

// The processors online that the process's affinity lets it use; at least 1.
long UsableProcessors();

}  // namespace platform
