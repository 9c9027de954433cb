/*
 * Starts child processes, gathers their output and ends those that overstay. RunProcess forks,
 * then one poll loop reads both pipes and watches the time limit while an optional callback drives
 * the child from a second thread. The waits rest on ChildEnded, which looks at a child without
 * reaping it, so its process id stays valid for signals and /proc until waitpid is called.
 * RunProcess and WaitForChild do reap; PrintThreadsAndKill and WaitForEndOrKill only kill and
 * leave that to the caller.
 */
#include "support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

std::string FirstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Each thread's name, state and the kernel function it sleeps in: enough to
// tell a wait on a lock or a join from a busy loop when gdb cannot attach.
void PrintTasks(int pid) {
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        const std::string stat = FirstLine(task.path() / "stat");
        // The name in parentheses may itself hold spaces or a ')', so the last ')' marks its end.
        // In "42 (my prog) S 1" that is index 11, and the state, S, is at 13.
        const std::size_t close = stat.rfind(')');
        const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
        std::fprintf(stderr, "  thread %s %-16s %c %s\n", task.path().filename().c_str(),
                     FirstLine(task.path() / "comm").c_str(), state, FirstLine(task.path() / "wchan").c_str());
    }
}

}  // namespace

void PrintThreadsAndKill(int pid, const std::string& why) {
    std::fprintf(stderr, "%s (pid %d); its threads:\n", why.c_str(), pid);
    PrintTasks(pid);
    std::fflush(stderr);
    // The backtraces, gdb's standard output, go to this process's standard error, while gdb's own
    // complaints are dropped. timeout bounds a gdb that hangs; whatever the result, the kill below
    // follows.
    const std::string trace = "timeout 60 gdb -p " + std::to_string(pid) +
                              " -batch -ex 'thread apply all bt' </dev/null 1>&2 2>/dev/null";
    [[maybe_unused]] const int traced = std::system(trace.c_str());
    kill(pid, SIGKILL);
}

int WaitForChild(int pid, int limitSeconds, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    while (!ChildEnded(pid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ChildEnded(pid)) PrintThreadsAndKill(pid, what + " still running after " + std::to_string(limitSeconds) + " s");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::filesystem::path& workingDirectory,
                         const std::function<void(int pid)>& whileRunning) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq != nullptr) merged[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [k, v] : env) {
        if (v == kUnset) {
            merged.erase(k);
        } else {
            merged[k] = v;
        }
    }
    // Strings and pointer arrays are finished before the fork, because the child of a process with
    // several threads may call only async-signal-safe functions until execve. Each list of strings
    // is complete before its pointers are taken, as growth could move them.
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{program.string()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2];
    // Close-on-exec drops the child's original pipe ends at execve; the copies dup2 makes on 1 and
    // 2 do not carry the flag and stay open.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(127);
        // execve searches no PATH, and a relative program path is resolved after the chdir above.
        // A failure of either call shows as exit code 127.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held a writing end, the reads below would never see the end of the output.
    close(outPipe[1]);
    close(errPipe[1]);
    std::thread driver;
    if (whileRunning) driver = std::thread(whileRunning, static_cast<int>(pid));
    ProcessResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kProcessTimeLimitSeconds);
    std::optional<std::chrono::steady_clock::time_point> drainUntil;
    while (open > 0) {
        // Wakes at least every 200 ms, so that a silent child is still checked against the
        // deadline.
        if (poll(fds, 2, 200) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips entries with a negative descriptor.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (!ChildEnded(pid)) {
            // Once timedOut is set, the threads are not printed again while the killed child is
            // still going away.
            if (now < deadline || result.timedOut) continue;
            result.timedOut = true;
            PrintThreadsAndKill(pid, program.filename().string() + " still running after " +
                                         std::to_string(kProcessTimeLimitSeconds) + " s");
        } else if (!drainUntil) {
            // What it wrote is in the pipes; a process it started may hold
            // them open for ever.
            drainUntil = now + std::chrono::seconds(5);
        } else if (now >= *drainUntil) {
            break;
        }
    }
    for (const pollfd& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (driver.joinable()) driver.join();
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (result.timedOut) {
        result.err += "\n[killed after " + std::to_string(kProcessTimeLimitSeconds) +
                      " s still running; its threads are on the test's standard error]\n";
    }
    return result;
}

bool ChildEnded(int pid) {
    siginfo_t info{};
    // si_pid stays 0 while the child runs, which is why info starts zeroed. A failing waitid, as
    // for a child already reaped, counts as ended, so a callback still polling after RunProcess
    // has reaped the child stops too.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

bool WaitForEndOrKill(int pid, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!ChildEnded(pid)) {
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid, SIGKILL);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace testsupport
