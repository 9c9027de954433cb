// Runs a program as a child process with standard input closed and captures
// what it writes.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int exitCode = -1;  // 0..255, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// env entries are added to (or, with an empty optional-like value "\x01unset",
// removed from) the current environment for the child only.
// whileRunning, when given, runs on a thread of its own with the child's
// process id while the child runs (to drive or close its window).
ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         const std::filesystem::path& workingDirectory = {},
                         const std::function<void(int pid)>& whileRunning = {});

inline const std::string kUnset = "\x01unset";

}  // namespace testsupport
