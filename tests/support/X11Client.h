// The X server as a user reaches it: find a program's window, look at its
// pixels, type and click through XTest, and close it as a window manager does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;

namespace testsupport {

class X11Client {
public:
    X11Client();  // the display in DISPLAY
    ~X11Client();
    X11Client(const X11Client&) = delete;
    X11Client& operator=(const X11Client&) = delete;
    bool ok() const { return display_ != nullptr; }

    // The mapped top-level window of process pid, or 0 after the timeout.
    unsigned long FindWindow(pid_t pid, std::chrono::milliseconds timeout);
    // The pixel at window coordinates as 0xRRGGBB, or -1 when it cannot be read.
    long Pixel(unsigned long window, int x, int y);
    // Window geometry on the screen.
    bool Geometry(unsigned long window, int& x, int& y, int& width, int& height);
    // Geometry of the window manager's frame around it (the window itself
    // when none frames it).
    bool FrameGeometry(unsigned long window, int& x, int& y, int& width, int& height);
    // Pixels of a rectangle in window coordinates as 0xRRGGBB, row by row;
    // -1 where the rectangle leaves the screen.
    std::vector<long> Pixels(unsigned long window, int x, int y, int width, int height);
    // Input through XTest: pointer motion to screen coordinates, a click, a key.
    void MoveMouse(int x, int y);
    void Click(int button);
    void Key(const char* keysymName);
    // A button or key held down or let go, for drags and held keys.
    void Button(int button, bool down);
    void KeyState(const char* keysymName, bool down);
    // Asks the window to close (WM_DELETE_WINDOW), as a window manager would;
    // on return the server has passed the request on.
    void RequestClose(unsigned long window);

private:
    ::_XDisplay* display_ = nullptr;
};

// Closes the window of pid once it is shown, asking again while it stays.
// After the timeout it prints the program's threads to standard error and
// kills it: a window that never closes fails its test, never hangs it.
void CloseWindowOfProcess(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace testsupport
