// Real photographs for the tests: the example images that Debian's
// opencv-doc and python-matplotlib-data packages ship
// (scripts/install-deps.sh installs them). They are read where the
// packages put them and never copied into the project.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct Photograph {
    int width = 0, height = 0;
    std::vector<float> rgb;  // width x height x 3, top row first, 0..1
};

// The packages' image of that file name (from their documentation and
// sample folders); false when it is not installed or cannot be read.
bool LoadPackagedPhotograph(const std::string& name, Photograph& photo);

// The photograph enlarged (bilinear, pixel centres aligned) to width x height.
Photograph Enlarged(const Photograph& photo, int width, int height);

// What a test says when it skips for want of the package.
inline const char* kNoPackagedPhotographs =
    "the example photographs of the opencv-doc or python-matplotlib-data package are not installed "
    "(scripts/install-deps.sh installs them)";

}  // namespace testsupport
