/*
 * Runs a program, looked up through PATH, with nothing on its standard input, and returns its
 * output, errors and exit code once it ends. RunChildProcess starts it on two pipes, Drain empties
 * both, and only then is the child waited for; waiting first could hang on a child blocked by a
 * full pipe. Failures to start are reported in startError.
 */
#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace platform {
namespace {

constexpr std::size_t kMaxErrBytes = 64 * 1024;

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void CloseRead() { CloseEnd(0); }
    void CloseWrite() { CloseEnd(1); }

private:
    void CloseEnd(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        // Forgetting the number keeps the destructor from closing it again, when it may already
        // belong to another file.
        fd[i] = -1;
    }
};

// Reads both pipes until the child closes them; standard error is capped so
// a chatty helper cannot grow it without bound.
void Drain(int outFd, int errFd, ChildResult& result) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char buffer[8192];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // poll skips negative descriptors, so the other pipe can go on alone.
                fds[i].fd = -1;
                --open;
                continue;
            }
            std::string& target = i == 0 ? result.out : result.err;
            // Bytes past the cap are still read, then dropped, so the child does not block. The
            // test comes before the append, so the text can pass the cap by part of one read.
            if (i == 1 && target.size() >= kMaxErrBytes) continue;
            target.append(buffer, static_cast<std::size_t>(n));
        }
    }
}

}  // namespace

ChildResult RunChildProcess(const std::vector<std::string>& argv) {
    ChildResult result;
    if (argv.empty()) {
        result.startError = EINVAL;
        return result;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    Pipe out, err;
    if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0) {
        result.startError = errno;
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    pid_t pid = -1;
    const int spawnError = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0) {
        result.startError = spawnError;
        return result;
    }
    // While the parent holds a write end, the pipe would not report its end and Drain would wait
    // forever.
    out.CloseWrite();
    err.CloseWrite();
    Drain(out.fd[0], err.fd[0], result);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace platform
