/*
 * Sets and deletes byte properties on the X root window over one connection that a Session opens
 * and closes; without a display, publishing and removing do nothing.
 */
#include "RootWindowAtoms.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace rootatoms {

Session::Session() : display_(XOpenDisplay(nullptr)) {}

Session::~Session() {
    if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

void Session::Publish(const std::string& atomName, const std::vector<uint8_t>& bytes) {
    auto* display = static_cast<Display*>(display_);
    if (display == nullptr) return;
    const Atom atom = XInternAtom(display, atomName.c_str(), False);
    XChangeProperty(display, DefaultRootWindow(display), atom, XA_CARDINAL, 8, PropModeReplace, bytes.data(),
                    static_cast<int>(bytes.size()));
    // Waits until the server has handled the change, so another client can read it once this
    // returns.
    XSync(display, False);
}

void Session::Remove(const std::string& atomName) {
    auto* display = static_cast<Display*>(display_);
    if (display == nullptr) return;
    XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, atomName.c_str(), False));
    XSync(display, False);
}

}  // namespace rootatoms
