// The batch run of the interface: a small state machine that the interface
// thread advances once per frame, after the frame (PhotoEngine::AdvanceBatch).
// It works through the batch list with the engine's own operations: open a
// photograph (read on the open thread when there is a window), render it on
// the processing thread, save it on the save thread (all steps back to back),
// and take the next. No thread of its own, so
// Cancel, Clear List and closing the window never wait for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
};
