// The feedback uploads' threads and the hand-over of their replies.
#include "feedback/FeedbackUploads.h"

#include <system_error>
#include <utility>

#include "feedback/FeedbackUpload.h"

FeedbackUploads::~FeedbackUploads() { StopAndJoin(); }

bool FeedbackUploads::Start(UploadJob job) {
    if (running_ || stop_.load()) return false;
    job.limits = limits;
    running_ = true;
    try {
        threads_.emplace_back(UploadFeedbackPhoto, std::move(job), std::cref(stop_), [this](std::string reply) {
            std::lock_guard lock(replyMutex_);
            pendingReply_ = std::move(reply);
        });
    } catch (const std::system_error& e) {
        std::lock_guard lock(replyMutex_);
        pendingReply_ = std::string("Exception ") + e.what();
    }
    return true;
}

std::optional<std::string> FeedbackUploads::TakeReply() {
    std::optional<std::string> reply;
    {
        std::lock_guard lock(replyMutex_);
        reply.swap(pendingReply_);
    }
    if (!reply) return reply;
    running_ = false;
    // The thread left its reply as its last step: joining it now is quick,
    // and finished threads do not pile up over a long session.
    for (std::thread& t : threads_) {
        if (t.joinable()) t.join();
    }
    threads_.clear();
    return reply;
}

void FeedbackUploads::StopAndJoin() {
    stop_ = true;
    for (std::thread& t : threads_) {
        if (t.joinable()) t.join();
    }
    threads_.clear();
}
