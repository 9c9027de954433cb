// Opening a photograph off the interface thread, so the window keeps drawing
// while a large one is read.
//
// The open thread reads the file into a handler of its own and makes what
// the display needs first (the display copy, the preview, the face-size
// model's input and the preview textures); the interface thread takes the
// result between two frames and swaps it into the engine. Only the latest
// request counts: a photograph asked for earlier, or dropped by a Cancel, is
// freed when it is ready and never shown. One thread at most, started on
// demand; it never waits for the interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "imageio/ImageHandler.h"
#include "kernels/FloatImage.h"
#include "platform/Texture.h"

class ReleaseQueue;

// Tests: a function the open thread calls with the path before it reads it
// (to record what was asked for, or to hold the thread); empty: none.
namespace opening_testing {
void SetStageHook(std::function<void(const std::wstring& path)> hook);
}  // namespace opening_testing

// One run of the face-size model (PhotoEngine::RunFaceModel, any thread);
// the interface thread turns it into the estimate and reports its errors
// (PhotoEngine::FaceSizeFrom).
struct FaceModelRun {
    bool ran = false;    // false: the edition has no face-size model
    bool threw = false;  // the library call failed with an exception
    bool valueRead = false;
    float value = 0.0f;
    std::string libraryText;  // the library's error text after the run
};

// A photograph read and prepared on the open thread.
struct StagedPhoto {
    explicit StagedPhoto(ReleaseQueue* queue) : releaseQueue(queue) {}
    // Textures not taken go to the release queue: only the interface thread
    // lets the last reference go.
    ~StagedPhoto();
    StagedPhoto(const StagedPhoto&) = delete;
    StagedPhoto& operator=(const StagedPhoto&) = delete;

    std::wstring path;
    bool loaded = false;
    // A message the load reported (also when it went on), and the title of a
    // failure after the load.
    bool errorReported = false;
    std::string errorText, errorTitle;
    ImageHandler handler;
    FloatImage displaySource;  // the photograph in the monitor's colours; empty without a transform
    FloatImage preview;        // RGBA at the preview's size
    FloatImage faceInput;      // the face-size model's input; empty when not estimated (or run)
    std::optional<FaceModelRun> faceRun;  // the model's run over it, when it ran here
    // The painted mask, all 255 (photograph-sized: filled here, so the
    // interface thread does not touch its pages); null when not made.
    std::unique_ptr<uint8_t[]> mask;
    platform::Texture* resultTexture = nullptr;  // one reference each, or null
    platform::Texture* originalTexture = nullptr;
    ReleaseQueue* releaseQueue;
};

class PhotoOpening {
public:
    // The open thread's work: reads path into a staged photograph; the
    // monitor profile in use is what its display transforms compare with.
    using StageFn =
        std::function<std::unique_ptr<StagedPhoto>(const std::wstring& path, const std::wstring& monitorProfilePath)>;

    explicit PhotoOpening(StageFn stage) : stage_(std::move(stage)) {}
    ~PhotoOpening() { Stop(); }
    PhotoOpening(const PhotoOpening&) = delete;
    PhotoOpening& operator=(const PhotoOpening&) = delete;

    // Interface thread. Opens path in place of every earlier request. False
    // (and nothing asked) when no thread could be started.
    bool Request(const std::wstring& path, const std::wstring& monitorProfilePath);
    // Forgets every request: what is being read is freed when done.
    void Drop();
    // The latest request's photograph once it is ready, else null.
    std::unique_ptr<StagedPhoto> Take();
    // A request is read or ready and not taken yet; its path.
    bool Pending() const;
    bool Ready() const;
    std::wstring PendingPath() const;
    // Drops every request and waits for the thread (the window's end).
    void Stop();

private:
    struct Job {
        std::wstring path, monitorProfilePath;
        uint64_t number = 0;
    };
    void ThreadMain();

    StageFn stage_;
    mutable std::mutex mutex_;
    std::thread thread_;  // started and joined by the interface thread only
    bool running_ = false;
    uint64_t latest_ = 0;
    bool pending_ = false;
    std::wstring pendingPath_;
    std::optional<Job> waiting_;
    std::unique_ptr<StagedPhoto> finished_;
};
