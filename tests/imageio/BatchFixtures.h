// What the batch tests share: an engine whose thumbnails become textures
// without a window and whose network pass can be held, failed or stopped,
// photographs on disk, and frames run as the interface's main loop runs them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "SaveFixtures.h"

namespace batchfixtures {

// A gate a thread waits at until the test opens it.
class Gate {
public:
    void Open();
    // Waits until opened; true when it was opened within the time.
    bool Wait(int timeoutMs = 10000);
    bool opened();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

class BatchEngine : public savefixtures::TestEngine {
public:
    BatchEngine();
    ~BatchEngine() override;
    // The display pass stands in for the network: it marks the output valid,
    // after holdRender opens (or fails when the batch is stopped meanwhile).
    bool Render(bool forDisplay, ProgressFn progress, bool force) override;
    bool LoadBatchPreview(BatchItem& item) override;

    std::atomic<bool> holdRender{false};
    Gate renderGate;
    std::atomic<bool> renderEntered{false};
    std::atomic<bool> failRender{false};
    // Called on the loader thread before each thumbnail is made.
    std::function<void(const std::wstring& path)> beforePreview;
    std::atomic<int> previewCalls{0};

private:
    int fakeDevice_ = 0;
};

// A w x h photograph (the format follows the name's extension).
std::filesystem::path WritePhoto(const std::filesystem::path& path, int w = 24, int h = 16);
// A file with a photograph's name and no photograph in it.
std::filesystem::path WriteCorrupt(const std::filesystem::path& path);
std::wstring W(const std::filesystem::path& p);

// One frame of the main loop without drawing: textures released, a save step
// on every third frame, then the deferred actions.
void RunFrame(PhotoEngine& engine);
// Frames until done() or the time runs out; false on time-out.
bool RunFramesUntil(PhotoEngine& engine, const std::function<bool()>& done, int timeoutMs = 20000);
// Waits for the thumbnail loader to end (joins it).
void FinishLoader(PhotoEngine& engine);

// Statuses and paths of the list, in order.
std::vector<int32_t> Statuses(PhotoEngine& engine);
std::vector<std::wstring> Paths(PhotoEngine& engine);

}  // namespace batchfixtures
