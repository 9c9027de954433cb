#include "platform/GlRenderer.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

namespace platform {
namespace {

std::atomic<bool> rendererUp{false};

// Large textures of photographs just closed, kept for the next of the same
// size and format: a software renderer clears a new texture's memory, page
// by page, which costs a 24-megapixel photograph's layers hundreds of
// milliseconds of the frame that makes them. A batch of photographs of one
// size reuses the same few; what is not taken again soon is deleted.
// The loader thread takes from it too, but only what was given back
// before the frame that has since been swapped: the window's context may
// still draw from (or into) a texture in the frame that released it.
struct Pooled {
    GLuint name;
    int width, height;
    Texture::Format format;
    int64_t bytes;
    std::chrono::steady_clock::time_point since;
    uint64_t frame;  // framesBegun when it came back
};
constexpr int64_t kPoolMinBytes = int64_t{1} << 20;
constexpr int64_t kPoolBytes = int64_t{320} << 20;
constexpr std::chrono::seconds kPoolKeep{60};
std::mutex poolMutex;
std::vector<Pooled> pool;
int64_t pooledBytes = 0;
// Frames whose uploads have begun: each one starts after the last one's swap.
std::atomic<uint64_t> framesBegun{0};

void DropPooled(std::size_t i) {
    glDeleteTextures(1, &pool[i].name);
    pooledBytes -= pool[i].bytes;
    pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
}

// Deletes what has waited too long (every frame) or everything (shutdown).
void TrimPool(bool all) {
    std::lock_guard lock(poolMutex);
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = pool.size(); i-- > 0;) {
        if (all || now - pool[i].since > kPoolKeep) DropPooled(i);
    }
}

// settled: only one the window's context has finished with (the loader's).
GLuint TakePooled(int width, int height, Texture::Format format, bool settled) {
    std::lock_guard lock(poolMutex);
    const uint64_t begun = framesBegun.load();
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const Pooled& p = pool[i];
        if (p.width != width || p.height != height || p.format != format) continue;
        if (settled && p.frame >= begun) continue;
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
    std::lock_guard lock(poolMutex);
    pool.push_back({name, width, height, format, bytes, std::chrono::steady_clock::now(), framesBegun.load()});
    pooledBytes += bytes;
    while (pooledBytes > kPoolBytes) DropPooled(0);
}

std::atomic<int> maxTextureSize{0};
// glTexStorage2D is there (GL 4.2, or ARB_texture_storage).
std::atomic<bool> textureStorage{false};

bool HasTextureStorage() {
    GLint major = 0, minor = 0, count = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major > 4 || (major == 4 && minor >= 2)) return true;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (name != nullptr && std::string_view(name) == "GL_ARB_texture_storage") return true;
    }
    return false;
}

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
int64_t bytesMade = 0;  // storage of new textures the frame made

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

void DropPixels(Texture& t) { t.DropPendingPixels(); }

// Rows of zeros to send for a texture made zeroed: one band's worth,
// made once per thread that sends them.
const uint8_t* Zeros(int64_t bytes) {
    thread_local std::vector<uint8_t> zeros;
    if (static_cast<int64_t>(zeros.size()) < bytes) zeros.assign(static_cast<std::size_t>(bytes), 0);
    return zeros.data();
}

// Rows first .. first + rows of t's pending pixels (zeros for a zeroed one).
const void* PendingRows(Texture& t, int first, int rows) {
    const int64_t rowBytes = int64_t{t.width()} * Texture::BytesPerPixel(t.format());
    if (t.pendingZeros()) return Zeros(rows * rowBytes);
    if (t.format() == Texture::Format::Rgba32F) return t.pendingPixels().data() + int64_t{first} * t.width() * 4;
    return t.pendingBytes().data() + first * rowBytes;
}

void ReportRefused(const Texture& t, GLenum error) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04x", error);
    ReportDisplayFailure("The graphics driver could not take an image of " + std::to_string(t.width()) + " x " +
                         std::to_string(t.height()) + " pixels (error " + code + ").");
}

