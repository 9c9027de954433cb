// Defines the engine's DrawImageView, DrawCanvas, ImageToScrollX and
// ImageToScrollY operations.
//
// The image view: the compare and mask-view buttons, the tool column and the
// canvas, which fits the preview, zooms smoothly around the mouse, pans, and
// turns mouse drags into mask strokes.
#include <imgui.h>

#include <atomic>

#include "engine/PhotoEngine.h"
#include "platform/GlRenderer.h"
#include "platform/Keys.h"
#include "ui/MainWindow.h"
#include "ui/Style.h"
#include "ui/ViewMath.h"
#include "ui/Widgets.h"

namespace {

// NoScrollbar and NoScrollWithMouse leave scrolling to DrawCanvas, which sets it itself and uses
// the wheel for zoom. NoMove keeps a drag on the canvas from moving the window.
constexpr ImGuiWindowFlags kCanvasFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                          ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                                          ImGuiWindowFlags_NoBringToFrontOnFocus;
// NoFocusOnAppearing matters because the popup comes and goes with the mouse position: appearing
// must not take the focus from another window.
constexpr ImGuiWindowFlags kZoomPopupFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                             ImGuiWindowFlags_NoFocusOnAppearing;

const ImVec4 kGrey{65 / 255.0f, 65 / 255.0f, 65 / 255.0f, 1.0f};
const ImVec4 kWhite{1.0f, 1.0f, 1.0f, 1.0f};

// Keys typed into a text field are text, not commands.
bool KeysFree() { return !ImGui::GetIO().WantTextInput; }

// Draws an icon in place of the system cursor, centred on the mouse.
void DrawCursorIcon(platform::Texture* icon, ImVec2 m, float r) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_None);
    if (void* id = platform::TextureId(icon)) {
        ImGui::GetForegroundDrawList()->AddImage(id, ImVec2(m.x - r, m.y - r), ImVec2(m.x + r, m.y + r));
    }
}

void DrawZoomPopup(PhotoEngine& e, float canvasWidth, float availHeight, float s) {
    // The label shows the target, not the zoom being drawn, so it gives the final value while the
    // picture is still moving there.
    const std::string label = viewmath::ZoomLabel(e.zoomTarget);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float tw = ImGui::CalcTextSize(label.c_str()).x;
    // Both buttons, the label, the two gaps between them and a margin at each side. At scale 1
    // with a label 40 wide and a spacing of 8 this is 28 + 28 + 40 + 16 + 24 = 136.
    const float pw = 28.0f * s + 28.0f * s + tw + 2.0f * style.ItemSpacing.x + 12.0f * s + 12.0f * s;
    const float ph = 28.0f * s + 12.0f * s + 12.0f * s;
    ImGui::SetNextWindowPos(ImVec2(e.imageOriginX + canvasWidth / 2.0f - pw / 2.0f, availHeight - 72.0f * s));
    ImGui::SetNextWindowSize(ImVec2(pw, ph));
    ImGui::SetNextWindowBgAlpha(0.7f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f * s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##zoom_popup", nullptr, kZoomPopupFlags);
    ImGui::SetCursorPos(ImVec2(12.0f * s, 12.0f * s));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(1.0f, 1.0f, 1.0f, 0.1f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(196 / 255.0f, 204 / 255.0f, 212 / 255.0f, 0.35f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(196 / 255.0f, 204 / 255.0f, 212 / 255.0f, 0.35f));
    const ImVec2 image(20.0f * s, 20.0f * s), button(28.0f * s, 28.0f * s);
    const ImVec4 fromStyle(0, 0, 0, 0);  // alpha 0: the button colours above
    if (ui::ImageTextButton(e.icons[Icon::ZoomOut], "##zoom_out", image, ImVec2(0, 0), button, -1, fromStyle, kWhite)) {
        // The buttons move the target alone. DrawCanvas has already stepped the zoom when it draws
        // this popup, so a click takes effect in the next frame, where the target goes through
        // StepZoomTarget like a wheel turn.
        e.zoomTarget -= 0.5f;
    }
    ImGui::SameLine();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 5.0f * s);
    ImGui::TextUnformatted(label.c_str());
    ImGui::SameLine();
    if (ui::ImageTextButton(e.icons[Icon::ZoomIn], "##zoom_in", image, ImVec2(0, 0), button, -1, fromStyle, kWhite)) {
        e.zoomTarget += 0.5f;
    }
    ImGui::PopStyleColor(3);
    ImGui::End();
    // The two style variables are popped after End because they were pushed before Begin.
    ImGui::PopStyleVar(2);
}

}  // namespace

