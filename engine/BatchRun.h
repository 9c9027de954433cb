// The batch run of the interface: a small state machine that the interface
// thread advances once per frame, after the frame (PhotoEngine::AdvanceBatch).
// It works through the batch list with the engine's own operations: open a
// photograph (read on the open thread when there is a window), render it on
// the processing thread, save it on the save thread (all steps back to back),
// and take the next. Where memory allows, the save ends with its output
// bitmap and the file is written on a thread of its own (BatchWrite) while
// the next photograph is opened and rendered; the entry is marked when that
// write is collected. No other thread of its own, so Cancel and Clear List
// never wait for it; the engine's end waits for a write still running.
//
// Where the edition gives engines for them, headless lanes retouch and save
// the list instead, several photographs at once, as the command-line batch
// does (BatchRunLanes.cpp); the interface thread marks their entries as
// their files are written, and the window's engine takes up what they leave.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PhotoEngine;

// One photograph's finished output, written on a thread of its own
// (engine/BatchRun.cpp).
struct BatchWrite;
// The lanes beside the window's engine and their run (engine/BatchRunLanes.cpp).
struct BatchRunLanes;

struct BatchRun {
    enum class Step : int32_t {
        Idle,    // no run, or the run was stopped
        Next,    // open the next photograph without a status
        Opening, // it is read on the open thread
        Render,  // its network pass runs on the processing thread
        Save,    // it is saved on the save thread
    };
    Step step = Step::Idle;
    std::wstring itemPath;    // the photograph being worked on
    std::wstring outputPath;  // where it is saved
    // The open thread was asked for the next photograph while this one was
    // retouched (PhotoEngine::ReadAhead); a read that failed beside it is
    // tried again alone.
    bool readAhead = false;
    // Names saved and not saved since the list was last started afresh
    // (a resumed run keeps them), for the summary at the end.
    std::vector<std::string> saved, failed;
    // The save under way hands its bitmap to `preparing`; once the save
    // thread is collected, `writing` writes it (at most one at a time).
    std::shared_ptr<BatchWrite> preparing, writing;

    // Headless engines of the window's edition for the lanes: made on the
    // interface thread, loaded on the lane's own thread (an empty load:
    // PrepareBatchLane from the program's resources). Without makeLaneEngine
    // (or without a window) the window's engine works through the list alone.
    std::function<std::unique_ptr<PhotoEngine>()> makeLaneEngine;
    std::function<bool(PhotoEngine& lane)> loadLaneEngine;
    // How many lanes; negative: from the processors (BatchLaneCount).
    int laneCount = -1;
    // The lanes' engines (kept from run to run) and the run under way.
    std::shared_ptr<BatchRunLanes> lanes;
};

// Waits for a write still running (the engine's end: before the image
// libraries close). Its entry is not marked.
void JoinBatchWrite(BatchRun& run);
// Stops the lanes, waits for them and frees their engines (the engine's
// end). Entries they had not written are not marked.
void EndBatchLanes(BatchRun& run);

namespace batchrun_testing {
// Called on the writing threads before each file is written (tests hold it).
void SetWriteHook(std::function<void()> hook);
void CallWriteHook();
}  // namespace batchrun_testing
