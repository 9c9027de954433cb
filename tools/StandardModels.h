// The programs' hand-built networks. Their weights are written down here, not
// trained: each model does a small, predictable job that the programs and
// their tests can check.
#pragma once

#include "ModelFormat.h"

namespace quorvelle::models {

// "Ocelline": tiled, 3 -> 4 channels. Sharpened, slightly brightened colour,
// and a mask that lights up on a small dark disc (radius about 3..5 pixels)
// on a light surround.
synaptor::ModelDesc OcellineModel();

// "Venalis": tiled, 3 -> 3 channels. A soft smoothing of the colour.
synaptor::ModelDesc VenalisModel();

// "regression_facesize": vector model on 256 x 256 x 3; its first output is
// 0.6 times the share of skin-coloured pixels.
synaptor::ModelDesc FaceSizeModel();

}  // namespace quorvelle::models
