/*
 * Stands in for the inference library: static functions are plugged into the engine's bindings
 * with the fake as their context pointer, so a call finds its way back to that object's settings
 * and counters. A network prediction records its arguments, reports progress, then returns pixels
 * that the fake owns until Deallocate drops them. Whichever prediction ran last decides which
 * error text is read.
 */
#include "render/FakeSynaptor.h"

#include <cstring>
#include <stdexcept>

#include "engine/PhotoEngine.h"
#include "engine/synaptor/SynaptorBinding.h"

namespace {

// Entry points the engine checks for but the fake never needs.
SynaptorImage TilesFloat(SynaptorContext, const float*, int, int, int, int, int, int, SynaptorProgressFn, void*) {
    return {0, 0, 0, nullptr};
}

}  // namespace

// Replaces the engine's bindings, the network first and the face-size model second. They hold a
// bare pointer to this fake, which must therefore outlive their use.
void FakeSynaptor::Attach(PhotoEngine& engine) {
    engine.bindings.clear();
    const char* names[] = {"Ocelline", "regression_facesize"};
    for (const char* name : names) {
        auto binding = std::make_unique<SynaptorBinding>(0, name);
        binding->context = this;
        binding->predictByTilesFloat = &TilesFloat;
        binding->predictByTilesImageFloat = &FakeSynaptor::Predict;
        binding->predictFloat = &FakeSynaptor::PredictFace;
        binding->deallocateImage = &FakeSynaptor::Deallocate;
        binding->getErrorText = &FakeSynaptor::ErrorText;
        engine.bindings.push_back(std::move(binding));
        boundNames.push_back(name);
    }
}

SynaptorImage FakeSynaptor::Predict(SynaptorContext context, const SynaptorImage* input, int tile, int step, int scale,
                                    SynaptorProgressFn progress, void* userData) {
    FakeSynaptor& f = *static_cast<FakeSynaptor*>(context);
    f.inFace_ = false;
    ++f.predictCalls;
    f.lastTile = tile;
    f.lastStep = step;
    f.lastScale = scale;
    // Copies the descriptor with its pixel pointer; the pixels still belong to the caller.
    f.lastInput = *input;
    f.progressStoppedRun = false;
    if (f.throwInPredict) throw std::runtime_error("fake library failure");
    // Both ends are reported: 4 steps give 0, 25, 50, 75 and 100. With 0 steps a single 100 avoids
    // dividing by zero.
    for (int i = 0; i <= f.progressSteps; ++i) {
        const float percent = f.progressSteps == 0 ? 100.0f : 100.0f * static_cast<float>(i) / f.progressSteps;
        if (f.beforeProgress) f.beforeProgress(percent);
        if (progress != nullptr && progress(userData, percent, 7, 9)) {
            f.progressStoppedRun = true;
            f.errorText = "stopped";
            return {0, 0, 0, nullptr};
        }
    }
    if (f.returnNothing) return {0, 0, 0, nullptr};
    const int w = input->width + f.widthChange, h = input->height + f.heightChange, c = f.outChannels;
    // Starts at zero, so a changed output size without a fill function yields an all-zero image.
    std::vector<float>& out = f.images_.emplace_back(static_cast<std::size_t>(w) * h * c, 0.0f);
    if (f.fill) {
        f.fill(*input, out.data(), c);
    } else if (w == input->width && h == input->height) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const float* s = input->data + (static_cast<std::size_t>(y) * w + x) * input->channels;
                float* d = out.data() + (static_cast<std::size_t>(y) * w + x) * c;
                for (int k = 0; k < 3 && k < c; ++k) d[k] = 0.5f * s[k] + 0.25f;
                // Alpha cycles through 0.125, 0.375, 0.625 and 0.875 and is constant where x + y
                // is, which makes diagonal stripes.
                if (c == 4) d[3] = 0.125f + 0.25f * static_cast<float>((x + y) % 4);
            }
        }
    }
    return {w, h, c, out.data()};
}

const float* FakeSynaptor::PredictFace(SynaptorContext context, const float*, int width, int height, int, bool) {
    FakeSynaptor& f = *static_cast<FakeSynaptor*>(context);
    f.inFace_ = true;
    ++f.faceCalls;
    f.faceWidth = width;
    f.faceHeight = height;
    if (f.faceReturnsNothing) return nullptr;
    // Kept in a member because the caller gets its address; the next face call overwrites it.
    f.faceOut_ = f.faceRatio;
    return &f.faceOut_;
}

void FakeSynaptor::Deallocate(SynaptorContext context) {
    FakeSynaptor& f = *static_cast<FakeSynaptor*>(context);
    ++f.deallocateCalls;
    f.images_.clear();
}

void FakeSynaptor::ErrorText(SynaptorContext context, char* buffer, int size) {
    const FakeSynaptor& f = *static_cast<const FakeSynaptor*>(context);
    const std::string& text = f.inFace_ ? f.faceErrorText : f.errorText;
    // Checked before the subtraction, since size 0 would become a huge unsigned limit. A size of 8
    // keeps at most 7 characters and the terminator.
    if (size <= 0) return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}
