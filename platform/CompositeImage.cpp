/*
 * Guards the layer pointers, view settings and exact points with one mutex, and gathers changes
 * into a single dirty rectangle. The setters widen that rectangle from whichever thread calls
 * them; TakeFrameLocked hands the state to the compositor and empties it. Textures are not
 * released here: SetLayer and Clear give the old pointers back to the caller.
 */
#include "platform/CompositeImage.h"

#include <algorithm>

namespace platform {

CompositeImage::Rect CompositeImage::Union(Rect a, Rect b) {
    // An empty side is skipped, since min and max would count its zeros: {0,0,0,0} joined with
    // {10,10,20,20} would give {0,0,20,20}.
    if (a.Empty()) return b;
    if (b.Empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

Texture* CompositeImage::SetLayer(Layer which, Texture* t) {
    std::lock_guard lock(mutex_);
    Texture* previous = layers_[which];
    layers_[which] = t;
    InvalidateAllLocked();
    return previous;
}

void CompositeImage::SetView(float strength, bool maskView) {
    std::lock_guard lock(mutex_);
    if (strength == strength_ && maskView == maskView_) return;
    strength_ = strength;
    maskView_ = maskView;
    InvalidateAllLocked();
}

void CompositeImage::SetPoints(Rect rect, std::vector<Point>&& points) {
    std::lock_guard lock(mutex_);
    const auto inside = [&](const Point& p) { return p.x >= rect.x0 && p.x < rect.x1 && p.y >= rect.y0 && p.y < rect.y1; };
    // Right and bottom edges are exclusive: with x1 = 8, x = 7 goes and x = 8 stays. New points
    // must lie inside rect, or a later call for the same rect would not remove them.
    points_.erase(std::remove_if(points_.begin(), points_.end(), inside), points_.end());
    points_.insert(points_.end(), points.begin(), points.end());
    ++pointsVersion_;
    dirty_ = Union(dirty_, rect);
}

void CompositeImage::Invalidate(Rect rect) {
    std::lock_guard lock(mutex_);
    dirty_ = Union(dirty_, rect);
}

void CompositeImage::UpdateLayerRect(Layer which, Rect rect, const uint8_t* pixels, int64_t rowStride) {
    std::lock_guard lock(mutex_);
    if (layers_[which] == nullptr || rect.Empty()) return;
    layers_[which]->UpdateRectBytes(rect.x0, rect.y0, rect.x1 - rect.x0, rect.y1 - rect.y0, pixels, rowStride);
    dirty_ = Union(dirty_, rect);
}

std::vector<Texture*> CompositeImage::Clear() {
    std::lock_guard lock(mutex_);
    std::vector<Texture*> held;
    for (Texture*& t : layers_) {
        if (t != nullptr) held.push_back(t);
        t = nullptr;
    }
    points_.clear();
    // The new version makes the compositor draw the now empty list, which erases the old points.
    ++pointsVersion_;
    cleared_ = true;
    InvalidateAllLocked();
    return held;
}

bool CompositeImage::ReadyLocked() const {
    if (maskView_) {
        return layers_[MaskCorner] != nullptr && layers_[MaskSource] != nullptr && layers_[MaskChange] != nullptr;
    }
    return layers_[Base] != nullptr && layers_[Change] != nullptr;
}

bool CompositeImage::Ready() const {
    std::lock_guard lock(mutex_);
    return ReadyLocked();
}

CompositeImage::Frame CompositeImage::TakeFrameLocked() {
    Frame f;
    std::copy(std::begin(layers_), std::end(layers_), std::begin(f.layers));
    f.strength = strength_;
    f.maskView = maskView_;
    f.dirty = dirty_;
    // Points into this object, so it may be read only while the mutex is held.
    f.points = &points_;
    f.pointsVersion = pointsVersion_;
    f.cleared = cleared_;
    cleared_ = false;
    dirty_ = {};
    return f;
}

}  // namespace platform
