// A generated portrait for tests, benchmarks and the sample photograph: a
// skin-coloured face on a cool grey background, with two small dark discs on
// light surrounds where the eyes are. The face-size network counts skin
// pixels; the main network's eye mask lights up on dark discs of about three
// pixels' radius with a light ring around them.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

struct PortraitSpec {
    int width = 640;
    int height = 480;
    float faceShare = 0.5f;   // part of the picture the face covers
    float eyeRadius = 3.0f;   // dark disc, pixels
    float surroundRadius = 8.0f;  // light surround, pixels
};

struct Eye {
    float x, y;
};

struct Portrait {
    int width = 0, height = 0;
    std::vector<float> rgb;  // width x height x 3, top row first, 0..1
    Eye eyes[2];
    float skinShare = 0.0f;  // measured share of skin-coloured pixels
};

Portrait MakePortrait(const PortraitSpec& spec);

// The colours the portrait is drawn with.
inline constexpr float kSkin[3] = {0.86f, 0.64f, 0.52f};
inline constexpr float kBackground[3] = {0.30f, 0.34f, 0.42f};
inline constexpr float kEyeDark[3] = {0.08f, 0.06f, 0.06f};
inline constexpr float kEyeLight[3] = {0.94f, 0.94f, 0.94f};

}  // namespace testsupport
