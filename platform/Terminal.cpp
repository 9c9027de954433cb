/*
 * Asks isatty about standard input; a pipe, file or closed descriptor gives false.
 */
#include "platform/Terminal.h"

#include <unistd.h>

namespace platform {

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

}  // namespace platform
