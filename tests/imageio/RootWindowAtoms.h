// Sets and removes root-window properties of the X display, as a colour
// manager does for monitor profiles. Kept apart: Xlib's macros clash with
// the test framework's names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rootatoms {

// One connection held for the life of the object: an X server that loses
// its last client resets and forgets every property.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool connected() const { return display_ != nullptr; }
    void Publish(const std::string& atomName, const std::vector<uint8_t>& bytes);
    void Remove(const std::string& atomName);

private:
    void* display_;
};

}  // namespace rootatoms
