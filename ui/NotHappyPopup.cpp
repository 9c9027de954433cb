// The "Not happy?" popup: starting a feedback upload and showing its reply.
#include <system_error>

#include "engine/PhotoEngine.h"
#include "feedback/FeedbackUpload.h"
#include "shell/Text.h"

void PhotoEngine::StartFeedbackUpload() {
    if (uploadRunning) return;
    const FeedbackSettings settings = ReadFeedbackSettings(registryFolder);
    UploadJob job;
    job.product = WideToUtf8(registryFolder);
    job.endpoint = settings.endpoint;
    job.supportAddress = settings.supportAddress;
    job.limits = uploadLimits;
    // Copied here, on the interface thread: opening another photograph while
    // the upload runs can never free what the thread reads.
    job.photo = MakeUploadPhoto(imageHandler.sourceImage, settings.supportAddress);
    uploadRunning = true;
    try {
        uploadThreads.emplace_back(UploadFeedbackPhoto, std::ref(*this), std::move(job));
    } catch (const std::system_error& e) {
        std::lock_guard lock(uploadReplyMutex);
        pendingUploadReply = std::string("Exception ") + e.what();
    }
}

bool PhotoEngine::TakeUploadReply() {
    std::optional<std::string> reply;
    {
        std::lock_guard lock(uploadReplyMutex);
        reply.swap(pendingUploadReply);
    }
    if (!reply) return false;
    uploadRunning = false;
    if (UploadReplyIsSuccess(*reply)) {
        AddToast(5000, ToastType::Success, "Thank you!", "Your photo has been uploaded");
    } else {
        AddToast(30000, ToastType::Error, *reply, productName + " Error: Can't upload file");
    }
    // The thread left its reply as its last step: joining it now is quick,
    // and finished threads do not pile up over a long session.
    for (auto it = uploadThreads.begin(); it != uploadThreads.end();) {
        if (it->joinable()) it->join();
        it = uploadThreads.erase(it);
    }
    return true;
}
