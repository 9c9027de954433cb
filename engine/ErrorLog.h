// ErrorLog: the engine's collected user-facing errors, and the only code that
// reads or writes them. Any thread adds; the interface thread takes them out
// each frame, the command line after each photograph.
//
// Lines are never put in the place of earlier ones by Add: a line under the
// pending title joins it, one under another title holds the pending group
// apart, so each toast is titled for what failed.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "imageio/ErrorSink.h"

class ErrorLog final : public ErrorSink {
public:
    // Every line, under the first title (tests, the batch tool).
    struct Snapshot {
        bool pending;
        std::string text;
        std::string title;
    };
    // One error toast's worth: lines collected under one title.
    struct TitledError {
        std::string title;
        std::string text;
    };

    void Add(std::string title, std::string text);
    Snapshot GetSnapshot();
    // Takes and empties what was collected, one entry per title in the order
    // the titles came, every line kept; empty when nothing is pending.
    std::vector<TitledError> TakePending();
    // Takes and empties every line, pending or not, one group after another.
    std::string TakeText();
    void Clear();

    // The title the next toast gets, whatever was added under another.
    void SetTitle(std::string title);
    // Whether what is collected is shown: a pass that was stopped on purpose
    // reports nothing, so its library text stays unshown.
    void SetPending(bool pending);
    // Puts text in the place of the collected text unless an error is still
    // waiting to be shown; true when it did.
    bool ReplaceUnlessPending(std::string text);

    // The image handler's report (a monitor change's profiles): the message
    // takes the place of the collected text and is pending, title kept.
    void Report(std::string message) override;

private:
    std::mutex errorMutex;
    bool errorPending = false;
    std::string errorText, errorTitle;
    // Earlier groups of the pending error whose title differs from errorTitle.
    std::vector<TitledError> heldErrors;
};
