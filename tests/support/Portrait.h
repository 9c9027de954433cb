// Generated photographs for tests, benchmarks, the sample photograph and the
// README's crops: a person (skin with shading and texture, eyes with iris,
// pupil, catchlight and whites with faint red veins, brows, nose, lips, hair,
// a knitted garment) in front of a wall with a printed poster, at three
// framings; and two scenes without a face. Everything is drawn from the
// size, the framing and a seed, so the same call gives the same pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

enum class Framing { HeadAndShoulders, HalfLength, FullLength };

struct PortraitSpec {
    int width = 640;
    int height = 480;
    Framing framing = Framing::HeadAndShoulders;
    uint32_t seed = 1;
    float iris[3] = {0.33f, 0.43f, 0.47f};  // the irises' colour (blue-grey; brown is {0.42, 0.26, 0.14})
    float gaze = 0.0f;       // the irises moved sideways by this share of the opening's half width (+: right)
    float whiteShade = 0.0f; // the whites on the photograph's left of each iris darkened by this share
};

// One eye, in pixels: the opening's centre, its half width and half height,
// and the iris's radius and its centre's offset to the right of the opening's.
struct Eye {
    float x = 0, y = 0;
    float irisOffset = 0;
    float irisRadius = 0;
    float halfWidth = 0, halfHeight = 0;
};

struct Portrait {
    int width = 0, height = 0;
    std::vector<float> rgb;  // width x height x 3, top row first, 0..1
    Eye eyes[2];             // zero sizes in a scene without a face
    float headHeight = 0;    // crown to chin, pixels

    // Whether the pixel centre (x + 0.5, y + 0.5) lies inside an eye's
    // opening, its half width and half height each grown by grow pixels.
    bool InEye(int x, int y, float grow = 0.0f) const;
    // Whether it lies inside an iris (clipped by nothing), shrunk by shrink pixels.
    bool InIris(int x, int y, float shrink = 0.0f) const;
    bool HasFace() const { return headHeight > 0; }
};

Portrait MakePortrait(const PortraitSpec& spec);

// Head height as a share of the frame height, per framing.
float HeadShare(Framing framing);

enum class Scene { CoffeeCup, Landscape };
Portrait MakeScene(int width, int height, Scene scene, uint32_t seed = 1);

}  // namespace testsupport