// A GL texture of t's size and format with no pixels yet; 0 when refused
// (reported). onLoader: made on the loader thread, not by the frame.
GLuint AllocateTexture(const Texture& t, const GlFormat& f, bool onLoader) {
    if (const GLuint kept = TakePooled(t.width(), t.height(), t.format(), onLoader); kept != 0) {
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
    // Storage of fixed size: the driver makes it without holding the lock
    // that its other contexts' draws take (the software renderer clears
    // new memory for hundreds of milliseconds), where glTexImage2D would.
    if (textureStorage.load()) {
        glTexStorage2D(GL_TEXTURE_2D, 1, static_cast<GLenum>(f.internal), t.width(), t.height());
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, f.internal, t.width(), t.height(), 0, f.format, f.type, nullptr);
    }
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        // Too large for this driver, or out of memory: the texture stays
        // without a handle and is not drawn; the window says why.
        glDeleteTextures(1, &name);
        ReportRefused(t, error);
        return 0;
    }
    if (!onLoader) bytesMade += int64_t{t.width()} * t.height() * Texture::BytesPerPixel(t.format());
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
    const void* data = PendingRows(t, first, rows);
    glPixelStorei(GL_UNPACK_ALIGNMENT, f.alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, t.width(), rows, f.format, f.type, data);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    t.setUploadedRows(first + rows);
    return first + rows == t.height();
}

// Within GL_MAX_TEXTURE_SIZE; reported when not.
bool FitsDriver(const Texture& t) {
    const int limit = maxTextureSize.load();
    if (limit <= 0 || (t.width() <= limit && t.height() <= limit)) return true;
    ReportDisplayFailure("An image of " + std::to_string(t.width()) + " x " + std::to_string(t.height()) +
                         " pixels is larger than the graphics driver can show (" + std::to_string(limit) +
                         " pixels a side).");
    return false;
}

bool Large(const Texture& t) { return int64_t{t.width()} * t.height() * Texture::BytesPerPixel(t.format()) > kWholeBytes; }

std::atomic<bool> loaderRunning{false};

