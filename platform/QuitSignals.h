// The signals that ask a program to quit (SIGTERM from a job control
// system or kill, SIGINT from Ctrl+C), handled by the program itself.
#pragma once

namespace platform {

// Installs onQuit for both signals. It runs in the signal handler: it may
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
