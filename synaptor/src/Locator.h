// The learned locator a model can name as its stage: frontal faces by a
// histogram-of-gradients detector, and the outline of each eye's opening
// by a 68-point face-landmark model (points 36-41 and 42-47).
//
// The detector is built into the library. The landmark model is the
// system's installed copy (SYNAPTOR_LANDMARK_MODEL). Both are read once per
// process, in the background from PrepareLocator on (or from the first
// LocateFaces); a failure to read the landmark model is told to the first
// photograph in which a face is found, and to every later one.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "Tiling.h"

namespace synaptor {

struct PointF {
    float x = 0.0f;
    float y = 0.0f;
};

using EyeOutline = std::array<PointF, 6>;

struct FoundFace {
    float left = 0.0f, top = 0.0f, width = 0.0f, height = 0.0f;  // the detector's box, input pixels
    float confidence = 0.0f;                                      // the detector's margin over its threshold
    std::array<EyeOutline, 2> eyes;                               // the openings, input pixels (with eyes only)
    // Per channel, the gains that take a strong colour cast out of the
    // eyes before they are retouched (with eyes only; 1 in ordinary light).
    std::array<float, 3> balance{1.0f, 1.0f, 1.0f};
};

// Whether p lies inside the outline (even-odd rule).
bool InsideOutline(PointF p, const EyeOutline& o);

// Starts reading the detector and the landmark model on threads of their
// own, unless started already; returns at once.
void PrepareLocator();

// Faces of an interleaved image (channels 0-2 are red, green, blue in
// 0..1), largest first. The detector finds faces at least 80 pixels high in
// the copy it sees: a small photograph enlarged to about a megapixel (at
// most twice), a larger one at the size that makes a 60-pixel face 80
// pixels high, but no larger than about 1.5 megapixels, and where that
// finds nothing, no larger than about four. With eyes,
// each face's landmarks are read from the photograph around it, and only
// the faces that look like a person's are kept (the detector also fires on
// ornaments and drawings); false with the reason when the landmark model
// cannot be read.
bool LocateFaces(const ImageView& image, bool withEyes, std::vector<FoundFace>& faces, std::string& error);

// Where the landmark model is read from. Defined on its own (LandmarkModel.cpp,
// compiled with SYNAPTOR_LANDMARK_MODEL) so that a locator looking elsewhere
// needs no second compile of the detector.
const char* LandmarkModelPath();

}  // namespace synaptor
