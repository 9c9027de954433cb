// Running a model that names a locator stage (ModelDesc::stage).
//
// EyeOpenings (tiled models): the locator finds the faces and their eyes'
// openings on the whole photograph; the network then runs only on a region
// around each opening, with a further input channel telling how far inside
// the opening each pixel lies (0 outside, rising to 1 a few percent of the
// eye's width inside its outline). Every output pixel outside the openings
// is the photograph itself (its colour channels, 0 in further channels), so
// a photograph in which no face is found comes back unchanged, and the cost
// follows the eyes' area, not the photograph's.
//
// FaceHeights (vector models): two constant channels follow the caller's
// input, the largest face's height (brows to chin taken as four fifths of
// it) as a share of the input's height (0 when none is found) and 1 where a
// face was found (else 0).
#pragma once

#include <string>
#include <vector>

#include "Network.h"
#include "Tiling.h"

namespace synaptor {

// As PredictByTiles, for a model whose stage is EyeOpenings; input has the
// model's input channels less the stage's one.
RunStatus PredictOnOpenings(const Network& net, const ImageView& input, int tile, int step, int scale,
                            const TileProgress& progress, float* output, std::string& error,
                            ForwardStats* stats = nullptr);

// One rectangle of a located run's output: [x, x + width) x [y, y + height)
// and the output's pixels over it (the model's output channels).
struct OutputPatch {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<float> pixels;
};

// As PredictOnOpenings, but gives back only a patch around each opening:
// outside the patches the output is the photograph itself, and patches that
// overlap hold the same values there. No face, no patch.
RunStatus PredictPatchesOnOpenings(const Network& net, const ImageView& input, int tile, int step, int scale,
                                   const TileProgress& progress, std::vector<OutputPatch>& patches,
                                   std::string& error, ForwardStats* stats = nullptr);

// The two FaceHeights values for a vector model's input; false with the
// reason when the locator cannot run.
bool FaceHeightValues(const ImageView& input, float& share, float& found, std::string& error);

}  // namespace synaptor
