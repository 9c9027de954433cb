// Interface operations of the engine. The interactive window is not built
// yet: these keep the engine's contract (every slot present) and do nothing.
#include "engine/PhotoEngine.h"

int PhotoEngine::Run(ModuleHandle, WindowHandle, int, bool) { return static_cast<int>(runState.load()); }
std::wstring PhotoEngine::GetWindowTitle() { return productTitle + L" " + version; }
void PhotoEngine::LoadFonts(float) {}
void PhotoEngine::DrawSaveButtons() {}
void PhotoEngine::DrawBatchButtons() {}
bool PhotoEngine::DrawPortraitScaleButtons() { return false; }
void PhotoEngine::HandleShortcuts() {}
void PhotoEngine::RunDeferredActions() {}
void PhotoEngine::DrawHoldButton(const char*) {}
bool PhotoEngine::DrawStrengthSlider(int) { return false; }
void PhotoEngine::DrawMiddleBar() {}
void PhotoEngine::DrawBottomBar() {}
bool PhotoEngine::DrawPortraitScaleRow() { return false; }
void PhotoEngine::DrawProgressPopup() {}
void PhotoEngine::DrawSettingsPopup() {}
void PhotoEngine::DrawImageView(int, int) {}
void PhotoEngine::DrawNotHappyButton() {}
Point2 PhotoEngine::ScreenToImage(float x, float y) { return {x, y}; }
float PhotoEngine::ImageToScrollX(float, float, float, float) { return 0.0f; }
float PhotoEngine::ImageToScrollY(float, float, float, float) { return 0.0f; }
void PhotoEngine::ApplyStyleColors() {}
void PhotoEngine::LoadTextures() {}
void PhotoEngine::DrawBatchStrip(int, int) {}
void PhotoEngine::DrawStartPanel(int, int, Point2) {}
void PhotoEngine::DrawMainWindow(int, int) {}
bool PhotoEngine::HandleNavigationKeys() { return false; }
void PhotoEngine::DrawCanvas(int, int) {}
bool PhotoEngine::DrawSettingsButton() { return false; }
void PhotoEngine::DrawMaskTools() {}
void PhotoEngine::PaintMaskStroke(int, int, bool) {}
void PhotoEngine::CreateTextureFromPng(const unsigned char*, std::size_t, platform::Texture**) {}
bool PhotoEngine::ReleaseMouseIfHovered() { return false; }
