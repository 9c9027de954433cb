// The mask tools' state and the painting on the engine's mask: the chosen
// tool, which a render pass on the processing thread reads to choose the
// mask view; the brush radius, always 1 to 100; the strokes' last points;
// and whether painting changed the mask. The interface thread changes it.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/MaskEditing.h"

enum MaskTool : int32_t { MaskToolPanZoom = 0, MaskToolBrush = 1, MaskToolEraser = 2 };

class MaskPainting {
public:
    static constexpr int kMinBrushRadius = 1;
    static constexpr int kMaxBrushRadius = 100;

    // Any thread.
    int32_t Tool() const { return tool_.load(); }
    // Chooses a tool (a MaskTool); true when it was another one: the view
    // then switches between the blend and the mask view, so a pass is due.
    bool SelectTool(int32_t tool) { return tool_.exchange(tool) != tool; }
    // The brush and the eraser show the mask view while a display pass runs.
    bool ToolShowsMask() const { return Tool() != MaskToolPanZoom; }

    int BrushRadius() const { return brushRadius_; }
    // Kept within kMinBrushRadius .. kMaxBrushRadius.
    void SetBrushRadius(int radius);

    // One stroke point of the chosen tool (the right button swaps painting
    // and erasing) at (x, y) on a width x height mask, joined to the
    // previous one as maskedit::ApplyStrokePoint joins them (frame counts
    // the interface's frames). True when the mask may have changed, which
    // Changed() then says for the rest of the run; touched gets where.
    bool Paint(uint8_t* mask, int width, int height, int x, int y, bool continues, bool rightButton, int frame,
               kernels::PixelRect* touched);
    bool Changed() const { return changed_; }

private:
    std::atomic<int32_t> tool_{MaskToolPanZoom};
    int brushRadius_ = 10;
    maskedit::StrokeState stroke_;
    bool changed_ = false;
};
