/*
 * A small HTTP server on the loopback address answers requests with one prepared reply and keeps
 * the last complete request for the test to read. The constructor opens the listening socket and
 * two pipes and then starts a thread, which takes one client at a time through reading, an
 * optional stall or delay, and the reply. Waits on sockets also watch the wake pipe, so the
 * destructor can end the thread wherever it waits. The release pipe only cuts a delay short.
 * lastRequest_ is shared between the threads and guarded by the mutex.
 */
#include "support/LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace feedbacktest {
namespace {

int Listen(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) std::abort();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at 0, so the system picks a free one and getsockname reports which.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::abort();
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Waits for fd to become readable; false when the wake pipe fires first.
bool WaitReadable(int fd, int wake) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    while (true) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The wake pipe is looked at first, so shutting down wins when both are ready.
        if (fds[1].revents != 0) return false;
        if (fds[0].revents != 0) return true;
    }
}

bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // Without MSG_NOSIGNAL, a client that has hung up would end the whole process by SIGPIPE.
        // A send may also take only part of the data, hence the loop.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

LoopbackServer::LoopbackServer(Answer answer) : answer_(std::move(answer)) {
    listener_ = Listen(port_);
    if (::pipe2(wake_, O_CLOEXEC) != 0 || ::pipe2(release_, O_CLOEXEC) != 0) std::abort();
    // The thread starts last because it uses the listener and both pipes at once.
    thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
    // The wake byte is never read, so the pipe stays readable for each later wait. The descriptors
    // are closed only after the join, when the thread can no longer be using them.
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(release_[0]);
    ::close(release_[1]);
}

void LoopbackServer::Release() {
    // This byte is never read either, so one call ends the current delay and those of later
    // answers; a stalled connection is not affected.
    const char byte = 1;
    (void)!::write(release_[1], &byte, 1);
}

std::string LoopbackServer::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/submitimage.php";
}

std::string LoopbackServer::LastRequest() {
    std::lock_guard lock(mutex_);
    return lastRequest_;
}

void LoopbackServer::Serve() {
    while (WaitReadable(listener_, wake_[0])) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const bool goOn = Handle(client);
        ::close(client);
        if (!goOn) return;
    }
}

// False when the server is shutting down.
bool LoopbackServer::Handle(int client) {
    std::string request;
    std::size_t expected = std::string::npos;
    char buffer[65536];
    while (expected == std::string::npos || request.size() < expected) {
        if (!WaitReadable(client, wake_[0])) return false;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // A client that leaves before its request is complete is dropped without being recorded,
        // and the server goes on.
        if (n <= 0) return true;
        request.append(buffer, static_cast<std::size_t>(n));
        const std::size_t headEnd = request.find("\r\n\r\n");
        if (expected == std::string::npos && headEnd != std::string::npos) {
            std::size_t length = 0;
            const std::size_t at = request.find("Content-Length: ");
            // The 16 skips "Content-Length: ", and the test against headEnd ignores the same words
            // in a body. A head ending at 200 with a length of 50 makes 254 bytes expected.
            if (at != std::string::npos && at < headEnd) length = std::strtoull(request.c_str() + at + 16, nullptr, 10);
            expected = headEnd + 4 + length;
        }
    }
    {
        std::lock_guard lock(mutex_);
        lastRequest_ = request;
    }
    if (answer_.stall) {
        // Hold the connection until the client gives up or we shut down.
        while (WaitReadable(client, wake_[0])) {
            if (::recv(client, buffer, sizeof buffer, 0) <= 0) return true;
        }
        return false;
    }
    if (answer_.delayMs > 0) {
        pollfd wait[2] = {{wake_[0], POLLIN, 0}, {release_[0], POLLIN, 0}};
        // A timeout or a release lets the answer go out; only the wake pipe gives it up.
        if (::poll(wait, 2, answer_.delayMs) > 0 && wait[0].revents != 0) return false;
    }
    const std::size_t length = answer_.body.size() * answer_.bodyRepeats;
    const std::string head = "HTTP/1.1 " + std::to_string(answer_.status) + " Answer\r\nContent-Length: " +
                             std::to_string(length) + "\r\nConnection: close\r\n\r\n";
    if (!SendAll(client, head.data(), head.size())) return true;
    // The body is sent piece by piece, so a very large answer needs no memory of that size.
    for (std::size_t i = 0; i < answer_.bodyRepeats; ++i) {
        if (!SendAll(client, answer_.body.data(), answer_.body.size())) break;
    }
    return true;
}

int ClosedPort() {
    int port = 0;
    // The port was free a moment ago and nothing listens on it after the close, so a connection to
    // it is refused.
    const int fd = Listen(port);
    ::close(fd);
    return port;
}

}  // namespace feedbacktest
