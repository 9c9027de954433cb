// The only place that talks to OpenGL (with GlCompositor.cpp): the interface
// library's GL 3 renderer, texture uploads, the frame clear and pixel read-back. Every function
// here runs on the interface thread with the window's GL context current.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/CompositeImage.h"
#include "platform/Texture.h"

struct ImDrawData;

namespace platform {

// Starts the renderer (GLSL 330 core) and installs the texture deleter.
bool RendererInit();
// Stops the renderer; textures released after this no longer touch GL.
void RendererShutdown();
void RendererNewFrame();
void RendererDraw(ImDrawData* drawData);
// Drops and rebuilds the renderer's own objects (shaders, font atlas texture).
bool RendererRecreateDeviceObjects();

// Sets the viewport to the drawable and clears it.
void ClearFrame(int width, int height, float r, float g, float b, float a);

// What one frame sends of a large texture's rows: a large texture goes up
// in bands over several frames (a software renderer takes hundreds of
// milliseconds for a photograph's layers at once). A texture of at most
// kTextureWholeBytes goes up whole whatever the frame sent.
constexpr int64_t kTextureBandBytes = int64_t{4} << 20;
constexpr int64_t kTextureWholeBytes = int64_t{256} << 10;

// A thread of its own makes and fills the large textures (more than
// kTextureWholeBytes) in a GL context that shares objects with the
// window's: bind makes that context current on the calling thread (false
// when it cannot), unbind lets it go. False when no thread was started
// (the frames then send large textures in bands). StopTextureLoader joins
// it (RendererShutdown does) before the shared context goes.
bool StartTextureLoader(std::function<bool()> bind, std::function<void()> unbind);
void StopTextureLoader();
// Tests: whether the next StartTextureLoader starts the thread.
void SetTextureLoaderForTesting(bool on);
// Bytes of texture rows the loader thread has sent since the program began.
int64_t TextureBytesLoadedOffFrame();

// Starts a frame's uploads: hands over what the loader has finished, then
// every texture made since the last call, in its own format, as far as the
// frame's band allows (small ones only while the loader runs).
void UploadPendingTextures();
// Uploads t now (or its next band) when it is still pending.
void UploadTextureNow(Texture* t);
// Bytes of texture pixels sent since this frame's UploadPendingTextures,
// and of storage for new textures made meanwhile (interface thread only).
int64_t TextureBytesSentThisFrame();
int64_t TextureBytesMadeThisFrame();

// The first display failure since the last call (a texture the driver
// refused or that is larger than it takes, a compositor that cannot draw),
// as a sentence for the user; empty when there was none. Any thread.
std::string TakeDisplayFailure();
void ReportDisplayFailure(const std::string& text);
// GL_MAX_TEXTURE_SIZE of the window's context (0 before it exists).
int MaxTextureSize();

// Where the canvas shows the open photograph, in window pixels from the
// top left: the photograph's whole rectangle (past the canvas when zoomed
// in) and the canvas's clip rectangle.
struct CompositePlacement {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;
};
// A texture to draw 1:1 over the window pixels x0,y0 .. x1,y1.
struct ComposedImage {
    void* id = nullptr;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// The open photograph as composed by the GPU (GlCompositor.cpp), at the
// size and place it is shown: composes what changed since the last call
// (all of it when the placement moved) into the composite's target. No id
// when the composite has not the layers for its view, nothing of it is in
// the clip, or it cannot be drawn (reported through TakeDisplayFailure).
// While the layers of its view are still going up (in bands, over a few
// frames), the image composed before them stays when it is of the same
// photograph at the same placement; no id otherwise.
ComposedImage ComposeForDisplay(CompositeImage& composite, const CompositePlacement& placement);
// The image the composite drew last, of this photograph or the one before,
// when it was whole and is at this placement: what the canvas keeps showing
// while the photograph's own textures are still going up. No id otherwise.
ComposedImage HeldComposite(CompositeImage& composite, const CompositePlacement& placement);
// Deletes the composite's GL objects (before the context goes).
void ReleaseComposite(CompositeImage& composite);
// The compositor's programs (RendererShutdown).
void DestroyCompositorObjects();
// The interface library's texture id of t, uploading it first when it is
// still pending; null for a null texture or one that could not be uploaded,
// so that a zero handle is never drawn.
void* TextureId(Texture* t);

// RGBA8 pixels of the back buffer, rows from the top, for a rectangle given
// from the top-left of a drawable framebufferHeight pixels high.
std::vector<uint8_t> ReadPixels(int x, int y, int width, int height, int framebufferHeight);

// "GL_VERSION (GL_RENDERER)" of the current context.
std::string RendererDescription();

}  // namespace platform
