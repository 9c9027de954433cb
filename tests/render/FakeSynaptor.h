// A stand-in for the inference library inside the test process: it fills a
// binding's entry points with functions of its own, so the engine's network
// run, progress and failure paths can be driven without loading anything.
// The context of every binding is the fake itself.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "SynaptorApi.h"

class PhotoEngine;

class FakeSynaptor {
public:
    // Gives the engine two bindings (main network, face size) served by this
    // fake. The fake must outlive the engine.
    void Attach(PhotoEngine& engine);

    // --- Main network -------------------------------------------------------
    // Fills out (width x height x outChannels) from the input; default: colour
    // 0.5 x input + 0.25, eye mask 0.125, 0.375, 0.625 or 0.875 by (x + y) % 4.
    std::function<void(const SynaptorImage& in, float* out, int channels)> fill;
    int outChannels = 4;
    int widthChange = 0, heightChange = 0;  // the output's size differs from the input's
    bool returnNothing = false;             // no pixels, as after a failure
    std::string errorText;                  // the library's last error text
    bool throwInPredict = false;
    int progressSteps = 4;                  // progress calls per run (0, ..., 100)
    // Called before each progress call with its percent.
    std::function<void(float percent)> beforeProgress;
    bool progressStoppedRun = false;        // the callback answered true

    int predictCalls = 0;
    int lastTile = 0, lastStep = 0, lastScale = 0;
    SynaptorImage lastInput{0, 0, 0, nullptr};
    int deallocateCalls = 0;

    // --- Face-size network ----------------------------------------------------
    float faceRatio = 0.2f;
    bool faceReturnsNothing = false;
    std::string faceErrorText;
    int faceCalls = 0;
    int faceWidth = 0, faceHeight = 0;

    // Bindings made by Attach, for tests that remove entry points.
    std::vector<std::string> boundNames;

private:
    static SynaptorImage Predict(SynaptorContext, const SynaptorImage*, int, int, int, SynaptorProgressFn, void*);
    static const float* PredictFace(SynaptorContext, const float*, int, int, int, bool);
    static void Deallocate(SynaptorContext);
    static void ErrorText(SynaptorContext, char*, int);

    std::list<std::vector<float>> images_;  // returned pixels, until Deallocate
    float faceOut_ = 0.0f;
    bool inFace_ = false;
};
