// The feedback upload's local work on a 24-megapixel photograph: the 8-bit
// copy the interface thread waits for, and the PNG encoding on the upload
// thread, with zlib's deflate against lodepng's own. Best of a few runs.
#include <lodepng.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>

#include "feedback/FeedbackUpload.h"
#include "kernels/FloatImage.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

double BestSeconds(int runs, const std::function<void()>& run) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (took.count() < best) best = took.count();
    }
    return best;
}

}  // namespace

int main() {
    // Smooth gradients with grain, so the encoder works as on a photograph.
    FloatImage image;
    if (!image.Allocate(kWidth, kHeight, 3)) return 1;
    std::mt19937 random(7);
    std::normal_distribution<float> grain(0.0f, 0.01f);
    float* p = image.data();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x, p += 3) {
            p[0] = 0.2f + 0.6f * x / kWidth + grain(random);
            p[1] = 0.3f + 0.4f * y / kHeight + grain(random);
            p[2] = 0.5f + grain(random);
        }
    }
    UploadPhoto photo;
    const double copy = BestSeconds(5, [&] { photo = MakeUploadPhoto(image, ""); });
    std::vector<unsigned char> png;
    const double zlib = BestSeconds(2, [&] { EncodeUploadPng(photo, nullptr, png); });
    const std::size_t zlibBytes = png.size();
    const double own = BestSeconds(1, [&] {
        png.clear();
        lodepng::encode(png, photo.rgb.data(), kWidth, kHeight, LCT_RGB, 8);
    });
    std::printf("8-bit copy (interface thread): %.3f s\n", copy);
    std::printf("PNG, zlib deflate:             %.2f s, %zu bytes\n", zlib, zlibBytes);
    std::printf("PNG, lodepng's own deflate:    %.2f s, %zu bytes\n", own, png.size());
    std::printf("ratio own / zlib:              %.2f\n", own / zlib);
    return 0;
}
