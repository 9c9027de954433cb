// The programs' hand-built networks. Their weights are written down here, not
// trained: each model does a small, predictable job that the programs and
// their tests can check.
#pragma once

#include "ModelFormat.h"

namespace quorvelle::models {

// Both main networks name the EyeOpenings locator stage: the library finds
// the faces and their eyes' openings, runs the network only around them and
// keeps the photograph everywhere else. Inside an opening the networks
// retouch what the edition asks for, fading out towards its outline.

// "Ocelline": tiled, 3 (+1 located) -> 4 channels. A clearer iris (detail
// brought out, a small lift that spares the pupil), lighter whites, and the
// openings as the eye mask; the render pass blends the colour only under
// the mask.
synaptor::ModelDesc OcellineModel();

// "Venalis": tiled, 3 (+1 located) -> 3 channels. The photograph itself,
// except in the eyes' openings: a crisper iris edge, lighter and less red
// whites. Everywhere else the output equals the input exactly.
synaptor::ModelDesc VenalisModel();

// "regression_facesize": vector model on 256 x 256 x 3; its output is 1.1
// times the longest upright run of skin (a face with its neck) as a share
// of the frame height, in steps: 0 without skin, about 0.45 at most.
synaptor::ModelDesc FaceSizeModel();

}  // namespace quorvelle::models
