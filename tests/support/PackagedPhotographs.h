// Real photographs for the tests: the example images that Debian's
// opencv-doc package ships (scripts/install-deps.sh installs it). They are
// read where the package puts them and never copied into the project.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct Photograph {
    int width = 0, height = 0;
    std::vector<float> rgb;  // width x height x 3, top row first, 0..1
};

// The package's image of that file name (from its documentation folder);
// false when it is not installed or cannot be read.
bool LoadPackagedPhotograph(const std::string& name, Photograph& photo);

// The photograph enlarged (bilinear, pixel centres aligned) to width x height.
Photograph Enlarged(const Photograph& photo, int width, int height);

// What a test says when it skips for want of the package.
inline const char* kNoPackagedPhotographs =
    "the opencv-doc package's example photographs are not installed (scripts/install-deps.sh installs them)";

}  // namespace testsupport
