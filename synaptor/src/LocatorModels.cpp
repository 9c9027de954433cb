/*
 * Hands each call straight to dlib and adds no checks, so the exception dlib throws on an
 * unreadable stream reaches the caller.
 */
#include "LocatorModels.h"

namespace synaptor {

void ReadFaceDetector(std::istream& in, dlib::frontal_face_detector& detector) { dlib::deserialize(detector, in); }

void ReadLandmarkModel(std::istream& in, dlib::shape_predictor& model) { dlib::deserialize(model, in); }

void CopyFaceDetector(const dlib::frontal_face_detector& from, dlib::frontal_face_detector& to) { to = from; }

// Scanning changes the detector's own state, so callers working at the same time each need their
// own copy.
void FindFaces(dlib::frontal_face_detector& detector, const Picture& picture, std::vector<dlib::rect_detection>& found) {
    detector(picture, found);
}

dlib::full_object_detection FindLandmarks(const dlib::shape_predictor& model, const Picture& picture,
                                          const dlib::rectangle& box) {
    return model(picture, box);
}

}  // namespace synaptor
