// The locator's calls into dlib's detector and landmark model, compiled on
// their own: sanitizer builds compile this file uninstrumented, as the
// system's dlib library itself is, because dlib's templates checked line by
// line were most of the CPU of every sanitized test that looks for a face.
// The locator's own code around these calls (the copies it makes for them,
// what it reads back) stays checked.
#pragma once

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>

#include <istream>
#include <vector>

namespace synaptor {

using Picture = dlib::array2d<dlib::rgb_pixel>;

void ReadFaceDetector(std::istream& in, dlib::frontal_face_detector& detector);
void ReadLandmarkModel(std::istream& in, dlib::shape_predictor& model);
// A detector of its own for a caller that scans beside others.
void CopyFaceDetector(const dlib::frontal_face_detector& from, dlib::frontal_face_detector& to);
void FindFaces(dlib::frontal_face_detector& detector, const Picture& picture, std::vector<dlib::rect_detection>& found);
dlib::full_object_detection FindLandmarks(const dlib::shape_predictor& model, const Picture& picture,
                                          const dlib::rectangle& box);

}  // namespace synaptor
