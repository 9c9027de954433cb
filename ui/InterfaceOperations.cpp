// Interface operations of the engine not drawn yet: these keep the engine's
// contract (every slot present) and do nothing. Each moves to its own file
// in ui/ when it is built.
#include "engine/PhotoEngine.h"

void PhotoEngine::DrawSaveButtons() {}
void PhotoEngine::DrawBatchButtons() {}
bool PhotoEngine::DrawPortraitScaleButtons() { return false; }
void PhotoEngine::DrawHoldButton(const char*) {}
bool PhotoEngine::DrawStrengthSlider(int) { return false; }
void PhotoEngine::DrawMiddleBar() {}
void PhotoEngine::DrawBottomBar() {}
bool PhotoEngine::DrawPortraitScaleRow() { return false; }
void PhotoEngine::DrawProgressPopup() {}
void PhotoEngine::DrawImageView(int, int) {}
Point2 PhotoEngine::ScreenToImage(float x, float y) { return {x, y}; }
float PhotoEngine::ImageToScrollX(float, float, float, float) { return 0.0f; }
float PhotoEngine::ImageToScrollY(float, float, float, float) { return 0.0f; }
void PhotoEngine::DrawBatchStrip(int, int) {}
void PhotoEngine::DrawStartPanel(int, int, Point2) {}
void PhotoEngine::DrawCanvas(int, int) {}
void PhotoEngine::DrawMaskTools() {}
void PhotoEngine::PaintMaskStroke(int, int, bool) {}
bool PhotoEngine::ReleaseMouseIfHovered() { return false; }
