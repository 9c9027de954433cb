// The only place that talks to OpenGL (with GlCompositor.cpp): the interface
// library's GL 3 renderer, texture uploads, the frame clear and pixel read-back. Every function
// here runs on the interface thread with the window's GL context current.
#pragma once

#include <cstdint>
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

// Uploads every texture made since the last call, in its own format.
void UploadPendingTextures();
// Uploads t now when it is still pending.
void UploadTextureNow(Texture* t);

// The first display failure since the last call (a texture the driver
// refused or that is larger than it takes, a compositor that cannot draw),
// as a sentence for the user; empty when there was none. Any thread.
std::string TakeDisplayFailure();
void ReportDisplayFailure(const std::string& text);
// GL_MAX_TEXTURE_SIZE of the window's context (0 before it exists).
int MaxTextureSize();

// The open photograph as composed by the GPU (GlCompositor.cpp): composes
// what changed since the last call into the composite's target and returns
// the target's id for drawing; null when the composite has not the layers
// for its view or cannot be drawn (reported through TakeDisplayFailure).
void* ComposedTextureId(CompositeImage& composite);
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
