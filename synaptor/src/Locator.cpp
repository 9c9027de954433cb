#include "Locator.h"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>

#include "ThreadPool.h"

#ifndef SYNAPTOR_LANDMARK_MODEL
#define SYNAPTOR_LANDMARK_MODEL "/usr/share/dlib/shape_predictor_68_face_landmarks.dat"
#endif

namespace synaptor {

namespace {

using Picture = dlib::array2d<dlib::rgb_pixel>;

// The detector finds faces of 80 pixels and more in the copy it looks at:
// a small photograph is enlarged to about a megapixel (at most twice), a
// larger one brought to the size at which a 60-pixel face is 80 pixels
// high, but to no more than about a megapixel and a half; where that finds
// nothing, a second look goes up to about four megapixels.
constexpr double kSmallPixels = 1.0e6;
constexpr double kMaxEnlarge = 2.0;
constexpr double kFirstLookPixels = 1.5e6;
constexpr double kSecondLookPixels = 4.0e6;
constexpr double kSmallestFace = 60.0, kDetectorFace = 80.0;
constexpr double kLandmarkFaceHeight = 200.0;  // the landmark model reads faces at about this size

// One lock for the detector and the landmark model: neither may be used by
// two threads at once, and the landmark model is read only once.
std::mutex& LocatorMutex() {
    static std::mutex m;
    return m;
}

dlib::frontal_face_detector& Detector() {
    static dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    return detector;
}

// The landmark model, read on first use; null with the reason when it
// cannot be. A failure is remembered: the file is not read again.
const dlib::shape_predictor* Landmarks(std::string& error) {
    static std::unique_ptr<dlib::shape_predictor> model;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        try {
            std::ifstream file(SYNAPTOR_LANDMARK_MODEL, std::ios::binary);
            if (!file) throw std::runtime_error("it cannot be opened");
            auto loaded = std::make_unique<dlib::shape_predictor>();
            dlib::deserialize(*loaded, file);
            if (loaded->num_parts() != 68) throw std::runtime_error("it does not have 68 points");
            model = std::move(loaded);
        } catch (const std::exception& e) {
            failure = std::string("The face landmark model " SYNAPTOR_LANDMARK_MODEL " cannot be read: ") + e.what();
        }
    }
    if (!model) error = failure;
    return model.get();
}

uint8_t Byte(double v) { return static_cast<uint8_t>(std::clamp(v * 255.0 + 0.5, 0.0, 255.0)); }

// The source rectangle (x0, y0, w, h) of the image resampled to tw x th:
// averaged over each target pixel's footprint when shrinking, bilinear when
// enlarging.
Picture Resample(const ImageView& in, double x0, double y0, double w, double h, int tw, int th) {
    Picture out(th, tw);
    const double sx = w / tw, sy = h / th;
    const int c = in.channels;
    const auto at = [&](int x, int y, int k) {
        x = std::clamp(x, 0, in.width - 1);
        y = std::clamp(y, 0, in.height - 1);
        return static_cast<double>(in.data[(static_cast<std::size_t>(y) * in.width + x) * c + k]);
    };
    ParallelRows(th, [&](int begin, int end) {
        for (int Y = begin; Y < end; ++Y)
            for (int X = 0; X < tw; ++X) {
                double rgb[3] = {0, 0, 0};
                if (sx >= 1.0 && sy >= 1.0) {
                    const int xa = static_cast<int>(std::floor(x0 + X * sx)), xb = static_cast<int>(std::floor(x0 + (X + 1) * sx));
                    const int ya = static_cast<int>(std::floor(y0 + Y * sy)), yb = static_cast<int>(std::floor(y0 + (Y + 1) * sy));
                    int n = 0;
                    for (int y = ya; y < std::max(yb, ya + 1); ++y)
                        for (int x = xa; x < std::max(xb, xa + 1); ++x, ++n)
                            for (int k = 0; k < 3; ++k) rgb[k] += at(x, y, k);
                    for (double& v : rgb) v /= n;
                } else {
                    const double u = x0 + (X + 0.5) * sx - 0.5, v = y0 + (Y + 0.5) * sy - 0.5;
                    const int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(v));
                    const double fu = u - i, fv = v - j;
                    for (int k = 0; k < 3; ++k)
                        rgb[k] = (at(i, j, k) * (1 - fu) + at(i + 1, j, k) * fu) * (1 - fv) +
                                 (at(i, j + 1, k) * (1 - fu) + at(i + 1, j + 1, k) * fu) * fv;
                }
                out[Y][X] = dlib::rgb_pixel(Byte(rgb[0]), Byte(rgb[1]), Byte(rgb[2]));
            }
    });
    return out;
}

