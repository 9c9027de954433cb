// The GPU side of CompositeImage. What the canvas shows of the photograph
// is composed at the size it is shown: one quad over the photograph's
// rectangle, clipped to the canvas, into a window-sized RGBA8 target the
// canvas draws 1:1. Each fragment samples the layers (clamped to the edge:
// bilinear where the photograph is shown enlarged or 1:1, the nearest texel
// where it is shrunk), so a strength step costs one fragment per shown
// pixel, not per preview pixel. The boxes that clamp are drawn as points,
// exactly, into a preview-sized overrides texture (premultiplied: alpha 1
// where a box is exact) that the quad samples with the layers. Only the
// pixels that changed are redrawn (scissor). One placement a frame: the
// target holds the last one composed.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "platform/GlRenderer.h"

namespace platform {
namespace {

// The blend view is clamp(base + strength x change) under the exact boxes,
// the mask view the false-colour mask preview (the engine's
// RenderMaskPreviewRect). At 1:1 each fragment reads one texel of each
// layer, and the result is the CPU preview's pixel.
constexpr const char* kVertex = R"(#version 330 core
uniform vec4 quad;
out vec2 uv;
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    uv = corner;
    gl_Position = vec4(mix(quad.xy, quad.zw, corner), 0.0, 1.0);
}
)";
// Two programs rather than a branch: the software renderer runs both sides
// of a branch for every fragment. The level is given (no derivatives to
// work out): 1 picks the sampler's shrinking filter, 0 its enlarging one;
// the layers have no smaller levels.
constexpr const char* kBlendFragment = R"(#version 330 core
uniform sampler2D baseLayer;
uniform sampler2D changeLayer;
uniform sampler2D overrides;
uniform float strength;
uniform float lod;
in vec2 uv;
out vec4 colour;
void main() {
    vec3 b = textureLod(baseLayer, uv, lod).rgb;
    vec3 c = textureLod(changeLayer, uv, lod).rgb;
    vec4 o = textureLod(overrides, uv, lod);
    colour = vec4(clamp(b + strength * c, 0.0, 1.0) * (1.0 - o.a) + o.rgb, 1.0);
}
)";
constexpr const char* kMaskFragment = R"(#version 330 core
uniform sampler2D maskCorner;
uniform sampler2D maskSource;
uniform sampler2D maskChange;
uniform float strength;
uniform float lod;
in vec2 uv;
out vec4 colour;
void main() {
    vec4 s = textureLod(maskSource, uv, lod);
    vec2 d = textureLod(maskChange, uv, lod).rg;
    float w = textureLod(maskCorner, uv, lod).r;
    // 0 or 1 per box (where the change shows); between where boxes blend.
    float shows = s.a;
    float u = strength * shows;
    colour = vec4(s.r * mix(0.3, 1.0, shows), clamp(d.x * 10.0 * u * w + s.g * (1.0 - w), 0.0, 1.0),
                  clamp(d.y * 10.0 * u * w + s.b * (1.0 - w), 0.0, 1.0), 1.0);
}
)";
constexpr const char* kPointVertex = R"(#version 330 core
layout(location = 0) in ivec2 pixel;
layout(location = 1) in vec3 rgb;
uniform vec2 size;
uniform int erase;
out vec4 pointColour;
void main() {
    gl_Position = vec4((vec2(pixel) + 0.5) / size * 2.0 - 1.0, 0.0, 1.0);
    gl_PointSize = 1.0;
    pointColour = erase != 0 ? vec4(0.0) : vec4(rgb, 1.0);
}
)";
constexpr const char* kPointFragment = R"(#version 330 core
in vec4 pointColour;
out vec4 colour;
void main() { colour = pointColour; }
)";

constexpr int kOverrideUnit = CompositeImage::kLayerCount;
constexpr int kUnits = CompositeImage::kLayerCount + 1;

struct Programs {
    GLuint blend = 0, mask = 0, points = 0, emptyArray = 0, sampler = 0;
    bool failed = false;
};
Programs programs;

