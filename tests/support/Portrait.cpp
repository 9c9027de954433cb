/*
 * Paints synthetic test pictures, a person before a wall or one of two scenes, by computing each
 * pixel on its own from signed distances to shapes and hashed noise, so the same inputs give the
 * same picture. MakePortrait turns pixel positions into head units, takes the wall colour as
 * background and lets Person::At lay hair, body and face over it; MakeScene does the same kind of
 * layering in pixels. Both hand their pixel function to Fill, which spreads the rows over threads.
 * The eye positions stored in the Portrait come from the same constants as the drawing, so InEye
 * and InIris can tell which pixels belong to an eye without looking at colours.
 */
#include "support/Portrait.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

namespace testsupport {

namespace {

constexpr double kPi = std::numbers::pi;

struct C3 {
    float r, g, b;
};

// The clamp lets callers pass a raw ramp as t: values outside 0..1 simply give a or b.
C3 Mix(C3 a, C3 b, double t) {
    const float f = static_cast<float>(std::clamp(t, 0.0, 1.0));
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}
C3 Scale(C3 a, double s) {
    const float f = static_cast<float>(s);
    return {a.r * f, a.g * f, a.b * f};
}
C3 Add(C3 a, double d) {
    const float f = static_cast<float>(d);
    return {a.r + f, a.g + f, a.b + f};
}

// Deterministic hash of a lattice point to [0, 1).
double Hash(int64_t x, int64_t y, uint32_t seed) {
    // Multiplication binds tighter than ^, so this is the XOR of three products, one each for x, y
    // and the seed. Unsigned arithmetic makes the wraparound well defined, also for negative
    // coordinates.
    uint64_t h = static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^
                 (uint64_t{seed} << 32 | seed) * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    // Dropping 11 bits leaves 53, which a double holds exactly; dividing by 2^53 keeps the result
    // below 1.
    return static_cast<double>(h >> 11) / 9007199254740992.0;
}

// Smooth value noise in [0, 1) on a unit lattice.
double Noise(double x, double y, uint32_t seed) {
    // floor, unlike a plain cast, also rounds negative coordinates down, so the lattice continues
    // evenly across zero, where the face and body are drawn.
    const double fx = std::floor(x), fy = std::floor(y);
    const int64_t ix = static_cast<int64_t>(fx), iy = static_cast<int64_t>(fy);
    double tx = x - fx, ty = y - fy;
    // Easing the fraction makes the slope zero at lattice points, which hides the cell borders;
    // 0.25 becomes 0.15625, while 0, 0.5 and 1 stay put.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const double a = Hash(ix, iy, seed), b = Hash(ix + 1, iy, seed);
    const double c = Hash(ix, iy + 1, seed), d = Hash(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Three octaves, centred on 0 (about -0.5..0.5).
double Fbm(double x, double y, uint32_t seed) {
    // The weights add up to 1, which bounds the sum to half a unit either way. Each octave doubles
    // the frequency and uses its own seed, so the layers do not repeat one another.
    return 0.57 * (Noise(x, y, seed) - 0.5) + 0.29 * (Noise(2 * x, 2 * y, seed + 1) - 0.5) +
           0.14 * (Noise(4 * x, 4 * y, seed + 2) - 0.5);
}

// Coverage of a shape at a pixel whose signed distance to the shape's edge
// is sd pixels (negative inside): one pixel of anti-aliasing.
double Cover(double sd) { return std::clamp(0.5 - sd, 0.0, 1.0); }

// Approximate signed distance to an ellipse, in the units of its axes.
double EllipseDistance(double x, double y, double a, double b) {
    // Divides the implicit ellipse function by the length of its gradient, which is accurate near
    // the edge, where Cover needs it. On a unit circle at x = 1.1 it gives 0.21 / 2.2 = 0.095
    // instead of 0.1; at x = 3 it gives 1.33 instead of 2, so far distances come out too short.
    const double f = (x * x) / (a * a) + (y * y) / (b * b) - 1.0;
    const double gx = 2 * x / (a * a), gy = 2 * y / (b * b);
    const double g = std::sqrt(gx * gx + gy * gy);
    // At the centre the gradient vanishes, so the shorter half axis stands in as the depth.
    return g > 1e-12 ? f / g : -std::min(a, b);
}

// Distance from (x, y) to the segment (ax, ay)-(bx, by).
double SegmentDistance(double x, double y, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double len = dx * dx + dy * dy;
    // Clamping t makes the ends round caps; a segment of zero length counts as a single point.
    const double t = len > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / len, 0.0, 1.0) : 0.0;
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

// Ink of printed text at pixel (x, y) of a page starting at (x0, y0): rows
// of letter-like marks (rings, bars, dots, arches) glyph pixels wide.
double PrintInk(double x, double y, double x0, double y0, double glyph, uint32_t seed) {
    const double cellW = glyph, cellH = glyph * 1.7;
    const double gx = (x - x0) / cellW, gy = (y - y0) / cellH;
    // Besides ending the page at its top left corner, this keeps the casts below equal to floor,
    // which they are only for non-negative values.
    if (gx < 0 || gy < 0) return 0.0;
    const int64_t col = static_cast<int64_t>(gx), row = static_cast<int64_t>(gy);
    double s = gx - col, t = (gy - row) * 1.7;  // t in 0..1.7, letters in 0..1
    // Rows are 1.7 glyphs apart but letters end near 1, so the rest of the cell is the gap between
    // lines.
    if (t > 1.05) return 0.0;
    const double h = Hash(col, row, seed);
    if (h < 0.16 || Hash(row, 7, seed) < 0.1) return 0.0;  // spaces, blank lines
    const double stroke = 0.11;
    double d = 1e9;
    s = (s - 0.5) * 1.1 + 0.5;
    // Picks the shape from the same hash that decided on the space. For h = 0.5 the product is
    // 3.57 and gives case 3; for h = 0.9 it is 6.43, and the remainder wraps 6 to case 0.
    switch (static_cast<int>(h * 6.0 * 1.19) % 6) {
        case 0: d = std::fabs(std::hypot(s - 0.5, t - 0.66) - 0.27); break;                       // o
        case 1: d = SegmentDistance(s, t, 0.5, 0.0, 0.5, 1.0); break;                             // l
        case 2:                                                                                     // i
            d = std::min(SegmentDistance(s, t, 0.5, 0.42, 0.5, 1.0), std::max(0.0, std::hypot(s - 0.5, t - 0.16) - 0.06));
            break;
        case 3:  // n
            d = std::min({SegmentDistance(s, t, 0.25, 0.4, 0.25, 1.0), SegmentDistance(s, t, 0.75, 0.62, 0.75, 1.0),
                          t < 0.62 ? std::fabs(std::hypot(s - 0.5, t - 0.62) - 0.25) : 1e9});
            break;
        case 4:  // e
            d = std::min(std::fabs(std::hypot(s - 0.5, t - 0.66) - 0.27), SegmentDistance(s, t, 0.25, 0.66, 0.75, 0.66));
            // Raises the distance above half the stroke width in this small area, which cuts the
            // opening out of the ring; the crossbar at 0.66 lies above it.
            if (s > 0.62 && t > 0.7 && t < 0.86) d = std::max(d, 0.2);
            break;
        default:  // c
            d = std::fabs(std::hypot(s - 0.5, t - 0.66) - 0.27);
            if (s > 0.66 && std::fabs(t - 0.66) < 0.12) d = 1e9;
            break;
    }
    // Distances so far are in glyph widths; multiplying by glyph turns them into the pixels that
    // Cover expects.
    return Cover((d - stroke / 2) * glyph);
}

// ---------------------------------------------------------------------------
// The person, drawn in head units: u to the right, v down, both in head
// heights; the eye line is v = 0, the crown -0.5, the chin 0.5.
// ---------------------------------------------------------------------------

constexpr double kEyeU = 0.135;       // half the distance between the pupils
constexpr double kEyeV = 0.0;
constexpr double kIris = 0.026;       // iris radius
// Portrait::InEye divides a stored half width by this constant to recover the head height, so the
// drawing and the test rely on the same value.
constexpr double kEyeHalfW = 0.066;   // half width of the opening
constexpr double kLidUp = 0.030;      // upper lid above the iris centre
constexpr double kLidDown = 0.022;    // lower lid below it

const C3 kSkin{0.86f, 0.63f, 0.51f};
const C3 kHair{0.23f, 0.15f, 0.10f};
const C3 kSclera{0.91f, 0.87f, 0.85f};
const C3 kGarment{0.16f, 0.24f, 0.40f};
const C3 kTrousers{0.22f, 0.21f, 0.23f};

// Each drawing method takes a position and the colour beneath it, or a base colour, and returns
// the new colour. All of them are const and the object holds no changing state, so the threads of
// Fill share one instance without locking.
struct Person {
    double px;  // one pixel in head units
    uint32_t seed;
    C3 irisColour;
    double gaze;        // iris offset, head units
    double whiteShade;  // darkening of the whites left of the iris

    // Upper and lower lid of the eye at horizontal offset t (-1..1 over the opening).
    static double LidTop(double t) { return -kLidUp * std::pow(std::max(0.0, 1 - t * t), 0.75); }
    // Offsets from the iris centre with v pointing down, so the upper lid is negative and the
    // lower one positive. Both reach zero at the corners, t = -1 and 1. InEye repeats these two
    // formulas in pixels, so a change here must be made there as well.
    static double LidBottom(double t) { return kLidDown * std::max(0.0, 1 - t * t); }

    // u and v place the skin texture, while shadeU and shadeV say where the point lies on the
    // rounded form, with -1 and 1 at its edges. That lets the face, neck, ears and hands share one
    // texture but be lit each as a form of its own.
    C3 Skin(double u, double v, double shadeU, double shadeV) const {
        // Light from the upper left over a rounded form.
        const double nx = std::clamp(shadeU, -1.0, 1.0), ny = std::clamp(shadeV, -1.0, 1.0);
        const double nz = std::sqrt(std::max(0.0, 1 - 0.6 * (nx * nx + ny * ny)));
        // At the middle of a form the light is 0.62 + 0.42 * 0.86 = 0.98; at the left edge, with
        // ny at 0, it is about 1.02 and at the right edge about 0.67.
        const double light = 0.62 + 0.42 * std::max(0.0, -0.42 * nx - 0.3 * ny + 0.86 * nz);
        C3 c = Scale(kSkin, light);
        // Blotches, a little redness on the cheeks, and pores.
        const double blotch = Fbm(u / 0.07, v / 0.07, seed + 11);
        c.r += static_cast<float>(0.05 * blotch);
        c.g += static_cast<float>(0.035 * blotch);
        // The absolute value of u lets one bell curve serve both cheeks. The blush comes from
        // taking away green and blue, not from adding red.
        const double cheek = std::exp(-(std::pow(std::fabs(u) - 0.17, 2) + std::pow(v - 0.16, 2)) / 0.004);
        c.g -= static_cast<float>(0.04 * cheek);
        c.b -= static_cast<float>(0.02 * cheek);
        // The cell size is tied to the pixel size, so pores stay wider than two pixels at any
        // resolution and do not turn into single pixel noise.
        const double pore = Noise(u / (2.2 * px + 0.002), v / (2.2 * px + 0.002), seed + 12) - 0.5;
        return Add(c, 0.035 * pore);
    }

    C3 HairAt(double u, double v, C3 base) const {
        // Strands flowing down and outwards, with a sheen band.
        const double angle = 0.9 * u + 0.3 * std::sin(v * 6);
        const double along = u * std::cos(angle) + v * std::sin(angle);
        const double across = -u * std::sin(angle) + v * std::cos(angle);
        // The noise is stretched: slow along the strand and fast across it, but with cells at
        // least two pixels wide so that fine hair does not alias in small pictures.
        const double strands = Noise(along * 6, across / std::max(0.006, 2 * px), seed + 21);
        const double sheen = std::exp(-std::pow(v + 0.3 + 0.2 * u * u, 2) / 0.006);
        C3 c = Scale(base, 0.7 + 0.6 * strands);
        return Add(c, 0.12 * sheen * strands);
    }

    // Returns the colour at an offset du, dv from the centre of the opening, where t is du in half
    // widths. It paints white and iris regardless of the lids; Face decides how much of the result
    // shows.
    C3 Eye(double du, double dv, double t, bool left, C3 skin) const {
        // The iris sits a hair below the centre of the opening, moved
        // sideways by the gaze.
        const double eyeU = du;
        // From here du is measured from the iris centre, while eyeU keeps the offset from the
        // opening. The veins need the second, the iris, whites and catchlight the first.
        du -= gaze;
        const double ir = std::hypot(du, dv);
        C3 c;
        if (ir < kIris) {
            const double r = ir / kIris;
            const double theta = std::atan2(dv, du);
            const double fibres = Noise(theta * 14.0, r * 5.0, seed + (left ? 31 : 32)) - 0.5;
            c = Scale(irisColour, 1.0 + 0.55 * fibres);
            c = Mix(c, Scale(irisColour, 1.3), std::exp(-std::pow(r - 0.5, 2) / 0.004));  // collarette
            c = Mix(c, C3{0.10f, 0.13f, 0.15f}, std::clamp((r - 0.8) / 0.2, 0.0, 1.0) * 0.8);  // limbal ring
            // The pupil takes 0.38 of the iris radius; dividing by px converts head units to
            // pixels for the anti-aliasing.
            const double pupil = Cover((ir - 0.38 * kIris) / px);
            c = Mix(c, C3{0.035f, 0.03f, 0.035f}, pupil);
            // Edge of the iris against the white, anti-aliased.
            const double edge = Cover((ir - kIris) / px);
            C3 white = kSclera;
            c = Mix(white, c, edge);
        } else {
            c = kSclera;
        }
        // Starts one pixel inside the iris, so the blend at its rim has a shaded white to mix
        // with.
        if (ir >= kIris - px) {
            // The white: darker towards the corners, faintly reddish, with veins.
            C3 w = Scale(kSclera, (1.0 - 0.22 * t * t) * (du < 0 ? 1.0 - whiteShade : 1.0));
            w.g -= static_cast<float>(0.04 * t * t);
            w.b -= static_cast<float>(0.04 * t * t);
            double vein = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double side = du < 0 ? -1 : 1;
                const double y0 = (k - 1) * 0.008 + 0.003 * std::sin(k * 2.1 + (left ? 0 : 1));
                // Each vein runs from near the corner on the pixel's side of the iris to just
                // outside the rim. The gaze is added to the inner end only, because the corners
                // stay where they are when the iris moves.
                const double x1 = gaze + side * kIris * 1.1, x0 = side * kEyeHalfW * 0.95;
                const double wiggle = 0.0025 * std::sin(du / 0.006 + k);
                // The inner end has 0.4 of the outer height, so the three veins draw together
                // towards the iris.
                const double d = SegmentDistance(eyeU, dv + wiggle, x0, y0, x1, y0 * 0.4);
                vein = std::max(vein, Cover((d - 0.0012) / px) * 0.4);
            }
            const C3 red{0.74f, 0.36f, 0.36f};
            const C3 white = Mix(w, red, vein);
            c = ir >= kIris ? white : Mix(white, c, Cover((ir - kIris) / px));
        }
        // Catchlight, upper right of the pupil.
        const double cl = std::hypot(du - 0.3 * kIris, dv + 0.32 * kIris);
        c = Mix(c, C3{0.98f, 0.98f, 0.97f}, Cover((cl - 0.17 * kIris) / px));
        // Lid shadow on the upper part.
        const double top = LidTop(t);
        // Right at the lid the eye is 35 percent darker; 0.008 head heights below it, about 13
        // percent.
        c = Scale(c, 1.0 - 0.35 * std::exp(-(dv - top) / 0.008));
        (void)skin;
        return c;
    }

    // Paints from back to front over c, the colour already there. Ears go straight onto c, whereas
    // everything inside the face oval is collected in f and blended onto c once at the end.
    C3 Face(double u, double v, C3 c) const {
        // Ears, behind the face.
        for (int s : {-1, 1}) {
            const double d = EllipseDistance(u - s * 0.335, v - 0.04, 0.05, 0.1);
            if (d < 2 * px) c = Mix(c, Scale(Skin(u, v, s * 0.9, 0.1), 0.92), Cover(d / px));
        }
        const double fd = EllipseDistance(u, v - 0.02, 0.33, 0.48);
        // Beyond two pixels outside the oval its coverage is zero, so the costly features are
        // skipped and only the ears may have changed c.
        if (fd > 2 * px) return c;
        C3 f = Skin(u, v, u / 0.33, (v - 0.02) / 0.48);
        // The nose: a shadow on its far side and two nostrils.
        f = Scale(f, 1.0 - 0.12 * std::exp(-(std::pow(u - 0.03, 2) / 0.0004 + std::pow(v - 0.1, 2) / 0.006)));
        for (int s : {-1, 1}) {
            const double d = EllipseDistance(u - s * 0.03, v - 0.17, 0.016, 0.008);
            f = Mix(f, C3{0.38f, 0.22f, 0.19f}, Cover(d / px) * 0.85);
        }
        // Lips and the line between them.
        {
            const double lu = u / 0.095;
            if (std::fabs(lu) < 1.1) {
                // The bell term lowers the lip edge at the centre and makes the notch. At lu = 0
                // the top is 0.265 - 0.012 + 0.008 = 0.261, at the mouth corners 0.265.
                const double top = 0.265 - 0.012 * (1 - lu * lu) + 0.008 * std::exp(-lu * lu / 0.02);
                const double mid = 0.29 + 0.004 * lu * lu;
                const double bottom = 0.29 + 0.034 * (1 - lu * lu);
                const double inside = std::min(v - top, bottom - v) / px;
                if (std::fabs(lu) < 1 && inside > -1) {
                    C3 lip{0.72f, 0.38f, 0.38f};
                    lip = Scale(lip, 0.9 + 0.15 * (v > mid ? 1 : 0) - 0.1 * lu * lu);
                    lip = Add(lip, 0.03 * (Noise(u / 0.004, v / 0.02, seed + 41) - 0.5));
                    // The second factor fades the lips out over the last 8 percent of the half
                    // width, where the upper and lower edges do not quite meet.
                    f = Mix(f, lip, Cover(-inside) * std::min(1.0, (1 - std::fabs(lu)) / 0.08));
                }
                const double line = std::fabs(v - mid) / px;
                if (std::fabs(lu) < 1) f = Mix(f, C3{0.33f, 0.14f, 0.14f}, Cover(line - 0.0035 / px) * 0.9);
            }
        }
        // Eyebrows.
        for (int s : {-1, 1}) {
            const double bu = (u - s * 0.145) / 0.08;
            if (std::fabs(bu) < 1.1) {
                const double centre = -0.095 - 0.018 * (1 - bu * bu) + 0.006 * s * bu;
                // s * bu runs from -1 at the inner end to 1 at the outer end for both brows, so
                // the half thickness tapers from 0.011 to 0.0055 in mirror image.
                const double thick = 0.011 * (1.0 - 0.5 * (s * bu + 1) / 2);
                const double d = (std::fabs(v - centre) - thick) / px;
                const double fade = std::clamp((1.0 - std::fabs(bu)) / 0.15, 0.0, 1.0);
                f = Mix(f, HairAt(u * 3, v, Scale(kHair, 0.9)), Cover(d) * fade * 0.9);
            }
        }
        // The eyes.
        for (int s : {-1, 1}) {
            const double du = u - s * kEyeU, dv = v - kEyeV;
            const double t = du / kEyeHalfW;
            // A shadowed socket, then the opening and the lids.
            if (std::fabs(du) < 0.3 && std::fabs(dv) < 0.2)
                f = Scale(f, 1.0 - 0.10 * std::exp(-(du * du / 0.006 + std::pow(dv + 0.01, 2) / 0.0012)));
            // Leaves the loop body early well outside the opening; the lashes reach a little past
            // it, to 1.08.
            if (std::fabs(t) > 1.25 || std::fabs(dv) > 0.06) continue;
            const double tc = std::clamp(t, -1.0, 1.0);
            const double top = LidTop(tc), bottom = LidBottom(tc);
            // The smaller distance to the two lids, in pixels and positive inside the opening.
            // Cover wants the opposite sign, hence the minus on the next line.
            const double inside = std::min(dv - top, bottom - dv) / px;
            const double open = std::fabs(t) < 1 ? Cover(-inside) : 0.0;
            if (open > 0) f = Mix(f, Eye(du, dv, tc, s < 0, f), open);
            // Lashes along the upper lid, thinning to the corners.
            const double lash = (std::fabs(dv - top + 0.002) - 0.0035 * (1 - 0.6 * tc * tc)) / px;
            if (std::fabs(t) < 1.08) f = Mix(f, C3{0.12f, 0.08f, 0.07f}, Cover(lash) * 0.95);
            const double lower = std::fabs(dv - bottom - 0.002) / px;
            if (std::fabs(t) < 1.0) f = Mix(f, Scale(f, 0.8), Cover(lower - 0.0015 / px));
        }
        // Hair over the forehead and the sides.
        const double hairline = -0.23 + 0.05 * std::cos(u / 0.33 * kPi * 0.6) + 0.02 * std::sin(u * 30);
        const double hd = (v - hairline) / px;
        const double sides = (std::fabs(u) - 0.29 - 0.08 * std::max(0.0, -v)) / px;
        // Hair covers whatever lies above the hairline or outside the side limits; the side part
        // stops at v = 0.15, which leaves the jaw free.
        const double hairCover = std::max(Cover(hd), v < 0.15 ? Cover(-sides) : 0.0);
        f = Mix(f, HairAt(u, v, kHair), hairCover);
        // The oval clips the hair together with the skin. Hair that reaches beyond it comes from
        // HairBehind.
        return Mix(c, f, Cover(fd / px));
    }

    C3 Knit(double u, double v, C3 base) const {
        // A twill of fine diagonal ribs with coarse cables and flecks.
        const double rib = std::max(3.0 * px, 0.012);
        const double diag = std::sin((u + v) / rib * 2 * kPi);
        const double cable = std::sin(u / 0.09 * 2 * kPi + 2 * std::sin(v / 0.09 * 2 * kPi));
        const double fleck = Noise(u / (1.5 * px + 0.003), v / (1.5 * px + 0.003), seed + 51) - 0.5;
        return Scale(base, 1.0 + 0.10 * diag + 0.07 * cable + 0.18 * fleck);
    }

    // Later parts cover earlier ones: the torso hides the tops of the sleeves and the base of the
    // neck, and the trousers lie over the hem.
    C3 Body(double u, double v, C3 c) const {
        if (v < 0.55) return c;
        const double au = std::fabs(u);
        // Neck.
        if (au < 0.2 && v < 1.0) {
            const double d = (au - 0.16) / px;
            // Darkest just under the chin: at v = 0.55 the factor is about 0.77, and further down
            // it approaches 0.88.
            C3 n = Scale(Skin(u, v, u / 0.16, 0.3), 0.88 - 0.25 * std::exp(-(v - 0.5) / 0.06));
            c = Mix(c, n, Cover(d));
        }
        // Arms in sleeves, with hands.
        for (int s : {-1, 1}) {
            const double along = std::clamp((v - 0.9) / 2.3, 0.0, 1.0);
            // The sleeves lean outwards. At v = 3.2 along reaches 1 and the centre is 0.93 + 0.17
            // = 1.10, which is where the hand ellipse sits.
            const double cu = s * (0.93 + 0.17 * along);
            const double d = (std::fabs(u - cu) - 0.15) / px;
            if (v > 0.8 && v < 3.25) c = Mix(c, Scale(Knit(u, v, kGarment), 0.85), Cover(d) * Cover((0.8 - v) / px));
            const double hd = EllipseDistance(u - s * 1.1, v - 3.38, 0.1, 0.17);
            if (hd < 2 * px) c = Mix(c, Skin(u, v, (u - s * 1.1) / 0.1, (v - 3.38) / 0.17), Cover(hd / px));
        }
        // Torso, with a round neckline.
        const double shoulder = 0.72 + 0.1 * std::min(1.0, au / 0.9) * std::min(1.0, au / 0.9);
        const double half = v < 3.3 ? 0.92 - 0.12 * std::clamp((v - 1.2) / 2.0, 0.0, 1.0) : 0.0;
        if (v > 0.7 && v < 3.4) {
            const double d = std::max({(au - half) / px, (shoulder - v) / px, (v - 3.3) / px});
            const double neckline = EllipseDistance(u, v - 0.7, 0.19, 0.12) / px;
            // The largest of several distances is their intersection, and a negated distance cuts
            // a shape out. So the neckline ellipse is removed from the torso and the neck drawn
            // before stays visible there.
            c = Mix(c, Knit(u, v, kGarment), Cover(std::max(d, -neckline)));
        }
        // Legs and shoes.
        if (v > 3.2) {
            // Using au draws both legs at once, from 0.05 to 0.44 on either side, with a gap in
            // the middle.
            const double leg = std::max((au - 0.44) / px, (0.05 - au) / px);
            if (v < 7.2) c = Mix(c, Scale(kTrousers, 1.0 + 0.08 * std::sin(u / 0.01) * Noise(u / 0.05, v / 0.5, seed)), Cover(std::max(leg, (v - 7.2) / px)));
            const double shoe = std::max({(au - 0.5) / px, (0.05 - au) / px, (7.18 - v) / px, (v - 7.42) / px});
            c = Mix(c, C3{0.08f, 0.07f, 0.07f}, Cover(shoe));
        }
        return c;
    }

    C3 HairBehind(double u, double v, C3 c) const {
        const double d = EllipseDistance(u, v + 0.07, 0.42, 0.47);
        // The second term is positive above the eye line and limits the locks to the part below
        // it, where they hang beside the neck.
        const double locks = std::max(EllipseDistance(u, v - 0.1, 0.41, 0.45), (0.0 - v));
        // The smaller distance is the union of the cap and the locks.
        const double dd = std::min(d, v > 0 ? locks : 1e9);
        if (dd > 2 * px) return c;
        return Mix(c, HairAt(u, v, Scale(kHair, 0.85)), Cover(dd / px));
    }

    // The order is from back to front: the body covers the hanging hair, and the face comes last
    // so that the chin covers the neck. The ranges only save work and must stay wider than the
    // shapes they guard; the ears, for instance, reach 0.385 against a limit of 0.45.
    C3 At(double u, double v, C3 background) const {
        C3 c = background;
        if (v < 0.7 && std::fabs(u) < 0.5) c = HairBehind(u, v, c);
        c = Body(u, v, c);
        if (v < 0.62 && v > -0.6 && std::fabs(u) < 0.45) c = Face(u, v, c);
        return c;
    }
};

// The wall behind the person: a warm grey gradient with plaster texture, a
// printed poster on the left and a framed colour block on the right.
C3 Wall(double x, double y, int w, int h, double floorY, uint32_t seed) {
    const double fx = x / w, fy = y / h;
    C3 c = Mix(C3{0.76f, 0.74f, 0.70f}, C3{0.58f, 0.59f, 0.62f}, fx * 0.6 + fy * 0.4);
    // The truncated coordinates give each pixel its own hash value, a fine grain on top of the
    // broader plaster pattern.
    c = Add(c, 0.04 * Fbm(x / (0.05 * h), y / (0.05 * h), seed + 61) + 0.015 * (Hash(int64_t(x), int64_t(y), seed) - 0.5));
    if (y > floorY) {
        // Floorboards.
        const double board = std::floor((x + 0.3 * (y - floorY)) / (0.08 * w));
        C3 wood = Scale(C3{0.50f, 0.40f, 0.32f}, 0.9 + 0.2 * Hash(int64_t(board), 3, seed));
        wood = Scale(wood, 1.0 + 0.1 * std::sin(y / (0.004 * h) + 8 * Noise(x / (0.02 * w), y / (0.2 * h), seed)));
        return wood;
    }
    // Letters grow with the picture but never go below 6 pixels: 10 pixels at a height of 1100,
    // and 6 at 660 or less.
    const double glyph = std::max(6.0, h / 110.0);
    const double px0 = 0.04 * w, px1 = 0.3 * w, py0 = 0.08 * h, py1 = 0.62 * h;
    if (x > px0 && x < px1 && y > py0 && y < py1) {
        C3 paper{0.93f, 0.92f, 0.88f};
        if (y < py0 + 0.12 * h) paper = Mix(paper, C3{0.75f, 0.18f, 0.15f}, 0.9);  // a red banner
        const double ink = PrintInk(x, y, px0 + glyph, py0 + 0.14 * h, glyph, seed + 71);
        // Blanks the last glyph width before the right and bottom edges, as PrintInk itself has no
        // end to its page.
        const bool margin = x > px1 - glyph || y > py1 - glyph;
        return Mix(paper, C3{0.09f, 0.09f, 0.1f}, margin ? 0.0 : ink);
    }
    if (x > 0.78 * w && x < 0.96 * w && y > 0.15 * h && y < 0.45 * h) {
        const bool inner = x > 0.8 * w && x < 0.94 * w && y > 0.18 * h && y < 0.42 * h;
        if (!inner) return C3{0.2f, 0.14f, 0.1f};
        return Mix(C3{0.2f, 0.45f, 0.55f}, C3{0.85f, 0.7f, 0.3f}, (y - 0.18 * h) / (0.24 * h) + 0.1 * Fbm(x / 30, y / 30, seed));
    }
    return c;
}

// Calls pixel with the centre of each pixel and stores the clamped colour. The function is called
// from several threads at once, so it must not change shared state.
template <typename PixelFn>
void Fill(Portrait& p, PixelFn pixel) {
    // The buffer gets its full size before the threads start, because they write through pointers
    // into it and it must not move.
    p.rgb.assign(static_cast<std::size_t>(p.width) * p.height * 3, 0.0f);
    // hardware_concurrency may return 0 when the number is unknown; the clamp then still gives one
    // thread.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            // Thread t takes rows t, t + threads and so on. No row belongs to two threads, so no
            // lock is needed, and the result does not depend on how many threads ran. Interleaving
            // also shares out costly areas such as the face.
            for (int y = static_cast<int>(t); y < p.height; y += static_cast<int>(threads)) {
                float* row = p.rgb.data() + static_cast<std::size_t>(y) * p.width * 3;
                for (int x = 0; x < p.width; ++x) {
                    const C3 c = pixel(x + 0.5, y + 0.5);
                    row[x * 3 + 0] = std::clamp(c.r, 0.0f, 1.0f);
                    row[x * 3 + 1] = std::clamp(c.g, 0.0f, 1.0f);
                    row[x * 3 + 2] = std::clamp(c.b, 0.0f, 1.0f);
                }
            }
        });
    }
    // The threads refer to p and pixel by reference, so they must end before this function
    // returns.
    for (std::thread& t : pool) t.join();
}

}  // namespace