void Upload(Texture& t) {
    if (t.loading()) return;  // the loader's until it hands it back
    const bool floats = t.format() == Texture::Format::Rgba32F;
    if (((floats ? t.pendingPixels().empty() : t.pendingBytes().empty()) && !t.pendingZeros()) || t.handle() != 0) {
        UploadRects(t);
        return;
    }
    // With a loader thread no frame makes or fills a large texture.
    if (loaderRunning.load() && t.partialHandle() == 0 && Large(t)) return;
    if (!FitsDriver(t)) {
        DropPixels(t);
        return;
    }
    const GlFormat f = FormatOf(t.format());
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    if (t.partialHandle() == 0) {
        const bool large = Large(t);
        if (large && (allocationsLeft <= 0 || bandBytesLeft <= 0)) return;
        allocationsLeft -= large ? 1 : 0;
        const GLuint name = AllocateTexture(t, f, false);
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


// --- The loader thread ---------------------------------------------------
//
// Making a large texture is the costly part for a software renderer: it
// clears the new memory page by page (a 24-megapixel photograph's layer
// took hundreds of milliseconds), and the first rows written into it touch
// fresh pages again. The loader does both in a context of its own that
// shares objects with the window's, then hands the texture to the
// interface thread with a fence; the texture gets its handle (and can be
// drawn) only once the fence has signalled.

struct Loaded {
    Texture* texture;
    GLuint name;   // 0: refused or abandoned
    GLsync fence;  // null without a name
};

struct Loader {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
    bool stopping = false;
    std::vector<Loaded> done;  // under mutex
    std::function<bool()> bind;
    std::function<void()> unbind;
};
Loader loader;
bool loaderWanted = true;
std::atomic<int64_t> loaderBytesSent{0};

bool LoaderStopping() {
    std::lock_guard lock(loader.mutex);
    return loader.stopping;
}

// Makes t's GL texture and sends every row, in bands (each call lets the
// window's context at the shared state in between). 0 when refused
// (reported) or abandoned at shutdown.
GLuint LoadTexture(Texture& t) {
    if (!FitsDriver(t)) return 0;
    const GlFormat f = FormatOf(t.format());
    const GLuint name = AllocateTexture(t, f, true);
    if (name == 0) return 0;
    const int64_t rowBytes = int64_t{t.width()} * Texture::BytesPerPixel(t.format());
    const int bandRows = static_cast<int>(std::max<int64_t>(1, kTextureBandBytes / rowBytes));
    glPixelStorei(GL_UNPACK_ALIGNMENT, f.alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    while (glGetError() != GL_NO_ERROR) {
    }
    for (int first = 0; first < t.height(); first += bandRows) {
        if (LoaderStopping()) {
            glDeleteTextures(1, &name);
            return 0;
        }
        const int rows = std::min(bandRows, t.height() - first);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, t.width(), rows, f.format, f.type, PendingRows(t, first, rows));
        loaderBytesSent.fetch_add(rows * rowBytes);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        ReportRefused(t, error);
        return 0;
    }
    return name;
}

void LoaderMain() {
    if (!loader.bind()) {
        // Without its context the frames send everything, in bands.
        loaderRunning.store(false);
        return;
    }
    for (;;) {
        {
            std::unique_lock lock(loader.mutex);
            loader.wake.wait_for(lock, std::chrono::milliseconds(50), [] { return loader.woken || loader.stopping; });
            loader.woken = false;
            if (loader.stopping) break;
        }
        while (!LoaderStopping()) {
            Texture* t = Texture::TakeForLoading(kWholeBytes);
            if (t == nullptr) break;
            const GLuint name = LoadTexture(*t);
            t->FreeLoadedPixels();
            GLsync fence = nullptr;
            if (name != 0) {
                fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
                glFlush();
            }
            std::lock_guard lock(loader.mutex);
            loader.done.push_back({t, name, fence});
        }
    }
    glFinish();
    loader.unbind();
}

// Hands the loaded textures whose fence has signalled to the interface
// thread (all of them, waiting, at shutdown); their loader references go.
void CollectLoaded(bool wait) {
    std::vector<Loaded> done;
    {
        std::lock_guard lock(loader.mutex);
        done.swap(loader.done);
    }
    std::vector<Loaded> later;
    for (Loaded& l : done) {
        if (l.fence != nullptr) {
            const GLenum status = glClientWaitSync(l.fence, 0, wait ? GL_TIMEOUT_IGNORED : 0);
            if (status == GL_TIMEOUT_EXPIRED) {
                later.push_back(l);
                continue;
            }
            glDeleteSync(l.fence);
        }
        l.texture->FinishLoading(l.name);
        l.texture->Release();
    }
    if (later.empty()) return;
    std::lock_guard lock(loader.mutex);
    loader.done.insert(loader.done.begin(), later.begin(), later.end());
}

}  // namespace

void SetTextureLoaderForTesting(bool on) { loaderWanted = on; }

bool StartTextureLoader(std::function<bool()> bind, std::function<void()> unbind) {
    if (!loaderWanted || loader.thread.joinable() || !rendererUp.load()) return false;
    loader.bind = std::move(bind);
    loader.unbind = std::move(unbind);
    loader.stopping = false;
    loaderRunning.store(true);
    loader.thread = std::thread(LoaderMain);
    return true;
}

void StopTextureLoader() {
    if (!loader.thread.joinable()) return;
    {
        std::lock_guard lock(loader.mutex);
        loader.stopping = true;
    }
    loader.wake.notify_one();
    loader.thread.join();
    loaderRunning.store(false);
    CollectLoaded(true);
}

int64_t TextureBytesLoadedOffFrame() { return loaderBytesSent.load(); }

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
    textureStorage.store(HasTextureStorage());
    rendererUp.store(true);
    Texture::SetDeleteHandleFn(&DeleteGlTexture);
    return true;
}

void RendererShutdown() {
    StopTextureLoader();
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
    framesBegun.fetch_add(1);
    bandBytesLeft = kBandBytesPerFrame;
    bytesSent = 0;
    bytesMade = 0;
    allocationsLeft = kAllocationsPerFrame;
    TrimPool(false);
    if (loader.thread.joinable()) {
        CollectLoaded(false);
        {
            std::lock_guard lock(loader.mutex);
            loader.woken = true;
        }
        loader.wake.notify_one();
    }
    Texture::ForEachPending([](Texture& t) { Upload(t); });
}

int64_t TextureBytesSentThisFrame() { return bytesSent; }

int64_t TextureBytesMadeThisFrame() { return bytesMade; }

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
