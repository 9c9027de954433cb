/*
 * Acts as a second X client beside the program under test: it finds that program's window by the
 * process id the window carries, reads its pixels and place on the screen, and sends input and
 * close requests. Searches and reads report a missing connection by their return values; the input
 * methods need ok() to be true first. CloseWindowOfProcess joins this to the child functions of
 * Process.h, using a new client for each request and killing the program at the timeout.
 */
#include "support/X11Client.h"

#include "support/Process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {
namespace {

// A format-32 property arrives as an array of unsigned long, even where that is 64 bits wide,
// hence the cast. The atom is looked up without creating it, so None means no client has used the
// name yet. pid is written only on success.
bool WindowPid(Display* d, Window w, pid_t& pid) {
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
    if (pidAtom == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool got = XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                         Success &&
                     data != nullptr && count == 1 && format == 32;
    if (got) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr) XFree(data);
    return got;
}

// Other programs' windows come and go while they are looked at: an error
// about a window that just went away is not the test's failure.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

X11Client::X11Client() {
    // The handler holds for the whole process and stays after this object is gone. Xlib's default
    // one would end the process on the first error.
    XSetErrorHandler(&IgnoreXError);
    // A busy virtual display now and then refuses a connection for a moment.
    for (int attempt = 0; attempt < 50 && display_ == nullptr; ++attempt) {
        // Fifty tries have 49 pauses between them, so giving up takes at least 4.9 s.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        display_ = XOpenDisplay(nullptr);
    }
}

X11Client::~X11Client() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

unsigned long X11Client::FindWindow(pid_t pid, std::chrono::milliseconds timeout) {
    if (display_ == nullptr) return 0;
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        // A window manager puts each window inside a frame of its own: look
        // below the root's children too.
        std::vector<Window> windows{DefaultRootWindow(display_)};
        // The list grows while it is walked, parents before children, so an outer matching window
        // is found before those inside it. The index and the copy in w stay good when insert moves
        // the storage, and 4096 bounds one pass. The root, at index 0, is never a match.
        for (std::size_t i = 0; i < windows.size() && i < 4096; ++i) {
            const Window w = windows[i];
            pid_t owner = 0;
            XWindowAttributes attributes;
            if (i > 0 && WindowPid(display_, w, owner) && owner == pid && XGetWindowAttributes(display_, w, &attributes) != 0 &&
                attributes.map_state == IsViewable) {
                return w;
            }
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int n = 0;
            if (XQueryTree(display_, w, &root, &parent, &children, &n) != 0 && children != nullptr) {
                windows.insert(windows.end(), children, children + n);
                XFree(children);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return 0;
}

long X11Client::Pixel(unsigned long window, int x, int y) {
    if (display_ == nullptr) return -1;
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return -1;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // Drops what lies above the 24 colour bits, so no colour can be mistaken for -1.
    return static_cast<long>(p & 0xFFFFFF);
}

std::vector<long> X11Client::Pixels(unsigned long window, int x, int y, int width, int height) {
    std::vector<long> out(static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0), -1);
    int wx = 0, wy = 0, ww = 0, wh = 0;
    if (display_ == nullptr || !Geometry(window, wx, wy, ww, wh)) return out;
    // Only what is on the screen can be read.
    const int screenWidth = DisplayWidth(display_, DefaultScreen(display_));
    const int screenHeight = DisplayHeight(display_, DefaultScreen(display_));
    // For a 200 wide window at wx = -30, a request of x = 10, width = 50 gives x0 = 30 and x1 =
    // 60: the first 20 entries of each row stay -1, and column 30 lands at entry 20.
    const int x0 = std::max({x, -wx, 0}), y0 = std::max({y, -wy, 0});
    const int x1 = std::min({x + width, screenWidth - wx, ww}), y1 = std::min({y + height, screenHeight - wy, wh});
    if (x1 <= x0 || y1 <= y0) return out;
    XImage* image = XGetImage(display_, window, x0, y0, x1 - x0, y1 - y0, AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    for (int j = y0; j < y1; ++j) {
        for (int i = x0; i < x1; ++i) {
            out[static_cast<std::size_t>(j - y) * width + (i - x)] = static_cast<long>(XGetPixel(image, i - x0, j - y0) & 0xFFFFFF);
        }
    }
    XDestroyImage(image);
    return out;
}

bool X11Client::Geometry(unsigned long window, int& x, int& y, int& width, int& height) {
    if (display_ == nullptr) return false;
    XWindowAttributes a;
    if (XGetWindowAttributes(display_, window, &a) == 0) return false;
    Window child = 0;
    // The attributes' x and y are relative to the parent, which may be a frame, so the window's
    // own corner is translated to root coordinates.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    width = a.width;
    height = a.height;
    return true;
}

bool X11Client::FrameGeometry(unsigned long window, int& x, int& y, int& width, int& height) {
    if (display_ == nullptr) return false;
    Window w = window;
    for (;;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(display_, w, &root, &parent, &children, &n) == 0) return false;
        if (children != nullptr) XFree(children);
        // The child of the root is the frame, or the window itself when nothing frames it. A
        // parent of 0 means w is the root.
        if (parent == root || parent == 0) break;
        w = parent;
    }
    return Geometry(w, x, y, width, height);
}

void X11Client::MoveMouse(int x, int y) {
    // Xlib queues requests, so without the flush the event could wait here until a later call.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
}

void X11Client::Click(int button) {
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
    XFlush(display_);
}

void X11Client::Key(const char* keysymName) {
    // Only the key itself is pressed: for a shifted character, hold Shift with KeyState around
    // this call.
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysymName));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
}

void X11Client::Button(int button, bool down) {
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), down ? True : False, CurrentTime);
    XFlush(display_);
}

void X11Client::KeyState(const char* keysymName, bool down) {
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysymName));
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    XFlush(display_);
}

void X11Client::RequestClose(unsigned long window) {
    if (display_ == nullptr) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window.
    // That client decides whether to close, so a return from here does not mean the window is
    // gone.
    XSendEvent(display_, window, False, NoEventMask, &e);
    // Once the server has answered, the request is on its way to the window.
    XSync(display_, False);
}

void CloseWindowOfProcess(pid_t pid, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // pid must be a child of this process: ChildEnded takes any other as ended, and the loop would
    // not run.
    while (!ChildEnded(pid) && std::chrono::steady_clock::now() < end) {
        // Asked again while the window stays, over a new connection: a
        // request that reached it before it listened, or a connection the
        // display refused, is not the program's fault.
        X11Client x;
        if (const unsigned long w = x.FindWindow(pid, std::chrono::seconds(1))) x.RequestClose(w);
        // With a timeout of 25 s and a window found at once, requests go out at about 0, 10 and 20
        // s, and the last wait is cut to 5 s.
        const auto until = std::min(end, std::chrono::steady_clock::now() + std::chrono::seconds(10));
        while (!ChildEnded(pid) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (ChildEnded(pid)) return;
    // Still running: say where each thread is, then end it, so the test
    // fails with that instead of waiting for the suite's timeout.
    PrintThreadsAndKill(static_cast<int>(pid), "the program did not close its window in time");
}

}  // namespace testsupport