void PhotoEngine::DrawImageView(int width, int height) {
    const float s = ui::StyleScale();
    ImGui::SetWindowFontScale(1.0f);
    const ImGuiStyle& style = ImGui::GetStyle();
    const bool batchInUse = batchList.InUse();

    if (showOriginalButton) {
        if (batchBusy) ImGui::BeginDisabled();
        const bool pressed = ui::ImageTextButton(icons[Icon::Original], "##Original", ImVec2(20.0f * s, 20.0f * s),
                                                 ImVec2(0, 0), ImVec2(36.0f * s, 36.0f * s), 0,
                                                 showOriginal ? ui::kAccentBlue : kGrey, kWhite, ImVec2(0, 0),
                                                 ImVec2(1, 1), 0);
        // Worked out anew each frame, so the original shows for as long as the button or Space is
        // held and goes away on release.
        showOriginal = pressed || ImGui::IsItemActive() || (KeysFree() && platform::KeyDown(platform::Key::Space));
        if (ImGui::IsItemHovered() && !ImGui::IsItemActive()) ui::ShowTooltip("Hold to view original photo");
        if (batchBusy) ImGui::EndDisabled();
    }
    DrawMaskViewButton();
    ImGui::Dummy(ImVec2(0.0f, 12.0f * s + style.FramePadding.y));
    // Kept so that the side panel starts at the same place whether or not the mask tools were
    // drawn and wherever they left the cursor.
    const ImVec2 toolsAt = ImGui::GetCursorPos();
    if (!batchInUse) DrawMaskTools();

    const float strip = batchInUse ? static_cast<float>(batchStripHeight) : 0.0f;
    if (batchBusy) ImGui::BeginDisabled();
    ImGui::SetCursorPos(toolsAt);
    // The panel gets the height left between the cursor and the bars. With a height of 900, the
    // cursor at 100, a bar of 60 and no strip, that is 740. The cursor has to be set before this
    // call, since the height is read from it.
    DrawSidePanel(static_cast<int>(static_cast<float>(sidePanelWidth) * s),
                  static_cast<int>(static_cast<float>(height) - ImGui::GetCursorPosY() - static_cast<float>(barHeight) - strip));
    if (batchBusy) ImGui::EndDisabled();

    ImGui::SetCursorPos(ImVec2(66.0f * s, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    DrawCanvas(static_cast<int>(static_cast<float>(width) - static_cast<float>(sidePanelWidth) * s),
               static_cast<int>(static_cast<float>(height) - strip - static_cast<float>(barHeight)));
    ImGui::PopStyleVar();

    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - style.ItemSpacing.y - 1.0f);
    DrawMiddleBar();
}

void PhotoEngine::DrawCanvas(int width, int height) {
    const float s = ui::StyleScale();
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 c = ImGui::GetCursorPos();
    const viewmath::CanvasGeometry geometry =
        viewmath::ComputeCanvas(c.x, c.y, static_cast<float>(width), static_cast<float>(height),
                                static_cast<float>(barHeight), previewWidth, previewHeight, zoom);
    // No preview, or no room for one: no canvas this frame.
    if (!geometry.drawable) return;
    // ScreenToImage and the ImageToScroll functions read this member, so it must be stored before
    // any of them is called in the frame.
    fitScale = geometry.fitScale;
    const float aw = geometry.availWidth, ah = geometry.availHeight, cw = geometry.canvasWidth;

    const ImVec2 parent = ImGui::GetWindowPos();
    // Centres a canvas narrower than the room it has: with 1000 available and a canvas of 600, it
    // starts 200 to the right.
    ImGui::SetNextWindowPos(ImVec2(parent.x + c.x + aw / 2.0f - cw / 2.0f, parent.y + c.y));
    ImGui::BeginChild("Images", ImVec2(cw, ah), false, kCanvasFlags);

    // Zoom target: the wheel over the canvas, Ctrl with +/- every frame held,
    // Ctrl+0 back to the fit.
    float wheel = ImGui::IsWindowHovered() ? io.MouseWheel : 0.0f;
    const bool ctrl = KeysFree() && platform::CtrlDown();
    using platform::Key;
    if (ctrl) {
        if (platform::KeyDown(Key::KeypadPlus) || platform::KeyDown(Key::Equal)) {
            wheel += 0.5f;
        } else if (platform::KeyDown(Key::KeypadMinus) || platform::KeyDown(Key::Minus)) {
            wheel -= 0.5f;
        }
    }
    zoomTarget = viewmath::StepZoomTarget(zoomTarget, wheel);
    // Comes after the step, so Ctrl+0 wins over a wheel turn in the same frame.
    if (ctrl && (platform::KeyDown(Key::Digit0) || platform::KeyDown(Key::Keypad0))) zoomTarget = 1.0f;

    ImGui::SetCursorPosY(static_cast<float>(geometry.offsetY));
    const ImVec2 childPos = ImGui::GetWindowPos();
    // The origin is where the canvas shows the image's corner at scroll zero. The scroll is left
    // out here because ScreenToImage adds it on its own.
    imageOriginX = childPos.x;
    imageOriginY = childPos.y + static_cast<float>(geometry.offsetY);
    displayWidth = geometry.displayWidth;
    displayHeight = geometry.displayHeight;
    // The composite while its layers are there; the photograph as loaded
    // until then (and for the compare view, at once).
    // The composite is made at the size shown: a strength step costs what
    // the canvas shows, whatever the photograph's size.
    const ImVec2 shownSize(static_cast<float>(displayWidth), static_cast<float>(displayHeight));
    // CompositeImage draws as well as answers, so it must stay last in this condition: while the
    // original is shown it may not run. When it returns false nothing has been drawn, and the
    // branch below draws a texture instead.
    const bool composed = !showOriginal && composeOnGpu.load() && ui::CompositeImage(composite, shownSize);
    if (!composed) {
        if (void* id = platform::TextureId(showOriginal ? originalTexture : resultTexture)) {
            ImGui::Image(id, shownSize);
        } else if (!showOriginal && composeOnGpu.load()) {
            // The photograph goes up over a few frames: the image shown
            // before it stays until it is whole.
            ui::CompositeImage(composite, shownSize, true);
        }
    }

    // These two hold the scroll for the rest of the function: a zoom step replaces them, a pan
    // adds to them, and the result is written back after each.
    float sx = ImGui::GetScrollX(), sy = ImGui::GetScrollY();
    if (zoom != zoomTarget) {
        // Keep the photograph point under the mouse where it is. The scroll
        // takes effect next frame, where the image has the new zoom's size
        // and, while it is narrower or lower than the canvas, a new place.
        const ImVec2 p(io.MousePos.x - imageOriginX, io.MousePos.y - imageOriginY);
        // Must come before the next line. ScreenToImage uses the zoom member, and the point under
        // the mouse has to be found with the zoom of the image now on screen.
        const Point2 q = ScreenToImage(p.x, p.y);
        zoom = viewmath::SmoothZoom(zoom, zoomTarget, io.DeltaTime);
        const viewmath::CanvasGeometry next =
            viewmath::ComputeCanvas(c.x, c.y, static_cast<float>(width), static_cast<float>(height),
                                    static_cast<float>(barHeight), previewWidth, previewHeight, zoom);
        // The canvas itself may move as it grows. If it widens from 600 to 700 within 1000, its
        // left edge goes from 200 to 150, and a mouse 300 from the old edge is 350 from the new
        // one. The scroll is computed from that second distance.
        const ImVec2 nextOrigin(parent.x + c.x + aw / 2.0f - next.canvasWidth / 2.0f,
                                parent.y + c.y + static_cast<float>(next.offsetY));
        const ImVec2 pn(io.MousePos.x - nextOrigin.x, io.MousePos.y - nextOrigin.y);
        // The zoom member already has its new value here, so this gives the scroll that puts the
        // same photograph point back under the mouse at the new size.
        sx = ImageToScrollX(pn.x, pn.y, q.x, q.y);
        sy = ImageToScrollY(pn.x, pn.y, q.x, q.y);
        // The scroll is kept within this frame's content: make room for the
        // next frame's image so it is not cut short.
        ImGui::SetCursorPos(ImVec2(0.0f, 0.0f));
        ImGui::Dummy(ImVec2(static_cast<float>(next.displayWidth),
                            static_cast<float>(next.offsetY + next.displayHeight)));
    }
    ImGui::SetScrollX(sx);
    ImGui::SetScrollY(sy);

    const bool hovered = ImGui::IsWindowHovered();
    // A plain rectangle test, unlike hovered above. The zoom popup is a window of its own, so with
    // the mouse on its buttons hovered is false and nothing is painted, yet the popup has to stay
    // up.
    if (ui::IsMouseInRect(imageOriginX, imageOriginY, cw, ah)) DrawZoomPopup(*this, cw, ah, s);

    if (hovered) {
        const ImVec2 m = io.MousePos;
        const float r = 12.0f * s;
        const bool left = ImGui::IsMouseDown(ImGuiMouseButton_Left);
        const bool right = ImGui::IsMouseDown(ImGuiMouseButton_Right);
        const bool middle = ImGui::IsMouseDown(ImGuiMouseButton_Middle);
        const int tool = maskPainting.Tool();
        auto stroke = [&](bool wholePixels) {
            // No stroke while a pass runs on the processing thread: it reads the mask.
            if (busy.load()) return;
            ImVec2 p(m.x - imageOriginX, m.y - imageOriginY);
            // Drops the fraction of the canvas position before the conversion, so 10.8 is taken as
            // 10.
            if (wholePixels) p = ImVec2(static_cast<float>(static_cast<int>(p.x)), static_cast<float>(static_cast<int>(p.y)));
            const Point2 t = ScreenToImage(p.x, p.y);
            // The flag is passed before it is set: the first call after a break gets false and
            // begins a stroke, and later ones get true and carry it on.
            PaintMaskStroke(viewmath::ToPixel(t.x), viewmath::ToPixel(t.y), strokeContinues);
            strokeContinues = true;
        };
        auto brushCursor = [&] {
            ImGui::SetMouseCursor(ImGuiMouseCursor_None);
            // The radius goes through the fit, the zoom and the preview scale, so the circle
            // follows the zoom and matches the area on the photograph.
            ImGui::GetForegroundDrawList()->AddCircle(
                m, viewmath::BrushScreenRadius(maskPainting.BrushRadius(), fitScale, zoom, previewScale), IM_COL32_WHITE,
                static_cast<int>(16.0f * s), 2.0f);
        };
        if ((tool == MaskToolPanZoom && left) || middle) {
            // Last position minus this one, so the image follows the mouse: a move from 100 to 90
            // adds 10 to the scroll and shifts the image 10 to the left. The middle button pans
            // with every tool.
            sx += lastCanvasMouse.x - m.x;
            sy += lastCanvasMouse.y - m.y;
            // Each branch that does not paint clears this, so the next press starts a new stroke
            // instead of joining the end of the last one.
            strokeContinues = false;
            DrawCursorIcon(icons[Icon::GrabCursor], m, r);
        } else if (tool == MaskToolPanZoom && right && !batchList.InUse()) {
            // With the pan tool the right button paints, except in a batch, where the branch below
            // shows the pan cursor instead.
            stroke(false);
            brushCursor();
        } else if (tool == MaskToolPanZoom) {
            DrawCursorIcon(icons[Icon::PanCursor], m, r);
            strokeContinues = false;
        } else if ((tool == MaskToolBrush && left) || (tool == MaskToolEraser && right)) {
            stroke(false);
            brushCursor();
        } else if ((tool == MaskToolEraser && left) || (tool == MaskToolBrush && right)) {
            stroke(true);
            brushCursor();
        } else {
            brushCursor();
            strokeContinues = false;
        }
        // Stored in every hovered frame, pressed or not, so the first frame of a drag moves by one
        // frame's distance and not by the way from an old position.
        lastCanvasMouse = Point2{m.x, m.y};
        // Written a second time because a pan has changed the values since the first. The later
        // call replaces the earlier one, and the next Begin of the canvas applies it.
        ImGui::SetScrollX(sx);
        ImGui::SetScrollY(sy);
        mouseDown = 0;
    }
    ImGui::EndChild();
}

// Takes a position relative to the image origin. The scroll is read from the current ImGui window,
// so this is right only between BeginChild and EndChild of the canvas.
Point2 PhotoEngine::ScreenToImage(float x, float y) {
    return {viewmath::ScreenToImageAxis(ImGui::GetScrollX(), x, previewScale, fitScale, zoom),
            viewmath::ScreenToImageAxis(ImGui::GetScrollY(), y, previewScale, fitScale, zoom)};
}

// The reverse of ScreenToImage for one axis: the scroll at which the image point lies under the
// cursor. The axes do not affect each other, so the other pair of arguments is ignored.
float PhotoEngine::ImageToScrollX(float cursorX, float, float imageX, float) {
    return viewmath::ImageToScrollAxis(cursorX, imageX, previewScale, fitScale, zoom);
}

float PhotoEngine::ImageToScrollY(float, float cursorY, float, float imageY) {
    return viewmath::ImageToScrollAxis(cursorY, imageY, previewScale, fitScale, zoom);
}
