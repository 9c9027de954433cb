// An X server of a test's own (Xvfb, 1280 x 1024, 24 bits unless told): its
// pointer, keyboard, root-window properties and windows are the test's alone,
// whatever other tests do on the shared display meanwhile. On request a
// window manager that decorates windows (openbox) runs on it.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

struct XServerOptions {
    std::string screen = "1280x1024x24";
    bool windowManager = false;
};

class PrivateXServer {
public:
    // Starts it and waits until it takes connections (and the window manager
    // manages the screen).
    explicit PrivateXServer(const XServerOptions& options = {});
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    // ":<n>", or empty when no server could be started.
    const std::string& display() const { return display_; }
    // True when the window manager asked for runs and manages the screen.
    bool windowManagerRunning() const { return wmPid_ > 0; }

private:
    void StartServer(const std::string& screen);
    void StartWindowManager();

    pid_t pid_ = -1;
    pid_t wmPid_ = -1;
    std::string display_;
};

}  // namespace testsupport