GLuint Compile(GLenum type, const char* source) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == 0) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint Link(const char* vertex, const char* fragment) {
    const GLuint v = Compile(GL_VERTEX_SHADER, vertex), f = Compile(GL_FRAGMENT_SHADER, fragment);
    GLuint program = 0;
    if (v != 0 && f != 0) {
        program = glCreateProgram();
        glAttachShader(program, v);
        glAttachShader(program, f);
        glLinkProgram(program);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok == 0) {
            glDeleteProgram(program);
            program = 0;
        }
    }
    if (v != 0) glDeleteShader(v);
    if (f != 0) glDeleteShader(f);
    return program;
}

bool EnsurePrograms() {
    if (programs.blend != 0) return true;
    if (programs.failed) return false;
    programs.blend = Link(kVertex, kBlendFragment);
    programs.mask = Link(kVertex, kMaskFragment);
    programs.points = Link(kPointVertex, kPointFragment);
    if (programs.blend == 0 || programs.mask == 0 || programs.points == 0) {
        programs.failed = true;
        ReportDisplayFailure("The graphics driver could not build the photograph's shaders.");
        return false;
    }
    const char* names[] = {"baseLayer", "changeLayer", "maskCorner", "maskSource", "maskChange", "overrides"};
    for (GLuint program : {programs.blend, programs.mask}) {
        glUseProgram(program);
        for (int i = 0; i < kUnits; ++i) {
            const GLint at = glGetUniformLocation(program, names[i]);
            if (at >= 0) glUniform1i(at, i);
        }
    }
    glUseProgram(0);
    glGenVertexArrays(1, &programs.emptyArray);
    // The layers' filter, whatever their own: nearest when shrunk, bilinear when enlarged.
    glGenSamplers(1, &programs.sampler);
    glSamplerParameteri(programs.sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(programs.sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(programs.sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(programs.sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return true;
}

void DeleteFramebuffer(GLuint& texture, GLuint& framebuffer, int32_t& width, int32_t& height) {
    if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
    if (texture != 0) glDeleteTextures(1, &texture);
    texture = framebuffer = 0;
    width = height = 0;
}

// An RGBA8 texture with a framebuffer drawing into it; a refusal is reported.
bool MakeFramebuffer(int width, int height, GLint filter, GLuint& texture, GLuint& framebuffer) {
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE && glGetError() == GL_NO_ERROR;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
        ReportDisplayFailure("The graphics driver could not make a " + std::to_string(width) + " x " +
                             std::to_string(height) + " image to draw the photograph into.");
    }
    return ok;
}

// The window-sized target the canvas draws 1:1 (nearest: its texels are
// the window's pixels).
bool EnsureTarget(CompositeImage& c, int width, int height, bool& fresh) {
    if (c.targetTexture != 0 && c.targetWidth == width && c.targetHeight == height) return true;
    fresh = true;
    DeleteFramebuffer(c.targetTexture, c.framebuffer, c.targetWidth, c.targetHeight);
    if (!MakeFramebuffer(width, height, GL_NEAREST, c.targetTexture, c.framebuffer)) {
        DeleteFramebuffer(c.targetTexture, c.framebuffer, c.targetWidth, c.targetHeight);
        return false;
    }
    c.targetWidth = width;
    c.targetHeight = height;
    return true;
}

void DropOverrides(CompositeImage& c) {
    if (c.overrideFramebuffer != 0) glDeleteFramebuffers(1, &c.overrideFramebuffer);
    if (c.overrideLayer != nullptr) c.overrideLayer->Release();
    c.overrideLayer = nullptr;
    c.overrideTexture = c.overrideFramebuffer = 0;
    c.overrideWidth = c.overrideHeight = 0;
}

// The exact boxes' texture, the layers' size, empty (all zero) when made:
// 1 when it can be drawn into, 0 while it is still going up (a large one,
// on the loader thread), -1 when it cannot be had (reported).
int EnsureOverrides(CompositeImage& c, int width, int height, bool& fresh) {
    if (c.overrideFramebuffer != 0 && c.overrideWidth == width && c.overrideHeight == height) return 1;
    Texture*& layer = c.overrideLayer;
    if (layer == nullptr || layer->width() != width || layer->height() != height) {
        DropOverrides(c);
        layer = Texture::CreateZeroed(width, height, Texture::Format::Rgba8);
        if (layer == nullptr) {
            ReportDisplayFailure("There is not enough memory to show a photograph of " + std::to_string(width) +
                                 " x " + std::to_string(height) + " pixels.");
            return -1;
        }
    }
    UploadTextureNow(layer);
    if (layer->handle() == 0) return layer->Uploading() ? 0 : -1;
    fresh = true;
    c.pointCounts[0] = c.pointCounts[1] = 0;
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenFramebuffers(1, &c.overrideFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, c.overrideFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, layer->handle(), 0);
    const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE && glGetError() == GL_NO_ERROR;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
        ReportDisplayFailure("The graphics driver could not make a " + std::to_string(width) + " x " +
                             std::to_string(height) + " image to draw the photograph into.");
        glDeleteFramebuffers(1, &c.overrideFramebuffer);
        c.overrideFramebuffer = 0;
        return -1;
    }
    c.overrideTexture = layer->handle();
    c.overrideWidth = width;
    c.overrideHeight = height;
    return 1;
}

void UploadPoints(CompositeImage& c, int which, const std::vector<CompositeImage::Point>& points) {
    if (c.pointArrays[which] == 0) {
        glGenVertexArrays(1, &c.pointArrays[which]);
        glGenBuffers(1, &c.pointBuffers[which]);
        glBindVertexArray(c.pointArrays[which]);
        glBindBuffer(GL_ARRAY_BUFFER, c.pointBuffers[which]);
        const GLsizei stride = sizeof(CompositeImage::Point);
        glEnableVertexAttribArray(0);
        glVertexAttribIPointer(0, 2, GL_INT, stride, nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(offsetof(CompositeImage::Point, rgb)));
    }
    glBindVertexArray(c.pointArrays[which]);
    glBindBuffer(GL_ARRAY_BUFFER, c.pointBuffers[which]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(points.size() * sizeof(CompositeImage::Point)),
                 points.empty() ? nullptr : points.data(), GL_STREAM_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    c.pointCounts[which] = static_cast<int32_t>(points.size());
}

// The overrides hold the drawn list: erase those points, then draw the new
// list (no clear of the whole texture for a strength step).
void DrawPoints(CompositeImage& c, const std::vector<CompositeImage::Point>& points) {
    const int next = 1 - c.drawnPoints;
    UploadPoints(c, next, points);
    glBindFramebuffer(GL_FRAMEBUFFER, c.overrideFramebuffer);
    glViewport(0, 0, c.overrideWidth, c.overrideHeight);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glUseProgram(programs.points);
    glUniform2f(glGetUniformLocation(programs.points, "size"), static_cast<float>(c.overrideWidth),
                static_cast<float>(c.overrideHeight));
    const GLint erase = glGetUniformLocation(programs.points, "erase");
    for (int which : {c.drawnPoints, next}) {
        if (c.pointCounts[which] == 0) continue;
        glUniform1i(erase, which == next ? 0 : 1);
        glBindVertexArray(c.pointArrays[which]);
        glDrawArrays(GL_POINTS, 0, c.pointCounts[which]);
    }
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    c.drawnPoints = next;
}

// Whole window pixels the target covers: the photograph's rectangle within
// the canvas, widened to the pixels it touches.
CompositeImage::Rect ShownRect(const CompositePlacement& p) {
    const auto lo = [](float a, float b) { return static_cast<int32_t>(std::floor(std::max(a, b))); };
    const auto hi = [](float a, float b) { return static_cast<int32_t>(std::ceil(std::min(a, b))); };
    return {lo(p.x0, p.clipX0), lo(p.y0, p.clipY0), hi(p.x1, p.clipX1), hi(p.y1, p.clipY1)};
}

// The target's pixels whose samples read the layers' texels in d: those
// within one texel of it, one pixel wider for rounding.
CompositeImage::Rect TargetPixels(CompositeImage::Rect d, const CompositePlacement& p, CompositeImage::Rect shown,
                                  int layerWidth, int layerHeight) {
    const double kx = (static_cast<double>(p.x1) - p.x0) / layerWidth;
    const double ky = (static_cast<double>(p.y1) - p.y0) / layerHeight;
    const auto clampTo = [](double v, int32_t limit) {
        return static_cast<int32_t>(std::clamp(v, 0.0, static_cast<double>(limit)));
    };
    const int32_t w = shown.x1 - shown.x0, h = shown.y1 - shown.y0;
    return {clampTo(std::floor((d.x0 - 0.5) * kx + p.x0 - shown.x0 - 0.5) - 1.0, w),
            clampTo(std::floor((d.y0 - 0.5) * ky + p.y0 - shown.y0 - 0.5) - 1.0, h),
            clampTo(std::ceil((d.x1 + 0.5) * kx + p.x0 - shown.x0) + 1.0, w),
            clampTo(std::ceil((d.y1 + 0.5) * ky + p.y0 - shown.y0) + 1.0, h)};
}

bool SamePlacement(const CompositeImage& c, const CompositePlacement& p) {
    const float now[8] = {p.x0, p.y0, p.x1, p.y1, p.clipX0, p.clipY0, p.clipX1, p.clipY1};
    return std::equal(std::begin(now), std::end(now), std::begin(c.shownPlacement));
}

void KeepPlacement(CompositeImage& c, const CompositePlacement& p) {
    const float now[8] = {p.x0, p.y0, p.x1, p.y1, p.clipX0, p.clipY0, p.clipX1, p.clipY1};
    std::copy(std::begin(now), std::end(now), std::begin(c.shownPlacement));
}

void BindLayers(const CompositeImage& c, const CompositeImage::Frame& f) {
    for (int i = 0; i < kUnits; ++i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        GLuint handle = c.overrideTexture;
        if (i != kOverrideUnit) handle = f.layers[i] != nullptr ? static_cast<GLuint>(f.layers[i]->handle()) : 0;
        glBindTexture(GL_TEXTURE_2D, handle);
        glBindSampler(static_cast<GLuint>(i), programs.sampler);
    }
}

void UnbindLayers() {
    for (int i = kUnits - 1; i >= 0; --i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindSampler(static_cast<GLuint>(i), 0);
    }
}

// Redraws the target's pixels in d (target pixels, rows from the top).
void Draw(CompositeImage& c, const CompositeImage::Frame& f, const CompositePlacement& p, CompositeImage::Rect shown,
          CompositeImage::Rect d) {
    if (d.Empty()) return;
    const float w = static_cast<float>(c.targetWidth), h = static_cast<float>(c.targetHeight);
    glBindFramebuffer(GL_FRAMEBUFFER, c.framebuffer);
    glViewport(0, 0, c.targetWidth, c.targetHeight);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_SCISSOR_TEST);
    // Target rows are window rows from the top, as the canvas draws them.
    glScissor(d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0);
    // Pixels the photograph only partly covers stay clear (the canvas shows through).
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const GLuint program = f.maskView ? programs.mask : programs.blend;
    glUseProgram(program);
    glUniform4f(glGetUniformLocation(program, "quad"), (p.x0 - static_cast<float>(shown.x0)) / w * 2.0f - 1.0f,
                (p.y0 - static_cast<float>(shown.y0)) / h * 2.0f - 1.0f,
                (p.x1 - static_cast<float>(shown.x0)) / w * 2.0f - 1.0f,
                (p.y1 - static_cast<float>(shown.y0)) / h * 2.0f - 1.0f);
    glUniform1f(glGetUniformLocation(program, "strength"), f.strength);
    // Shrunk: each pixel takes its nearest texel (half the software
    // renderer's cost of a bilinear sample); enlarged or 1:1: bilinear.
    const Texture& layer = *f.layers[f.maskView ? CompositeImage::MaskSource : CompositeImage::Base];
    const bool shrunk = static_cast<float>(layer.width()) > p.x1 - p.x0 || static_cast<float>(layer.height()) > p.y1 - p.y0;
    glUniform1f(glGetUniformLocation(program, "lod"), shrunk ? 1.0f : 0.0f);
    BindLayers(c, f);
    glBindVertexArray(programs.emptyArray);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    UnbindLayers();
    glBindVertexArray(0);
    glUseProgram(0);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

ComposedImage Shown(const CompositeImage& c, CompositeImage::Rect shown) {
    return {reinterpret_cast<void*>(static_cast<uintptr_t>(c.targetTexture)), shown.x0, shown.y0, shown.x1, shown.y1};
}

}  // namespace

ComposedImage ComposeForDisplay(CompositeImage& c, const CompositePlacement& placement) {
    std::lock_guard lock(c.mutex());
    if (!c.ReadyLocked()) return {};
    const CompositeImage::Rect shown = ShownRect(placement);
    if (shown.Empty() || placement.x1 <= placement.x0 || placement.y1 <= placement.y0) return {};
    CompositeImage::Frame f = c.TakeFrameLocked();
    if (f.cleared) c.targetOfThisPhoto = false;
    const int first = f.maskView ? CompositeImage::MaskCorner : CompositeImage::Base;
    const int last = f.maskView ? CompositeImage::MaskChange : CompositeImage::Change;
    const Texture& shape = *f.layers[first];
    bool uploading = false;
    for (int i = first; i <= last; ++i) {
        UploadTextureNow(f.layers[i]);
        if (f.layers[i]->handle() == 0 && f.layers[i]->Uploading()) {
            uploading = true;
            continue;
        }
        // Refused (reported by the upload), or layers of another photograph.
        if (f.layers[i]->handle() == 0 || f.layers[i]->width() != shape.width() ||
            f.layers[i]->height() != shape.height()) {
            c.InvalidateAllLocked();
            return {};
        }
    }
    bool fresh = false;
    const int overrides = uploading ? 0 : EnsureOverrides(c, shape.width(), shape.height(), fresh);
    if (overrides == 0) {
        // New layers go up over a few frames: the image composed from the
        // ones before stays, when it is this photograph's and in place.
        c.InvalidateAllLocked();
        if (c.targetOfThisPhoto && c.targetWhole && SamePlacement(c, placement)) return Shown(c, shown);
        return {};
    }
    if (overrides < 0 || !EnsurePrograms() || !EnsureTarget(c, shown.x1 - shown.x0, shown.y1 - shown.y0, fresh)) {
        c.targetWhole = false;
        c.InvalidateAllLocked();
        return {};
    }
    if (c.uploadedPointsVersion != f.pointsVersion || fresh) {
        DrawPoints(c, *f.points);
        c.uploadedPointsVersion = f.pointsVersion;
    }
    CompositeImage::Rect d = TargetPixels(f.dirty, placement, shown, shape.width(), shape.height());
    if (fresh || !SamePlacement(c, placement)) d = {0, 0, c.targetWidth, c.targetHeight};
    KeepPlacement(c, placement);
    Draw(c, f, placement, shown, d);
    c.targetOfThisPhoto = c.targetWhole = true;
    return Shown(c, shown);
}

ComposedImage HeldComposite(CompositeImage& c, const CompositePlacement& placement) {
    std::lock_guard lock(c.mutex());
    const CompositeImage::Rect shown = ShownRect(placement);
    if (!c.targetWhole || c.targetTexture == 0 || shown.Empty() || !SamePlacement(c, placement)) return {};
    return Shown(c, shown);
}

void ReleaseComposite(CompositeImage& c) {
    std::lock_guard lock(c.mutex());
    DeleteFramebuffer(c.targetTexture, c.framebuffer, c.targetWidth, c.targetHeight);
    DropOverrides(c);
    for (int i = 0; i < 2; ++i) {
        if (c.pointBuffers[i] != 0) glDeleteBuffers(1, &c.pointBuffers[i]);
        if (c.pointArrays[i] != 0) glDeleteVertexArrays(1, &c.pointArrays[i]);
        c.pointBuffers[i] = c.pointArrays[i] = 0;
        c.pointCounts[i] = 0;
    }
    c.uploadedPointsVersion = 0;
    c.targetOfThisPhoto = c.targetWhole = false;
    std::fill(std::begin(c.shownPlacement), std::end(c.shownPlacement), 0.0f);
    // Whatever is set next is drawn whole.
    c.InvalidateAllLocked();
}

void DestroyCompositorObjects() {
    if (programs.blend != 0) glDeleteProgram(programs.blend);
    if (programs.mask != 0) glDeleteProgram(programs.mask);
    if (programs.points != 0) glDeleteProgram(programs.points);
    if (programs.emptyArray != 0) glDeleteVertexArrays(1, &programs.emptyArray);
    if (programs.sampler != 0) glDeleteSamplers(1, &programs.sampler);
    programs = Programs{};
}

}  // namespace platform
