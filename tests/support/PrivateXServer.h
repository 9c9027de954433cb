// An X server of a test's own (Xvfb, 1280 x 1024, 24 bits): its pointer,
// keyboard, root-window properties and windows are the test's alone,
// whatever other tests do on the shared display meanwhile.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

class PrivateXServer {
public:
    PrivateXServer();  // starts it and waits until it takes connections
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    // ":<n>", or empty when no server could be started.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace testsupport
