// The programs' hand-built networks. Their weights are written down here, not
// trained: each model does a small, predictable job that the programs and
// their tests can check.
#pragma once

#include "ModelFormat.h"

namespace quorvelle::models {

// Both main networks find eyes the same way, on the photograph pooled to
// half and a quarter of its size: an iris (a dark round blob, not
// skin-coloured, darker than the ring around it) with light, colourless
// whites on both sides, skin above and below and beyond the eye's corners,
// at nine sizes half an octave apart (iris radii of about 3 to 45 pixels at
// the working scale), spread over the opening of the eye and cut back where
// the pixel is skin.

// "Ocelline": tiled, 3 -> 4 channels. Clearer colour (detail and contrast
// brought out, a small lift) and the eye mask; the render pass blends the
// colour only under the mask.
synaptor::ModelDesc OcellineModel();

// "Venalis": tiled, 3 -> 3 channels. The photograph itself, except in the
// eyes (iris, pupil, whites, lashes): a crisper iris, less red, slightly
// lighter whites. Everywhere else the output equals the input exactly.
synaptor::ModelDesc VenalisModel();

// "regression_facesize": vector model on 256 x 256 x 3; its output is 1.1
// times the longest upright run of skin (a face with its neck) as a share
// of the frame height, in steps: 0 without skin, about 0.45 at most.
synaptor::ModelDesc FaceSizeModel();

}  // namespace quorvelle::models
