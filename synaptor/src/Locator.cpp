#include "Locator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "LocatorModels.h"
#include "ThreadPool.h"

// The frontal-face detector as dlib makes it, serialized plainly at build
// time and linked in (FaceDetectorData.S).
extern "C" const char synaptor_face_detector[];
extern "C" const char synaptor_face_detector_end[];

namespace synaptor {

namespace {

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

// The check of a found face (LooksLikeAPerson), set on the packaged
// photographs: real faces in colour, black-and-white and strongly graded
// photographs, against ornaments and edge drawings the detector fires on.
constexpr float kSureConfidence = 0.15f;  // the detector's margin above which its word is taken
constexpr float kGreySkin = 0.08f;        // chroma (max - min) / max below which skin counts as grey
constexpr float kMostSkinChroma = 0.95f;  // above: a pure red, no skin
constexpr float kBlueAboveGreen = 0.05f;  // blue may exceed green by this share of red (pink skin)
constexpr float kShadedSkin = 0.25f;      // the skin's median luma against its ninth tenth
constexpr float kDarkEyes = 0.3f;         // where unsure: the eyes' dark tenth against the skin's median
// Skin's green and blue as shares of its red in ordinary light, pale to
// tanned (CastBalance); outside them a photograph has a colour cast.
constexpr float kSkinShare[3][2] = {{1.0f, 1.0f}, {0.6f, 1.0f}, {0.45f, 1.0f}};
constexpr float kFullCast = 0.5f;     // skin this much (as a ratio) outside its range: the whites made grey
constexpr float kMostBalance = 4.0f;  // no channel is raised or lowered further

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

    // A detector for one caller, given back when it is done. A detector
    // keeps the image it scans, so callers that look at once (photographs
    // retouched side by side) each scan with a copy of their own; the copies
    // are kept for the next callers.
    std::unique_ptr<dlib::frontal_face_detector> TakeDetector() {
        Start();
        if (Wait(detectorReady_, detectorLater_)) ReadDetector();
        std::lock_guard<std::mutex> lock(mutex_);
        if (!spareDetectors_.empty()) {
            std::unique_ptr<dlib::frontal_face_detector> detector = std::move(spareDetectors_.back());
            spareDetectors_.pop_back();
            return detector;
        }
        auto detector = std::make_unique<dlib::frontal_face_detector>();
        CopyFaceDetector(detector_, *detector);
        return detector;
    }

