#include "platform/GlRenderer.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace platform {
namespace {

std::atomic<bool> rendererUp{false};

// Large textures of photographs just closed, kept for the next of the same
// size and format: a software renderer clears a new texture's memory, page
// by page, which costs a 24-megapixel photograph's layers hundreds of
// milliseconds of the frame that makes them. A batch of photographs of one
// size reuses the same few; what is not taken again soon is deleted.
struct Pooled {
    GLuint name;
    int width, height;
    Texture::Format format;
    int64_t bytes;
    std::chrono::steady_clock::time_point since;
};
constexpr int64_t kPoolMinBytes = int64_t{1} << 20;
constexpr int64_t kPoolBytes = int64_t{320} << 20;
constexpr std::chrono::seconds kPoolKeep{60};
std::vector<Pooled> pool;
int64_t pooledBytes = 0;

void DropPooled(std::size_t i) {
    glDeleteTextures(1, &pool[i].name);
    pooledBytes -= pool[i].bytes;
    pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
}

// Deletes what has waited too long (every frame) or everything (shutdown).
void TrimPool(bool all) {
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = pool.size(); i-- > 0;) {
        if (all || now - pool[i].since > kPoolKeep) DropPooled(i);
    }
}

GLuint TakePooled(int width, int height, Texture::Format format) {
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const Pooled& p = pool[i];
        if (p.width != width || p.height != height || p.format != format) continue;
        const GLuint name = p.name;
        pooledBytes -= p.bytes;
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
        return name;
    }
    return 0;
}

void DeleteGlTexture(uint32_t handle, int width, int height, Texture::Format format) {
    if (!rendererUp.load()) return;  // the context is gone, and the texture with it
    GLuint name = handle;
    const int64_t bytes = int64_t{width} * height * Texture::BytesPerPixel(format);
    if (bytes < kPoolMinBytes || bytes > kPoolBytes) {
        glDeleteTextures(1, &name);
        return;
    }
    pool.push_back({name, width, height, format, bytes, std::chrono::steady_clock::now()});
    pooledBytes += bytes;
    while (pooledBytes > kPoolBytes) DropPooled(0);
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

// A few megabytes a frame keep every frame short, and a 24-megapixel
// photograph's layers are all there within about half a second. Small
// textures (icons, thumbnails) cost next to nothing and are drawn at once.
constexpr int64_t kBandBytesPerFrame = kTextureBandBytes;
constexpr int64_t kWholeBytes = kTextureWholeBytes;
int64_t bandBytesLeft = kBandBytesPerFrame;
int64_t bytesSent = 0;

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
            bytesSent += int64_t{r.w} * r.h * Texture::BytesPerPixel(t.format());
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    }
    std::vector<Texture::PendingRect>().swap(rects);
}

// New large textures a frame may make: making one clears its memory.
constexpr int kAllocationsPerFrame = 1;
int allocationsLeft = kAllocationsPerFrame;

void DropPixels(Texture& t) {
    std::vector<float>().swap(t.pendingPixels());
    std::vector<uint8_t>().swap(t.pendingBytes());
}

void ReportRefused(const Texture& t, GLenum error) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04x", error);
    ReportDisplayFailure("The graphics driver could not take an image of " + std::to_string(t.width()) + " x " +
                         std::to_string(t.height()) + " pixels (error " + code + ").");
}

// A GL texture of t's size and format with no pixels yet; 0 when refused
// (reported).
GLuint AllocateTexture(const Texture& t, const GlFormat& f) {
    if (const GLuint kept = TakePooled(t.width(), t.height(), t.format()); kept != 0) {
        glBindTexture(GL_TEXTURE_2D, kept);
        return kept;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) {
        ReportDisplayFailure("The graphics driver could not make a texture.");
        return 0;
    }
    // Layers are read texel by texel; what is drawn as it is gets filtered.
    const bool filtered = t.format() == Texture::Format::Rgba32F || t.format() == Texture::Format::Rgba8;
    const GLint filter = filtered ? GL_LINEAR : GL_NEAREST;
    while (glGetError() != GL_NO_ERROR) {
    }
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, f.internal, t.width(), t.height(), 0, f.format, f.type, nullptr);
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        // Too large for this driver, or out of memory: the texture stays
        // without a handle and is not drawn; the window says why.
        glDeleteTextures(1, &name);
        ReportRefused(t, error);
        return 0;
    }
    return name;
}

