/*
 * Turns SIGTERM and SIGINT into a stored number plus a byte through a pipe: the handler does both,
 * and the watcher thread blocks on the read end and passes the byte to the listener under
 * listenerMutex. The pipe and the thread exist before the handlers go in; the destructor works
 * backwards, restoring the default actions before it stops the thread and closes the pipe. The
 * functions after that call a handler directly from the signal and need neither pipe nor thread.
 */
#include "platform/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// An atomic that used a lock could deadlock when the signal interrupts the thread holding it.
static_assert(std::atomic<int>::is_always_lock_free, "the handler stores the signal's number");

std::atomic<int> received{0};
// The handler writes the signal's number here; the watcher thread reads it.
// Byte 0 ends the watcher.
int wakePipe[2] = {-1, -1};
std::thread watcher;
std::mutex listenerMutex;
std::function<void(int)> listener;

void OnQuitSignal(int signal) {
    // write may change errno, and the interrupted code may be just about to read it.
    const int savedErrno = errno;
    received.store(signal);
    const unsigned char byte = static_cast<unsigned char>(signal);
    // The pipe does not block: a signal that finds it full is still noted.
    [[maybe_unused]] const ssize_t written = write(wakePipe[1], &byte, 1);
    errno = savedErrno;
}

void Watch() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = read(wakePipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || byte == 0) return;
        // Held during the call, so SetQuitSignalListener waits for the listener to return; a
        // listener that calls it from here would deadlock.
        std::lock_guard lock(listenerMutex);
        if (listener) listener(byte);
    }
}

bool SetHandler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Other threads' system calls go on as if nothing happened.
    action.sa_flags = SA_RESTART;
    return sigaction(signal, &action, nullptr) == 0;
}

}  // namespace

QuitSignals::QuitSignals() {
    if (pipe2(wakePipe, O_CLOEXEC) != 0) return;
    // Only the write end: the read end stays blocking, so the watcher sleeps between signals.
    fcntl(wakePipe[1], F_SETFL, O_NONBLOCK);
    try {
        watcher = std::thread(Watch);
    } catch (...) {
        close(wakePipe[0]);
        close(wakePipe[1]);
        wakePipe[0] = wakePipe[1] = -1;
        return;
    }
    received.store(0);
    installed_ = SetHandler(SIGTERM, OnQuitSignal) && SetHandler(SIGINT, OnQuitSignal);
}

QuitSignals::~QuitSignals() {
    // The constructor gave up, so there is no thread to join and no handler to take back.
    if (wakePipe[1] < 0) return;
    SetHandler(SIGTERM, SIG_DFL);
    SetHandler(SIGINT, SIG_DFL);
    const unsigned char stop = 0;
    // Blocking now, so the end of the watcher is never lost to a full pipe.
    fcntl(wakePipe[1], F_SETFL, 0);
    [[maybe_unused]] const ssize_t written = write(wakePipe[1], &stop, 1);
    watcher.join();
    close(wakePipe[0]);
    close(wakePipe[1]);
    wakePipe[0] = wakePipe[1] = -1;
    received.store(0);
}

int QuitSignalReceived() { return received.load(); }

void SetQuitSignalListener(std::function<void(int)> newListener) {
    std::lock_guard lock(listenerMutex);
    listener = std::move(newListener);
}

namespace {
void (*directQuitHandler)(int) = nullptr;

void OnDirectSignal(int signal) {
    if (directQuitHandler != nullptr) directQuitHandler(signal);
}
}  // namespace

void InstallQuitHandler(void (*onQuit)(int signal)) {
    directQuitHandler = onQuit;
    struct sigaction action {};
    action.sa_handler = OnDirectSignal;
    sigemptyset(&action.sa_mask);
    // With both signals masked, neither can interrupt onQuit while it handles the other.
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGINT);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// SIGINT (2) gives 130, SIGTERM (15) gives 143.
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