// Head height as a share of the picture height: a picture 1000 pixels high has a head of 420, 200
// or 105 pixels.
float HeadShare(Framing framing) {
    switch (framing) {
        case Framing::HeadAndShoulders: return 0.42f;
        case Framing::HalfLength: return 0.2f;
        case Framing::FullLength: return 0.105f;
    }
    // Reached only for a value that is none of the enumerators above.
    return 0.42f;
}

// Tests the pixel's centre against the lid curves, with the outline moved outwards by grow pixels;
// a negative value moves it inwards.
bool Portrait::InEye(int x, int y, float grow) const {
    for (const Eye& e : eyes) {
        if (e.halfWidth <= 0) continue;
        const double du = x + 0.5 - e.x, dv = y + 0.5 - e.y;
        const double t = du / (e.halfWidth + grow);
        if (std::fabs(t) >= 1) continue;
        // The lids, in pixels, as the portrait draws them.
        const double scale = e.halfWidth / kEyeHalfW;
        const double top = -kLidUp * scale * std::pow(1 - t * t, 0.75) - grow;
        const double bottom = kLidDown * scale * (1 - t * t) + grow;
        if (dv > top && dv < bottom) return true;
    }
    return false;
}

// The iris circle alone is not enough: its radius of 0.026 is larger than the 0.022 of the lower
// lid, so the lid hides its bottom. InEye therefore has to agree, and the negated shrink pulls the
// lids in by the same margin.
bool Portrait::InIris(int x, int y, float shrink) const {
    for (const Eye& e : eyes) {
        if (e.irisRadius <= 0) continue;
        if (std::hypot(x + 0.5 - e.x - e.irisOffset, y + 0.5 - e.y) < e.irisRadius - shrink && InEye(x, y, -shrink))
            return true;
    }
    return false;
}