// Sends the next band of t's rows that the frame's budget allows (all of a
// small texture); true once every row is there.
bool SendBand(Texture& t, const GlFormat& f) {
    const int64_t rowBytes = int64_t{t.width()} * Texture::BytesPerPixel(t.format());
    const int64_t total = rowBytes * t.height();
    const int first = t.uploadedRows();
    int rows = t.height() - first;
    if (total > kWholeBytes) {
        if (bandBytesLeft <= 0) return false;
        rows = static_cast<int>(std::min<int64_t>(rows, std::max<int64_t>(1, bandBytesLeft / rowBytes)));
    }
    bandBytesLeft -= rows * rowBytes;
    bytesSent += rows * rowBytes;
    const bool floats = t.format() == Texture::Format::Rgba32F;
    const void* data = floats ? static_cast<const void*>(t.pendingPixels().data() + int64_t{first} * t.width() * 4)
                              : static_cast<const void*>(t.pendingBytes().data() + first * rowBytes);
    glPixelStorei(GL_UNPACK_ALIGNMENT, f.alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, t.width(), rows, f.format, f.type, data);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    t.setUploadedRows(first + rows);
    return first + rows == t.height();
}

void Upload(Texture& t) {
    const bool floats = t.format() == Texture::Format::Rgba32F;
    if ((floats ? t.pendingPixels().empty() : t.pendingBytes().empty()) || t.handle() != 0) {
        UploadRects(t);
        return;
    }
    const int limit = maxTextureSize.load();
    if (limit > 0 && (t.width() > limit || t.height() > limit)) {
        ReportDisplayFailure("An image of " + std::to_string(t.width()) + " x " + std::to_string(t.height()) +
                             " pixels is larger than the graphics driver can show (" + std::to_string(limit) +
                             " pixels a side).");
        DropPixels(t);
        return;
    }
    const GlFormat f = FormatOf(t.format());
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    if (t.partialHandle() == 0) {
        const bool large = int64_t{t.width()} * t.height() * Texture::BytesPerPixel(t.format()) > kWholeBytes;
        if (large && (allocationsLeft <= 0 || bandBytesLeft <= 0)) return;
        allocationsLeft -= large ? 1 : 0;
        const GLuint name = AllocateTexture(t, f);
        if (name == 0) {
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
            DropPixels(t);  // the GPU never holds them
            return;
        }
        t.setPartialHandle(name);
        t.setUploadedRows(0);
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(t.partialHandle()));
    while (glGetError() != GL_NO_ERROR) {
    }
    const bool complete = SendBand(t, f);
    const GLenum error = glGetError();
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    if (error != GL_NO_ERROR) {
        const GLuint name = t.partialHandle();
        glDeleteTextures(1, &name);
        t.setPartialHandle(0);
        DropPixels(t);
        ReportRefused(t, error);
        return;
    }
    if (!complete) return;
    DropPixels(t);  // the GPU holds the pixels now
    t.setHandle(t.partialHandle());
    t.setPartialHandle(0);
    UploadRects(t);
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
    TrimPool(true);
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
    bandBytesLeft = kBandBytesPerFrame;
    bytesSent = 0;
    allocationsLeft = kAllocationsPerFrame;
    TrimPool(false);
    Texture::ForEachPending([](Texture& t) { Upload(t); });
}

int64_t TextureBytesSentThisFrame() { return bytesSent; }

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
