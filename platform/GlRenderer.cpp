#include "platform/GlRenderer.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace platform {
namespace {

std::atomic<bool> rendererUp{false};

void DeleteGlTexture(uint32_t handle) {
    if (!rendererUp.load()) return;  // the context is gone, and the texture with it
    const GLuint name = handle;
    glDeleteTextures(1, &name);
}

std::atomic<int> maxTextureSize{0};

std::mutex& FailureMutex() {
    static std::mutex m;
    return m;
}
std::string& Failure() {
    static std::string text;
    return text;
}

// GL's description of a byte format: internal format, pixel format, type.
struct GlFormat {
    GLint internal;
    GLenum format, type;
    GLint alignment;
};
GlFormat FormatOf(Texture::Format f) {
    switch (f) {
        case Texture::Format::Rgba8: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};
        case Texture::Format::Rgba16F: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 4};
        case Texture::Format::Rg16F: return {GL_RG16F, GL_RG, GL_HALF_FLOAT, 4};
        case Texture::Format::R8: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1};
        case Texture::Format::Rgba32F: break;
    }
    return {GL_RGBA32F, GL_RGBA, GL_FLOAT, 4};
}

// Rectangles over a texture the GPU already holds.
void UploadRects(Texture& t) {
    std::vector<Texture::PendingRect>& rects = t.pendingRects();
    if (rects.empty()) return;
    if (t.handle() != 0) {
        const GlFormat f = FormatOf(t.format());
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(t.handle()));
        glPixelStorei(GL_UNPACK_ALIGNMENT, f.alignment);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        for (const Texture::PendingRect& r : rects) {
            const void* pixels = t.format() == Texture::Format::Rgba32F ? static_cast<const void*>(r.pixels.data())
                                                                         : static_cast<const void*>(r.bytes.data());
            glTexSubImage2D(GL_TEXTURE_2D, 0, r.x, r.y, r.w, r.h, f.format, f.type, pixels);
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    }
    std::vector<Texture::PendingRect>().swap(rects);
}

void Upload(Texture& t) {
    const bool floats = t.format() == Texture::Format::Rgba32F;
    std::vector<float>& pixels = t.pendingPixels();
    std::vector<uint8_t>& bytes = t.pendingBytes();
    if ((floats ? pixels.empty() : bytes.empty()) || t.handle() != 0) {
        UploadRects(t);
        return;
    }
    const int limit = maxTextureSize.load();
    if (limit > 0 && (t.width() > limit || t.height() > limit)) {
        ReportDisplayFailure("An image of " + std::to_string(t.width()) + " x " + std::to_string(t.height()) +
                             " pixels is larger than the graphics driver can show (" + std::to_string(limit) +
                             " pixels a side).");
        std::vector<float>().swap(pixels);
        std::vector<uint8_t>().swap(bytes);
        return;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) {
        ReportDisplayFailure("The graphics driver could not make a texture.");
        return;
    }
    const GlFormat f = FormatOf(t.format());
    // Layers are read texel by texel; what is drawn as it is gets filtered.
    const GLint filter = floats || t.format() == Texture::Format::Rgba8 ? GL_LINEAR : GL_NEAREST;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, f.alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    while (glGetError() != GL_NO_ERROR) {
    }
    const void* data = floats ? static_cast<const void*>(pixels.data()) : static_cast<const void*>(bytes.data());
    glTexImage2D(GL_TEXTURE_2D, 0, f.internal, t.width(), t.height(), 0, f.format, f.type, data);
    const GLenum error = glGetError();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    std::vector<float>().swap(pixels);  // the GPU holds the pixels now, or never will
    std::vector<uint8_t>().swap(bytes);
    if (error != GL_NO_ERROR) {
        // Too large for this driver, or out of memory: the texture stays
        // without a handle and is not drawn; the window says why.
        glDeleteTextures(1, &name);
        char code[16];
        std::snprintf(code, sizeof code, "0x%04x", error);
        ReportDisplayFailure("The graphics driver could not take an image of " + std::to_string(t.width()) + " x " +
                             std::to_string(t.height()) + " pixels (error " + code + ").");
        return;
    }
    t.setHandle(name);
}

}  // namespace

void ReportDisplayFailure(const std::string& text) {
    std::lock_guard lock(FailureMutex());
    if (Failure().empty()) Failure() = text;
}

std::string TakeDisplayFailure() {
    std::lock_guard lock(FailureMutex());
    std::string text;
    text.swap(Failure());
    return text;
}

int MaxTextureSize() { return maxTextureSize.load(); }

bool RendererInit() {
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) return false;
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    maxTextureSize.store(size);
    rendererUp.store(true);
    Texture::SetDeleteHandleFn(&DeleteGlTexture);
    return true;
}

void RendererShutdown() {
    DestroyCompositorObjects();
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

void UploadTextureNow(Texture* t) {
    if (t != nullptr) Texture::UploadIfPending(t, [](Texture& p) { Upload(p); });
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
