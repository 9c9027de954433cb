// SIGTERM and SIGINT (a logout, a service manager, kill, Ctrl+C) as a request
// to quit, not an abrupt end. Libraries may install handlers of their own for
// them (an OpenCL runtime's compiler does, while devices are listed, and
// re-raises the signal); these handlers replace whatever is there.
#pragma once

#include <functional>

namespace platform {

// While an object lives, SIGTERM and SIGINT only note that they came, and
// wake the listener; when it goes, they get their default action back.
// Make one at a time, after the libraries that install handlers have loaded.
class QuitSignals {
public:
    QuitSignals();
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;
    // False when the handlers could not be installed (the signals keep what they had).
    bool installed() const { return installed_; }

private:
    bool installed_ = false;
};

// The last quit signal received while the QuitSignals object lives, or 0.
int QuitSignalReceived();

// Called with the signal's number on a thread of its own (never inside the
// handler), once per signal, while a QuitSignals object lives. An empty
// function removes it; removing waits for a call in progress to end.
void SetQuitSignalListener(std::function<void(int signal)> listener);

// For a program with no event loop (the command-line batch): installs onQuit
// for both signals directly. It runs in the signal handler: it may
// only do what is safe there (set an atomic flag, write(2), _exit).
void InstallQuitHandler(void (*onQuit)(int signal));

// The exit code a shell gives a process ended by the signal (128 + number).
int ExitCodeForSignal(int signal);

// Writes text to standard output with no buffering and no allocation: safe
// inside a signal handler.
void WriteToStandardOutput(const char* text, unsigned long length);

// Ends the process at once with code, without running destructors.
[[noreturn]] void ExitNow(int code);

}  // namespace platform
