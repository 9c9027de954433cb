// Whether a person may be at the other end of the standard streams.
#pragma once

namespace platform {

// True when standard input is a terminal: only then can someone press a key.
bool StandardInputIsTerminal();

}  // namespace platform
