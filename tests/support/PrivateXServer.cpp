#include "support/PrivateXServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

namespace {

// display, when given, replaces DISPLAY in the child's environment.
pid_t Spawn(std::vector<std::string> args, int keepFd = -1, const std::string& display = {}) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        if (display.empty() || std::string(*e).rfind("DISPLAY=", 0) != 0) environment.emplace_back(*e);
    }
    if (!display.empty()) environment.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (keepFd < 0) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // A server or window manager deaf to SIGTERM is never waited for.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A window manager has taken the screen once it owns the WM_S0 selection.
bool ScreenManaged(const std::string& display) {
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return false;
    const bool managed = XGetSelectionOwner(x, XInternAtom(x, "WM_S0", False)) != None;
    XCloseDisplay(x);
    return managed;
}

}  // namespace

PrivateXServer::PrivateXServer(const XServerOptions& options) {
    // A display that takes no connection after all (another server won the
    // number on a busy machine) is given up and a new server started.
    for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) {
        StartServer(options.screen);
        if (display_.empty()) continue;
        if (Display* x = XOpenDisplay(display_.c_str())) {
            XCloseDisplay(x);
        } else {
            Stop(pid_);
            pid_ = -1;
            display_.clear();
        }
    }
    if (options.windowManager && !display_.empty()) StartWindowManager();
}

void PrivateXServer::StartServer(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) return;
    // The server must not inherit the reading end: it would never see EOF.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"}, fds[1]);
    close(fds[1]);
    // The server writes its display number once it takes connections.
    std::string number;
    char c = 0;
    pollfd wait{fds[0], POLLIN, 0};
    while (pid_ > 0 && poll(&wait, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
}

void PrivateXServer::StartWindowManager() {
    // Now and then the window manager ends during its start on a busy
    // machine: it gets a few tries.
    for (int attempt = 0; attempt < 3 && wmPid_ <= 0; ++attempt) {
        wmPid_ = Spawn({"openbox", "--sm-disable"}, -1, display_);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (wmPid_ > 0 && !ScreenManaged(display_)) {
            const bool ended = waitpid(wmPid_, nullptr, WNOHANG) == wmPid_;
            if (ended || std::chrono::steady_clock::now() >= until) {
                if (!ended) Stop(wmPid_);
                wmPid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

PrivateXServer::~PrivateXServer() {
    Stop(wmPid_);
    Stop(pid_);
}

}  // namespace testsupport