double DetectorScale(const ImageView& in, double largest) {
    const double pixels = double(in.width) * in.height;
    const double enlarge = kDetectorFace / kSmallestFace;
    const double small = std::min(kMaxEnlarge, std::sqrt(kSmallPixels / pixels));
    return small >= enlarge ? small : std::min(enlarge, std::sqrt(largest / pixels));
}

// The detector's faces on a copy at scale f, in input pixels.
std::vector<FoundFace> Detect(const ImageView& in, double f) {
    const int tw = std::max(1, static_cast<int>(std::lround(in.width * f)));
    const int th = std::max(1, static_cast<int>(std::lround(in.height * f)));
    const Picture copy = Resample(in, 0, 0, in.width, in.height, tw, th);
    std::vector<FoundFace> faces;
    const double kx = double(in.width) / tw, ky = double(in.height) / th;
    for (const dlib::rectangle& r : Detector()(copy)) {
        FoundFace face;
        face.left = static_cast<float>(r.left() * kx);
        face.top = static_cast<float>(r.top() * ky);
        face.width = static_cast<float>(r.width() * kx);
        face.height = static_cast<float>(r.height() * ky);
        faces.push_back(face);
    }
    return faces;
}

// The eye outlines of one face, read from the photograph around its box at
// the size the landmark model was made for.
void ReadEyes(const ImageView& in, const dlib::shape_predictor& model, FoundFace& face) {
    const double k = kLandmarkFaceHeight / std::max(1.0f, face.height);
    const double margin = 0.25 * face.height;
    const double x0 = face.left - margin, y0 = face.top - margin;
    const double w = face.width + 2 * margin, h = face.height + 2 * margin;
    const int tw = std::max(1, static_cast<int>(std::lround(w * k)));
    const int th = std::max(1, static_cast<int>(std::lround(h * k)));
    const Picture crop = Resample(in, x0, y0, w, h, tw, th);
    const double kx = w / tw, ky = h / th;
    const dlib::rectangle box(std::lround((face.left - x0) / kx), std::lround((face.top - y0) / ky),
                              std::lround((face.left + face.width - x0) / kx) - 1,
                              std::lround((face.top + face.height - y0) / ky) - 1);
    const dlib::full_object_detection shape = model(crop, box);
    for (int e = 0; e < 2; ++e)
        for (int i = 0; i < 6; ++i) {
            const dlib::point p = shape.part(36 + e * 6 + i);
            face.eyes[e][i] = PointF{static_cast<float>(x0 + (p.x() + 0.5) * kx),
                                     static_cast<float>(y0 + (p.y() + 0.5) * ky)};
        }
}

}  // namespace

bool LocateFaces(const ImageView& image, bool withEyes, std::vector<FoundFace>& faces, std::string& error) {
    faces.clear();
    if (image.data == nullptr || image.width <= 0 || image.height <= 0 || image.channels < 3) return true;
    std::lock_guard<std::mutex> lock(LocatorMutex());
    const double first = DetectorScale(image, kFirstLookPixels);
    faces = Detect(image, first);
    const double second = DetectorScale(image, kSecondLookPixels);
    if (faces.empty() && second > first * 1.1) faces = Detect(image, second);
    std::sort(faces.begin(), faces.end(), [](const FoundFace& a, const FoundFace& b) { return a.height > b.height; });
    if (!withEyes || faces.empty()) return true;
    const dlib::shape_predictor* model = Landmarks(error);
    if (model == nullptr) return false;
    for (FoundFace& face : faces) ReadEyes(image, *model, face);
    return true;
}

}  // namespace synaptor