Portrait MakePortrait(const PortraitSpec& spec) {
    Portrait p;
    // At least one pixel each way, since the sizes are divisors further on.
    p.width = std::max(1, spec.width);
    p.height = std::max(1, spec.height);
    const double w = p.width, h = p.height;
    const double head = HeadShare(spec.framing) * h;
    // Where the eye line lies, per framing; slightly left of the middle.
    double eyeLine = 0.0;
    switch (spec.framing) {
        case Framing::HeadAndShoulders: eyeLine = 0.40 * h; break;
        case Framing::HalfLength: eyeLine = 0.22 * h; break;
        // The extra half head puts the crown, not the eyes, at 0.075 of the height.
        case Framing::FullLength: eyeLine = 0.075 * h + 0.5 * head; break;
    }
    const double cx = 0.48 * w;
    // In the full length framing the floor starts at 0.1275 h + 7.3 * 0.105 h = 0.894 h, between
    // the top and bottom of the shoes. For the others the huge value means that no row ever
    // reaches a floor.
    const double floorY = spec.framing == Framing::FullLength ? eyeLine + 7.3 * head : 1e30;
    p.headHeight = static_cast<float>(head);
    // Index 0 is the eye on the left of the picture. With a head of 420 pixels, the eyes lie 56.7
    // pixels either side of cx and the iris radius is 10.9.
    for (int s = 0; s < 2; ++s) {
        Eye& e = p.eyes[s];
        e.x = static_cast<float>(cx + (s == 0 ? -1 : 1) * kEyeU * head);
        e.y = static_cast<float>(eyeLine + kEyeV * head);
        e.irisRadius = static_cast<float>(kIris * head);
        e.halfWidth = static_cast<float>(kEyeHalfW * head);
        e.halfHeight = static_cast<float>(0.5 * (kLidUp + kLidDown) * head);
        // spec.gaze counts in half widths of the opening. The same product without head goes to
        // Person below, which keeps the stored offset and the drawn iris together.
        e.irisOffset = static_cast<float>(spec.gaze * kEyeHalfW * head);
    }
    const Person person{1.0 / head, spec.seed, C3{spec.iris[0], spec.iris[1], spec.iris[2]}, spec.gaze * kEyeHalfW,
                        spec.whiteShade};
    Fill(p, [&](double x, double y) {
        const C3 wall = Wall(x, y, p.width, p.height, floorY, spec.seed);
        return person.At((x - cx) / head, (y - eyeLine) / head, wall);
    });
    return p;
}

