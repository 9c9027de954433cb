#include "Locator.h"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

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

// One lock for LocateFaces: the detector keeps the image it scans, so two
// threads may not use it at once.
std::mutex& LocatorMutex() {
    static std::mutex m;
    return m;
}

// The landmark file in blocks, read through a stream that ends early (as at
// the file's end) once stop is set, so that unloading the library does not
// wait for a read it no longer needs.
class StoppableFile : public std::streambuf {
public:
    StoppableFile(std::FILE* file, const std::atomic<bool>& stop) : file_(file), stop_(stop), block_(1 << 16) {}

protected:
    int_type underflow() override {
        if (stop_.load(std::memory_order_relaxed)) return traits_type::eof();
        const std::size_t n = std::fread(block_.data(), 1, block_.size(), file_);
        if (n == 0) return traits_type::eof();
        setg(block_.data(), block_.data(), block_.data() + n);
        return traits_type::to_int_type(block_[0]);
    }

private:
    std::FILE* file_;
    const std::atomic<bool>& stop_;
    std::vector<char> block_;
};

// What the locator reads once per process: the detector, decoded from the
// compressed form built into the library (a few tenths of a second), and
// the landmark model from its file (a second and more). Each is read on a
// thread of its own from the moment a model naming the locator stage is
// loaded, so that both are ready, or nearly, when the photograph has been
// decoded; a user waits for what it needs. A failure to read the landmark
// model is kept and told to every caller that needs eyes.
class LocatorParts {
public:
    ~LocatorParts() {
        stop_.store(true);
        if (detectorThread_.joinable()) detectorThread_.join();
        if (landmarkThread_.joinable()) landmarkThread_.join();
    }

    void Start() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (started_) return;
        started_ = true;
        // Without a thread to spare, or when the read on it fails (out of
        // memory), a part is read by its first user, who is told why not.
        try {
            detectorThread_ = std::thread([this] {
                try {
                    ReadDetector();
                } catch (...) {
                    Defer(detectorLater_);
                }
            });
        } catch (const std::system_error&) {
            detectorLater_ = true;
        }
        try {
            landmarkThread_ = std::thread([this] { ReadLandmarks(); });
        } catch (const std::system_error&) {
            landmarksLater_ = true;
        }
    }

    // The callers hold LocatorMutex: one at a time.
    dlib::frontal_face_detector& Detector() {
        Start();
        if (Wait(detectorReady_, detectorLater_)) ReadDetector();
        return detector_;
    }

    // Null with the reason when the model cannot be read.
    const dlib::shape_predictor* Landmarks(std::string& error) {
        Start();
        if (Wait(landmarksReady_, landmarksLater_)) ReadLandmarks();
        std::lock_guard<std::mutex> lock(mutex_);
        if (!landmarks_) error = failure_;
        return landmarks_.get();
    }

private:
    // Waits until the part is ready or left to its user; true for the latter.
    bool Wait(const bool& ready, const bool& later) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return ready || later; });
        return !ready;
    }

    void Defer(bool& later) {
        std::lock_guard<std::mutex> lock(mutex_);
        later = true;
        ready_.notify_all();
    }

    void ReadDetector() {
        dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
        std::lock_guard<std::mutex> lock(mutex_);
        detector_ = std::move(detector);
        detectorReady_ = true;
        detectorLater_ = false;
        ready_.notify_all();
    }

    void ReadLandmarks() {
        std::unique_ptr<dlib::shape_predictor> model;
        std::string failure;
        try {
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(SYNAPTOR_LANDMARK_MODEL, "rb"), std::fclose);
            if (!file) throw std::runtime_error("it cannot be opened");
            StoppableFile buffer(file.get(), stop_);
            std::istream in(&buffer);
            auto loaded = std::make_unique<dlib::shape_predictor>();
            dlib::deserialize(*loaded, in);
            if (loaded->num_parts() != 68) throw std::runtime_error("it does not have 68 points");
            model = std::move(loaded);
        } catch (const std::exception& e) {
            failure = std::string("The face landmark model " SYNAPTOR_LANDMARK_MODEL " cannot be read: ") + e.what();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        landmarks_ = std::move(model);
        failure_ = std::move(failure);
        landmarksReady_ = true;
        landmarksLater_ = false;
        ready_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::atomic<bool> stop_{false};
    bool started_ = false, detectorLater_ = false, landmarksLater_ = false;
    bool detectorReady_ = false, landmarksReady_ = false;
    dlib::frontal_face_detector detector_;
    std::unique_ptr<dlib::shape_predictor> landmarks_;
    std::string failure_;
    std::thread detectorThread_, landmarkThread_;
};

LocatorParts& Parts() {
    static LocatorParts parts;
    return parts;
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
    std::vector<dlib::rect_detection> found;
    Parts().Detector()(copy, found);
    for (const dlib::rect_detection& d : found) {
        const dlib::rectangle& r = d.rect;
        FoundFace face;
        face.confidence = static_cast<float>(d.detection_confidence);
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

void PrepareLocator() { Parts().Start(); }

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
    const dlib::shape_predictor* model = Parts().Landmarks(error);
    if (model == nullptr) return false;
    for (FoundFace& face : faces) ReadEyes(image, *model, face);
    return true;
}

}  // namespace synaptor
