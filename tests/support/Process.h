// Runs a program as a child process with standard input closed and captures
// what it writes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int exitCode = -1;  // 0..255, or -1 when it did not exit normally
    std::string out;
    std::string err;  // ends with a note when the child was ended for running too long
    bool timedOut = false;
};

// How long a child may run before RunProcess prints its threads and kills
// it: inside the suite's per-test limit, so a program that never ends fails
// its test with where it stood instead of being cut off without a word.
inline constexpr int kProcessTimeLimitSeconds = 240;

// env entries are added to (or, with an empty optional-like value "\x01unset",
// removed from) the current environment for the child only.
// whileRunning, when given, runs on a thread of its own with the child's
// process id while the child runs (to drive or close its window). A child
// still running after kProcessTimeLimitSeconds is ended as PrintThreadsAndKill
// does; output a grandchild keeps open is not waited for once the child ends.
ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         const std::filesystem::path& workingDirectory = {},
                         const std::function<void(int pid)>& whileRunning = {});

// Prints each thread of process pid (gdb's backtraces, or the kernel's wait
// channel of each when gdb cannot attach) to standard error, then kills it.
void PrintThreadsAndKill(int pid, const std::string& why);

// Waits for child pid (forked by the caller) and reaps it. One still running
// after limitSeconds is ended as PrintThreadsAndKill does. Returns the wait
// status, in which a killed child shows as signalled.
int WaitForChild(int pid, int limitSeconds, const std::string& what);

// Whether child pid has ended; it is left unreaped for its waiter (RunProcess).
bool ChildEnded(int pid);

// Waits up to timeout for child pid to end (left unreaped), else kills it.
// True when it ended by itself.
bool WaitForEndOrKill(int pid, std::chrono::milliseconds timeout);

inline const std::string kUnset = "\x01unset";

}  // namespace testsupport
