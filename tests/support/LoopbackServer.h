// A small HTTP server on 127.0.0.1 for the upload tests: it reads one request
// at a time and answers as told, or never answers at all.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace feedbacktest {

struct Answer {
    int status = 200;
    std::string body;
    bool stall = false;            // read the request, then say nothing
    std::size_t bodyRepeats = 1;   // the body is sent this many times
    int delayMs = 0;               // waited before answering, unless Release() comes first
};

class LoopbackServer {
public:
    explicit LoopbackServer(Answer answer);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string Url() const;
    // The last complete request (head and body); empty when none came.
    std::string LastRequest();
    // Ends the wait before the answer now, so a test decides when the reply
    // comes instead of a delay on the clock.
    void Release();

private:
    void Serve();
    bool Handle(int client);

    Answer answer_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    int port_ = 0;
    std::mutex mutex_;
    std::string lastRequest_;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
int ClosedPort();

}  // namespace feedbacktest
