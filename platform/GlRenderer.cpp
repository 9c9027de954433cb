#include "platform/GlRenderer.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <atomic>

namespace platform {
namespace {

std::atomic<bool> rendererUp{false};

void DeleteGlTexture(uint32_t handle) {
    if (!rendererUp.load()) return;  // the context is gone, and the texture with it
    const GLuint name = handle;
    glDeleteTextures(1, &name);
}

// Rectangles over a texture the GPU already holds.
void UploadRects(Texture& t) {
    std::vector<Texture::PendingRect>& rects = t.pendingRects();
    if (rects.empty()) return;
    if (t.handle() != 0) {
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(t.handle()));
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        for (const Texture::PendingRect& r : rects) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, r.x, r.y, r.w, r.h, GL_RGBA, GL_FLOAT, r.pixels.data());
        }
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    }
    std::vector<Texture::PendingRect>().swap(rects);
}

void Upload(Texture& t) {
    std::vector<float>& pixels = t.pendingPixels();
    if (pixels.empty() || t.handle() != 0) {
        UploadRects(t);
        return;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) return;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    while (glGetError() != GL_NO_ERROR) {
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, t.width(), t.height(), 0, GL_RGBA, GL_FLOAT, pixels.data());
    const bool ok = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    if (!ok) {
        // Too large for this driver, or out of memory: the texture stays
        // without a handle and is not drawn.
        glDeleteTextures(1, &name);
        std::vector<float>().swap(pixels);
        return;
    }
    t.setHandle(name);
    std::vector<float>().swap(pixels);  // the GPU holds the pixels now
}

}  // namespace

bool RendererInit() {
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) return false;
    rendererUp.store(true);
    Texture::SetDeleteHandleFn(&DeleteGlTexture);
    return true;
}

void RendererShutdown() {
    ImGui_ImplOpenGL3_Shutdown();
    rendererUp.store(false);
    Texture::SetDeleteHandleFn(nullptr);
}

void RendererNewFrame() { ImGui_ImplOpenGL3_NewFrame(); }

void RendererDraw(ImDrawData* drawData) {
    if (drawData != nullptr) ImGui_ImplOpenGL3_RenderDrawData(drawData);
}

bool RendererRecreateDeviceObjects() {
    if (!rendererUp.load()) return false;
    ImGui_ImplOpenGL3_DestroyDeviceObjects();
    return ImGui_ImplOpenGL3_CreateDeviceObjects();
}

void ClearFrame(int width, int height, float r, float g, float b, float a) {
    glViewport(0, 0, width, height);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
}

void UploadPendingTextures() {
    Texture::ForEachPending([](Texture& t) { Upload(t); });
}

void* TextureId(Texture* t) {
    if (t == nullptr) return nullptr;
    Texture::UploadIfPending(t, [](Texture& p) { Upload(p); });
    const uint32_t handle = t->handle();
    return handle == 0 ? nullptr : reinterpret_cast<void*>(static_cast<uintptr_t>(handle));
}

std::vector<uint8_t> ReadPixels(int x, int y, int width, int height, int framebufferHeight) {
    std::vector<uint8_t> rows;
    if (width <= 0 || height <= 0) return rows;
    std::vector<uint8_t> raw(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(x, framebufferHeight - y - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    // GL counts rows from the bottom.
    rows.resize(raw.size());
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (int r = 0; r < height; ++r) {
        std::copy_n(raw.data() + static_cast<std::size_t>(height - 1 - r) * stride, stride,
                    rows.data() + static_cast<std::size_t>(r) * stride);
    }
    return rows;
}

std::string RendererDescription() {
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return std::string(version != nullptr ? version : "?") + " (" + (renderer != nullptr ? renderer : "?") + ")";
}

}  // namespace platform
