#include "platform/QuitSignals.h"

#include <signal.h>
#include <unistd.h>

namespace platform {

namespace {
void (*quitHandler)(int) = nullptr;

void OnSignal(int signal) {
    if (quitHandler != nullptr) quitHandler(signal);
}
}  // namespace

void InstallQuitHandler(void (*onQuit)(int signal)) {
    quitHandler = onQuit;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGINT);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

int ExitCodeForSignal(int signal) { return 128 + signal; }

void WriteToStandardOutput(const char* text, unsigned long length) {
    while (length > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<unsigned long>(n);
    }
}

void ExitNow(int code) { ::_exit(code); }

}  // namespace platform
