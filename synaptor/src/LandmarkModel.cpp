/*
 * Gives the landmark file's path, which a build can override by macro.
 */
#include "Locator.h"

#ifndef SYNAPTOR_LANDMARK_MODEL
#define SYNAPTOR_LANDMARK_MODEL "/usr/share/dlib/shape_predictor_68_face_landmarks.dat"
#endif

namespace synaptor {

const char* LandmarkModelPath() { return SYNAPTOR_LANDMARK_MODEL; }

}  // namespace synaptor
