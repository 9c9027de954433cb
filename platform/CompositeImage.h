// What the window shows of the open photograph, composed on the GPU from
// preview-sized layers each made once per render pass: the blend view is
// base + strength x change (with the few boxes that may clamp drawn over it
// exactly), the mask view comes from its own layers and the mask. A
// strength change or a view switch is a uniform; a stroke replaces a
// rectangle of the layers. Any thread sets layers and view (the render
// pass); the interface thread composes what the canvas shows, at the size
// it shows it, into a target texture when something changed
// (GlCompositor.cpp) and draws that.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/Texture.h"

namespace platform {

class CompositeImage {
public:
    enum Layer {
        Base,        // RGBA8: the base's box averages
        Change,      // RGBA16F: the weighted change's box averages
        MaskCorner,  // R8: the mask at each box's corner
        MaskSource,  // RGBA8: the photograph's averages; alpha, where the change shows
        MaskChange,  // RG16F: the network's change for the mask view
        kLayerCount
    };
    // A box that may clamp, blended exactly at the current strength.
    struct Point {
        int32_t x, y;
        float rgb[3];
    };
    struct Rect {
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool Empty() const { return x1 <= x0 || y1 <= y0; }
    };

    CompositeImage() = default;
    CompositeImage(const CompositeImage&) = delete;
    CompositeImage& operator=(const CompositeImage&) = delete;

    // Takes t's reference for the layer (null empties it) and redraws all;
    // returns the texture it replaces, for the caller to hand to the
    // interface thread's release queue.
    Texture* SetLayer(Layer which, Texture* t);
    // The view: redraws all when it changed.
    void SetView(float strength, bool maskView);
    // The listed boxes' exact pixels inside rect replace those held there
    // (all of them for a rect covering the layers); rect is redrawn.
    void SetPoints(Rect rect, std::vector<Point>&& points);
    // Pixels whose layers changed (a stroke's rectangle).
    void Invalidate(Rect rect);
    // New pixels for a rectangle of a layer (rows rowStride bytes apart,
    // in the layer's format), uploaded and redrawn at the next compose.
    void UpdateLayerRect(Layer which, Rect rect, const uint8_t* pixels, int64_t rowStride);
    // Empties every layer (a photograph closes); returns what it held.
    std::vector<Texture*> Clear();
    // The layers the current view needs are there.
    bool Ready() const;

    // For the compositor, under mutex(): a snapshot of what to draw and the
    // pixels to redraw since the last one (taken: emptied).
    struct Frame {
        Texture* layers[kLayerCount] = {};
        float strength = 1.0f;
        bool maskView = false;
        Rect dirty;
        const std::vector<Point>* points = nullptr;
        uint64_t pointsVersion = 0;
        bool cleared = false;  // the layers were emptied since the last one
    };
    std::mutex& mutex() { return mutex_; }
    Frame TakeFrameLocked();
    // Marks everything for a redraw (a new target).
    void InvalidateAllLocked() { dirty_ = {0, 0, 1 << 30, 1 << 30}; }
    bool ReadyLocked() const;

    // The compositor's GL objects (0: none yet); interface thread only.
    // target: what the canvas shows, window-sized; overrides: the boxes
    // drawn exactly, preview-sized; the point lists drawn into it last
    // (to erase) and next.
    uint32_t targetTexture = 0, framebuffer = 0;
    int32_t targetWidth = 0, targetHeight = 0;
    // The overrides are a texture of the layers' size, made zeroed by the
    // loader like the layers (not by a frame); overrideTexture is its
    // handle once the framebuffer draws into it.
    Texture* overrideLayer = nullptr;
    uint32_t overrideTexture = 0, overrideFramebuffer = 0;
    int32_t overrideWidth = 0, overrideHeight = 0;
    uint32_t pointBuffers[2] = {}, pointArrays[2] = {};
    int32_t pointCounts[2] = {};
    int drawnPoints = 0;  // which of the two the overrides hold
    uint64_t uploadedPointsVersion = 0;
    // The placement the target was drawn for.
    float shownPlacement[8] = {};
    // The target holds a whole image drawn from complete layers: of this
    // photograph (kept while new layers of it go up), or of any (kept while
    // the next photograph goes up, when nothing else can be shown).
    bool targetOfThisPhoto = false, targetWhole = false;

private:
    static Rect Union(Rect a, Rect b);

    mutable std::mutex mutex_;
    Texture* layers_[kLayerCount] = {};
    float strength_ = 1.0f;
    bool maskView_ = false;
    Rect dirty_;
    std::vector<Point> points_;
    uint64_t pointsVersion_ = 0;
    bool cleared_ = false;
};

}  // namespace platform
