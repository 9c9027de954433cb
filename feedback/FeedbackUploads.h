// The feedback uploads of one engine: their threads, the running state the
// "Not happy?" popup shows, and the hand-over of a finished upload's reply
// from its thread to the interface thread.
//
// Rules: at most one upload runs; Start makes it run and only TakeReply, on
// the thread that started it, ends that; each start's thread stays listed
// until a reply is taken or the holder goes; the destructor stops every
// thread at its next check and joins them all, so the holder must declare
// this before anything the threads' jobs were made from is freed (they
// read nothing of it, but its end waits for them).
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "feedback/UploadLimits.h"

struct UploadJob;

class FeedbackUploads {
public:
    FeedbackUploads() = default;
    ~FeedbackUploads();
    FeedbackUploads(const FeedbackUploads&) = delete;
    FeedbackUploads& operator=(const FeedbackUploads&) = delete;

    // Starts an upload of job, with limits in place of the job's own; false,
    // and nothing started, while one runs or after StopAndJoin. A thread that cannot be started
    // leaves "Exception " and the reason as the reply.
    bool Start(UploadJob job);
    // An upload was started and its reply not yet taken.
    bool Running() const { return running_; }
    // The finished upload's reply, once; nothing while none waits. Taking it
    // ends the running state and joins the finished threads.
    std::optional<std::string> TakeReply();
    // Stops every upload at its next check and joins its thread; nothing
    // starts after this.
    void StopAndJoin();

    UploadLimits limits;

private:
    std::vector<std::thread> threads_;
    bool running_ = false;
    std::mutex replyMutex_;
    std::optional<std::string> pendingReply_;
    std::atomic<bool> stop_{false};
};
