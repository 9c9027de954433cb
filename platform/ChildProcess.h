// Runs a helper program (the file dialog, the web browser opener) as a child
// process with an argument vector: no shell ever parses what we pass.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ChildResult {
    // 0 when the program ran; otherwise the errno of the failed start
    // (ENOENT: no such program).
    int startError = 0;
    // The exit status, or -1 when the child ended on a signal.
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error, at most its first 64 KiB
};

// argv[0] is looked up in PATH unless it holds a slash. Standard input is
// /dev/null. Blocks until the child has ended.
ChildResult RunChildProcess(const std::vector<std::string>& argv);

}  // namespace platform