// Leaves the eye entries of the Portrait as they were constructed. Landscape returns from its own
// branch, and a different scene value falls through to the table with the cup.
Portrait MakeScene(int width, int height, Scene scene, uint32_t seed) {
    Portrait p;
    p.width = std::max(1, width);
    p.height = std::max(1, height);
    const double w = p.width, h = p.height;
    if (scene == Scene::Landscape) {
        Fill(p, [&](double x, double y) {
            const double fx = x / w, fy = y / h;
            // Sky with clouds, hills, a row of round trees, a house, a field.
            C3 c = Mix(C3{0.42f, 0.6f, 0.86f}, C3{0.82f, 0.88f, 0.94f}, fy / 0.5);
            const double cloud = Fbm(x / (0.12 * w), y / (0.05 * w), seed + 81);
            // Cloud cover rises from none at a noise value of 0.05 to full at 0.25, so open sky
            // remains in between.
            c = Mix(c, C3{0.96f, 0.96f, 0.97f}, std::clamp((cloud - 0.05) * 5, 0.0, 1.0));
            // The second noise coordinate is fixed, which gives one horizon height per column.
            const double hill = 0.45 + 0.06 * std::sin(fx * 5 + 1) + 0.05 * Fbm(fx * 4, 0.5, seed + 82);
            if (fy > hill) {
                c = Scale(C3{0.34f, 0.5f, 0.22f}, 0.85 + 0.4 * (Fbm(x / (0.03 * w), y / (0.015 * w), seed + 83) + 0.3));
                const double stripes = std::sin(y / (0.004 * h) + 3 * fx);
                if (fy > 0.7) c = Mix(c, C3{0.62f, 0.55f, 0.3f}, 0.6 + 0.2 * stripes);
            }
            for (int k = 0; k < 9; ++k) {
                const double tx = (0.05 + 0.11 * k + 0.03 * Hash(k, 1, seed)) * w;
                const double r = (0.025 + 0.02 * Hash(k, 2, seed)) * w;
                // The crown hangs from the horizon of the pixel's own column, so a tree follows
                // the slope across its width.
                const double ty = (hill - 0.02) * h - r;
                const double trunk = std::max(std::fabs(x - tx) - 0.004 * w, std::max(ty - y, y - (hill + 0.01) * h));
                if (trunk < 0) c = C3{0.25f, 0.17f, 0.1f};
                // The noise varies the radius by up to 7.5 percent either way, which roughens the
                // outline of the crown.
                const double d = std::hypot(x - tx, y - ty) - r * (1 + 0.15 * (Noise(x / 8, y / 8, seed + k) - 0.5));
                if (d < 1) c = Mix(c, Scale(C3{0.16f, 0.3f, 0.12f}, 0.8 + 0.5 * Noise(x / 5, y / 5, seed + 90)), Cover(d));
            }
            const double hx0 = 0.62 * w, hx1 = 0.78 * w, hy0 = 0.36 * h, hy1 = 0.5 * h;
            if (x > hx0 && x < hx1 && y > hy0 && y < hy1) {
                c = C3{0.88f, 0.84f, 0.76f};
                // The remainders repeat one window tile over the wall, giving four columns and
                // three rows on a house 0.16 w wide and 0.14 h high.
                const double wx = std::fmod(x - hx0, 0.04 * w), wy = std::fmod(y - hy0, 0.05 * h);
                if (wx > 0.015 * w && wx < 0.03 * w && wy > 0.015 * h && wy < 0.035 * h) c = C3{0.15f, 0.18f, 0.22f};
            }
            // The roof is a triangle with its ridge 0.048 w above the wall, falling to nothing at
            // the wall's ends.
            if (x > hx0 - 0.01 * w && x < hx1 + 0.01 * w && y < hy0 && y > hy0 - (0.08 * w - std::fabs(x - (hx0 + hx1) / 2)) * 0.6)
                c = C3{0.55f, 0.2f, 0.15f};
            return c;
        });
        return p;
    }
    // A cup of coffee on a saucer, on a wooden table, beside a printed page.
    const double cx = 0.55 * w, cy = 0.5 * h, r = 0.18 * std::min(w, h);
    Fill(p, [&](double x, double y) {
        const double grain = std::sin(y / (0.006 * h) + 6 * Fbm(x / (0.2 * w), y / (0.05 * h), seed + 91));
        C3 c = Scale(C3{0.56f, 0.38f, 0.25f}, 0.9 + 0.08 * grain + 0.1 * Fbm(x / 40, y / 40, seed + 92));
        const double glyph = std::max(6.0, h / 90.0);
        if (x > 0.04 * w && x < 0.3 * w && y > 0.1 * h && y < 0.9 * h) {
            c = C3{0.92f, 0.91f, 0.87f};
            c = Mix(c, C3{0.1f, 0.1f, 0.1f}, PrintInk(x, y, 0.05 * w, 0.12 * h, glyph, seed + 93));
        }
        const double saucer = EllipseDistance(x - cx, y - cy - 0.1 * r, 1.7 * r, 1.2 * r);
        c = Mix(c, Scale(C3{0.9f, 0.9f, 0.88f}, 0.95 - 0.1 * (y - cy) / r), Cover(saucer));
        const double cup = EllipseDistance(x - cx, y - cy, r, 0.8 * r);
        c = Mix(c, C3{0.94f, 0.93f, 0.91f}, Cover(cup));
        const double coffee = EllipseDistance(x - cx, y - cy, 0.85 * r, 0.66 * r);
        // A ring of foam: 1 at the edge of the coffee, falling to 0 at a depth of 0.12 r.
        const double crema = std::clamp(1.0 + coffee / (0.12 * r), 0.0, 1.0);
        C3 drink = Mix(C3{0.2f, 0.11f, 0.06f}, C3{0.62f, 0.42f, 0.25f}, crema * 0.8);
        c = Mix(c, drink, Cover(coffee));
        // The absolute value turns the filled ellipse into a ring around its edge, 0.06 r thick to
        // either side.
        const double handle = std::fabs(EllipseDistance(x - cx - 1.05 * r, y - cy, 0.28 * r, 0.22 * r)) - 0.06 * r;
        c = Mix(c, C3{0.93f, 0.92f, 0.9f}, Cover(handle));
        // Subtracting a radius from the distance to a line gives a bar with round ends.
        const double spoon = SegmentDistance(x, y, cx - 0.2 * r, cy + 0.95 * r, cx + 1.2 * r, cy + 1.1 * r) - 0.04 * r;
        c = Mix(c, C3{0.72f, 0.72f, 0.75f}, Cover(spoon));
        return c;
    });
    return p;
}

}  // namespace testsupport