    void GiveBack(std::unique_ptr<dlib::frontal_face_detector> detector) {
        std::lock_guard<std::mutex> lock(mutex_);
        spareDetectors_.push_back(std::move(detector));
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

    // Reading the plain copy back costs milliseconds; decoding the
    // compressed one built into dlib costs about a second of CPU.
    void ReadDetector() {
        dlib::frontal_face_detector detector;
        std::istringstream in(std::string(synaptor_face_detector, synaptor_face_detector_end));
        ReadFaceDetector(in, detector);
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
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(LandmarkModelPath(), "rb"), std::fclose);
            if (!file) throw std::runtime_error("it cannot be opened");
            StoppableFile buffer(file.get(), stop_);
            std::istream in(&buffer);
            auto loaded = std::make_unique<dlib::shape_predictor>();
            ReadLandmarkModel(in, *loaded);
            if (loaded->num_parts() != 68) throw std::runtime_error("it does not have 68 points");
            model = std::move(loaded);
        } catch (const std::exception& e) {
            failure = std::string("The face landmark model ") + LandmarkModelPath() + " cannot be read: " + e.what();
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
    std::vector<std::unique_ptr<dlib::frontal_face_detector>> spareDetectors_;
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
std::vector<FoundFace> Detect(const ImageView& in, double f, dlib::frontal_face_detector& detector) {
    const int tw = std::max(1, static_cast<int>(std::lround(in.width * f)));
    const int th = std::max(1, static_cast<int>(std::lround(in.height * f)));
    const Picture copy = Resample(in, 0, 0, in.width, in.height, tw, th);
    std::vector<FoundFace> faces;
    const double kx = double(in.width) / tw, ky = double(in.height) / th;
    std::vector<dlib::rect_detection> found;
    FindFaces(detector, copy, found);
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
    const dlib::full_object_detection shape = FindLandmarks(model, crop, box);
    for (int e = 0; e < 2; ++e)
        for (int i = 0; i < 6; ++i) {
            const dlib::point p = shape.part(36 + e * 6 + i);
            face.eyes[e][i] = PointF{static_cast<float>(x0 + (p.x() + 0.5) * kx),
                                     static_cast<float>(y0 + (p.y() + 0.5) * ky)};
        }
}

// What the cheeks and nose show: the pixels from a little below the lower
// lids to about the mouth, between the eyes' centres.
struct SkinSample {
    std::array<float, 3> mean{};  // red, green, blue
    float median = 0.0f, high = 0.0f;  // luma: the middle and the ninth tenth
    bool empty = true;
};

float Luma(const float* p) { return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]; }

PointF Centre(const EyeOutline& o) { return PointF{(o[0].x + o[3].x) / 2, (o[0].y + o[3].y) / 2}; }

SkinSample SampleSkin(const ImageView& in, const FoundFace& face) {
    const PointF a = Centre(face.eyes[0]), b = Centre(face.eyes[1]);
    const float apart = std::hypot(b.x - a.x, b.y - a.y);
    float lids = std::max(a.y, b.y);
    for (const EyeOutline& o : face.eyes) lids = std::max({lids, o[4].y, o[5].y});
    const int x0 = std::max(0, static_cast<int>(std::min(a.x, b.x)));
    const int x1 = std::min(in.width, static_cast<int>(std::max(a.x, b.x)));
    const int y0 = std::max(0, static_cast<int>(lids + 0.15f * apart));
    const int y1 = std::min(in.height, static_cast<int>(lids + 0.6f * apart));
    SkinSample s;
    std::vector<float> lumas;
    double sum[3] = {0, 0, 0};
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const float* p = in.data + (static_cast<std::size_t>(y) * in.width + x) * in.channels;
            lumas.push_back(Luma(p));
            for (int k = 0; k < 3; ++k) sum[k] += p[k];
        }
    if (lumas.empty()) return s;
    s.empty = false;
    for (int k = 0; k < 3; ++k) s.mean[k] = static_cast<float>(sum[k] / lumas.size());
    std::nth_element(lumas.begin(), lumas.begin() + lumas.size() / 2, lumas.end());
    s.median = lumas[lumas.size() / 2];
    std::nth_element(lumas.begin(), lumas.begin() + lumas.size() * 9 / 10, lumas.end());
    s.high = lumas[lumas.size() * 9 / 10];
    return s;
}

struct EyePixel {
    float luma;
    std::array<float, 3> rgb;
};

// The pixels inside both openings.
std::vector<EyePixel> PixelsOfEyes(const ImageView& in, const FoundFace& face) {
    std::vector<EyePixel> pixels;
    for (const EyeOutline& o : face.eyes) {
        float x0 = o[0].x, x1 = o[0].x, y0 = o[0].y, y1 = o[0].y;
        for (const PointF& p : o) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        for (int y = std::max(0, static_cast<int>(y0)); y <= std::min(in.height - 1, static_cast<int>(y1)); ++y)
            for (int x = std::max(0, static_cast<int>(x0)); x <= std::min(in.width - 1, static_cast<int>(x1)); ++x)
                if (InsideOutline(PointF{x + 0.5f, y + 0.5f}, o)) {
                    const float* p = in.data + (static_cast<std::size_t>(y) * in.width + x) * in.channels;
                    pixels.push_back(EyePixel{Luma(p), {p[0], p[1], p[2]}});
                }
    }
    return pixels;
}

bool Darker(const EyePixel& a, const EyePixel& b) { return a.luma < b.luma; }

// The tenth darkest luma inside the openings (1 without any pixel).
float DarkOfEyes(std::vector<EyePixel> pixels) {
    if (pixels.empty()) return 1.0f;
    std::nth_element(pixels.begin(), pixels.begin() + pixels.size() / 10, pixels.end(), Darker);
    return pixels[pixels.size() / 10].luma;
}

// The mean colour of the lightest quarter inside the openings: the whites,
// where any show (zero without any pixel).
std::array<float, 3> WhitesOfEyes(std::vector<EyePixel> pixels) {
    std::array<float, 3> mean{};
    if (pixels.empty()) return mean;
    const std::size_t from = pixels.size() * 3 / 4;
    std::nth_element(pixels.begin(), pixels.begin() + from, pixels.end(), Darker);
    for (std::size_t i = from; i < pixels.size(); ++i)
        for (int k = 0; k < 3; ++k) mean[k] += pixels[i].rgb[k] / static_cast<float>(pixels.size() - from);
    return mean;
}

// Whether a found face is a person's: the detector also fires on drawings,
// emblems and ornaments. The skin below the eyes must be skin-coloured
// (red the strongest channel and blue the weakest, short of a pure red; or
// grey, as in a black-and-white photograph), and shaded rather than dark
// with a few light lines (an edge drawing); and where the detector is
// unsure, the eyes must hold something clearly darker than that skin (an
// iris, a pupil, lashes).
bool LooksLikeAPerson(const FoundFace& face, const SkinSample& skin, const std::vector<EyePixel>& eyes) {
    if (skin.empty) return false;
    const float r = skin.mean[0], g = skin.mean[1], b = skin.mean[2];
    const float most = std::max({r, g, b}), least = std::min({r, g, b});
    const float chroma = most > 0.0f ? (most - least) / most : 0.0f;
    const bool grey = chroma < kGreySkin;
    const bool skinHue = r >= g && b <= g + kBlueAboveGreen * r && chroma <= kMostSkinChroma;
    if (!grey && !skinHue) return false;
    if (skin.median < kShadedSkin * skin.high || skin.median <= 0.0f) return false;
    if (face.confidence >= kSureConfidence) return true;
    return DarkOfEyes(eyes) <= kDarkEyes * skin.median;
}

// Gains for the face's eyes that take a strong colour cast out of them (a
// graded or tinted photograph). The skin tells how strong a cast is: its
// green and blue against its red, beyond the range skin shows in ordinary
// light. Where it is strong, the gains make the whites grey; where it is
// slight, they go part of the way; in ordinary light they are 1.
std::array<float, 3> CastBalance(const SkinSample& skin, const std::vector<EyePixel>& eyes) {
    std::array<float, 3> gains{1.0f, 1.0f, 1.0f};
    const float red = skin.mean[0];
    if (red <= 0.0f) return gains;
    float cast = 1.0f;  // how far the skin is outside its range, as a ratio
    for (int c = 1; c < 3; ++c) {
        const float share = std::max(skin.mean[c] / red, 1e-3f);
        cast = std::max({cast, kSkinShare[c][0] / share, share / kSkinShare[c][1]});
    }
    const float part = std::clamp((cast - 1.0f) / kFullCast, 0.0f, 1.0f);
    if (part <= 0.0f) return gains;
    const std::array<float, 3> whites = WhitesOfEyes(eyes);
    for (int c = 1; c < 3; ++c) {
        const float grey = whites[c] > 0.0f ? whites[0] / whites[c] : 1.0f;
        gains[c] = std::pow(std::clamp(grey, 1.0f / kMostBalance, kMostBalance), part);
    }
    return gains;
}

}  // namespace

