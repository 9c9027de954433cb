// Where the image handler reports a failure (a load, a profile, a save's
// preparation or its metadata): one message per report, which takes the place
// of anything reported before to the same sink. The handler knows nothing
// else of its caller; the engine's error log is one sink, a ReportedError
// (one call's message, for a caller that words and titles it itself) another.
#pragma once

#include <string>

class ErrorSink {
public:
    virtual void Report(std::string message) = 0;

protected:
    ~ErrorSink() = default;
};

// The message a call reported, if any; the last one when it reported twice.
struct ReportedError final : ErrorSink {
    bool failed = false;
    std::string text;

    void Report(std::string message) override {
        failed = true;
        text = std::move(message);
    }
};