void PrepareLocator() { Parts().Start(); }

bool InsideOutline(PointF p, const EyeOutline& o) {
    bool in = false;
    for (std::size_t i = 0, j = o.size() - 1; i < o.size(); j = i++) {
        if ((o[i].y > p.y) != (o[j].y > p.y) &&
            p.x < (o[j].x - o[i].x) * (p.y - o[i].y) / (o[j].y - o[i].y) + o[i].x)
            in = !in;
    }
    return in;
}

bool LocateFaces(const ImageView& image, bool withEyes, std::vector<FoundFace>& faces, std::string& error) {
    faces.clear();
    if (image.data == nullptr || image.width <= 0 || image.height <= 0 || image.channels < 3) return true;
    {
        std::unique_ptr<dlib::frontal_face_detector> detector = Parts().TakeDetector();
        const double first = DetectorScale(image, kFirstLookPixels);
        faces = Detect(image, first, *detector);
        const double second = DetectorScale(image, kSecondLookPixels);
        if (faces.empty() && second > first * 1.1) faces = Detect(image, second, *detector);
        Parts().GiveBack(std::move(detector));
    }
    std::sort(faces.begin(), faces.end(), [](const FoundFace& a, const FoundFace& b) { return a.height > b.height; });
    if (!withEyes || faces.empty()) return true;
    const dlib::shape_predictor* model = Parts().Landmarks(error);
    if (model == nullptr) return false;
    std::vector<FoundFace> people;
    for (FoundFace& face : faces) {
        ReadEyes(image, *model, face);
        const SkinSample skin = SampleSkin(image, face);
        const std::vector<EyePixel> eyes = PixelsOfEyes(image, face);
        if (!LooksLikeAPerson(face, skin, eyes)) continue;
        face.balance = CastBalance(skin, eyes);
        people.push_back(face);
    }
    faces = std::move(people);
    return true;
}

}  // namespace synaptor
