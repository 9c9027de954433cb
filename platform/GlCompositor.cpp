// The GPU side of CompositeImage: one full-target triangle whose fragment
// shader reads the layers texel by texel (the target has the preview's
// size, so each fragment is one preview pixel), then the listed boxes that
// clamp drawn over as points, into an RGBA8 target the canvas draws like any
// texture. Only the pixels that changed are redrawn (scissor).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "platform/GlRenderer.h"

namespace platform {
namespace {

// The blend view is clamp(base + strength x change), the mask view the
// false-colour mask preview (the engine's RenderMaskPreviewRect).
constexpr const char* kVertex = R"(#version 330 core
void main() {
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";
constexpr const char* kFragment = R"(#version 330 core
uniform sampler2D baseLayer;
uniform sampler2D changeLayer;
uniform sampler2D maskCorner;
uniform sampler2D maskSource;
uniform sampler2D maskChange;
uniform float strength;
uniform int maskView;
out vec4 colour;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    if (maskView == 0) {
        vec3 b = texelFetch(baseLayer, p, 0).rgb;
        vec3 c = texelFetch(changeLayer, p, 0).rgb;
        colour = vec4(clamp(b + strength * c, 0.0, 1.0), 1.0);
    } else {
        vec4 s = texelFetch(maskSource, p, 0);
        vec2 d = texelFetch(maskChange, p, 0).rg;
        float w = texelFetch(maskCorner, p, 0).r;
        bool shows = s.a > 0.5;
        float u = shows ? strength : 0.0;
        colour = vec4(s.r * (shows ? 1.0 : 0.3), clamp(d.x * 10.0 * u * w + s.g * (1.0 - w), 0.0, 1.0),
                      clamp(d.y * 10.0 * u * w + s.b * (1.0 - w), 0.0, 1.0), 1.0);
    }
}
)";
constexpr const char* kPointVertex = R"(#version 330 core
layout(location = 0) in ivec2 pixel;
layout(location = 1) in vec3 rgb;
uniform vec2 size;
out vec3 pointColour;
void main() {
    gl_Position = vec4((vec2(pixel) + 0.5) / size * 2.0 - 1.0, 0.0, 1.0);
    gl_PointSize = 1.0;
    pointColour = rgb;
}
)";
constexpr const char* kPointFragment = R"(#version 330 core
in vec3 pointColour;
out vec4 colour;
void main() { colour = vec4(pointColour, 1.0); }
)";

struct Programs {
    GLuint compose = 0, points = 0, emptyArray = 0;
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
    if (programs.compose != 0) return true;
    if (programs.failed) return false;
    programs.compose = Link(kVertex, kFragment);
    programs.points = Link(kPointVertex, kPointFragment);
    if (programs.compose == 0 || programs.points == 0) {
        programs.failed = true;
        ReportDisplayFailure("The graphics driver could not build the photograph's shaders.");
        return false;
    }
    glUseProgram(programs.compose);
    const char* names[] = {"baseLayer", "changeLayer", "maskCorner", "maskSource", "maskChange"};
    for (int i = 0; i < CompositeImage::kLayerCount; ++i) glUniform1i(glGetUniformLocation(programs.compose, names[i]), i);
    glUseProgram(0);
    glGenVertexArrays(1, &programs.emptyArray);
    return true;
}

void DeleteTarget(CompositeImage& c) {
    if (c.framebuffer != 0) glDeleteFramebuffers(1, &c.framebuffer);
    if (c.targetTexture != 0) glDeleteTextures(1, &c.targetTexture);
    c.framebuffer = c.targetTexture = 0;
    c.targetWidth = c.targetHeight = 0;
}

// An RGBA8 target of the layers' size with its framebuffer.
bool EnsureTarget(CompositeImage& c, int width, int height, bool& fresh) {
    if (c.targetTexture != 0 && c.targetWidth == width && c.targetHeight == height) return true;
    fresh = true;
    DeleteTarget(c);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenTextures(1, &c.targetTexture);
    glBindTexture(GL_TEXTURE_2D, c.targetTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    glGenFramebuffers(1, &c.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, c.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c.targetTexture, 0);
    const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE && glGetError() == GL_NO_ERROR;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
        DeleteTarget(c);
        ReportDisplayFailure("The graphics driver could not make a " + std::to_string(width) + " x " +
                             std::to_string(height) + " image to draw the photograph into.");
        return false;
    }
    c.targetWidth = width;
    c.targetHeight = height;
    return true;
}

void UploadPoints(CompositeImage& c, const std::vector<CompositeImage::Point>& points) {
    if (c.pointArray == 0) {
        glGenVertexArrays(1, &c.pointArray);
        glGenBuffers(1, &c.pointBuffer);
        glBindVertexArray(c.pointArray);
        glBindBuffer(GL_ARRAY_BUFFER, c.pointBuffer);
        const GLsizei stride = sizeof(CompositeImage::Point);
        glEnableVertexAttribArray(0);
        glVertexAttribIPointer(0, 2, GL_INT, stride, nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(offsetof(CompositeImage::Point, rgb)));
    }
    glBindVertexArray(c.pointArray);
    glBindBuffer(GL_ARRAY_BUFFER, c.pointBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(points.size() * sizeof(CompositeImage::Point)),
                 points.empty() ? nullptr : points.data(), GL_STREAM_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    c.uploadedPointCount = static_cast<int32_t>(points.size());
}

void Draw(CompositeImage& c, const CompositeImage::Frame& f, int width, int height) {
    const CompositeImage::Rect d{std::max(f.dirty.x0, 0), std::max(f.dirty.y0, 0), std::min(f.dirty.x1, width),
                                 std::min(f.dirty.y1, height)};
    if (d.Empty()) return;
    glBindFramebuffer(GL_FRAMEBUFFER, c.framebuffer);
    glViewport(0, 0, width, height);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_SCISSOR_TEST);
    glScissor(d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0);
    glUseProgram(programs.compose);
    glUniform1f(glGetUniformLocation(programs.compose, "strength"), f.strength);
    glUniform1i(glGetUniformLocation(programs.compose, "maskView"), f.maskView ? 1 : 0);
    for (int i = 0; i < CompositeImage::kLayerCount; ++i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, f.layers[i] != nullptr ? static_cast<GLuint>(f.layers[i]->handle()) : 0);
    }
    glBindVertexArray(programs.emptyArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    if (!f.maskView && c.uploadedPointCount > 0) {
        glUseProgram(programs.points);
        glUniform2f(glGetUniformLocation(programs.points, "size"), static_cast<float>(width), static_cast<float>(height));
        glBindVertexArray(c.pointArray);
        glDrawArrays(GL_POINTS, 0, c.uploadedPointCount);
    }
    for (int i = CompositeImage::kLayerCount - 1; i >= 0; --i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glBindVertexArray(0);
    glUseProgram(0);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

void* ComposedTextureId(CompositeImage& c) {
    std::lock_guard lock(c.mutex());
    if (!c.ReadyLocked()) return nullptr;
    CompositeImage::Frame f = c.TakeFrameLocked();
    const int first = f.maskView ? CompositeImage::MaskCorner : CompositeImage::Base;
    const int last = f.maskView ? CompositeImage::MaskChange : CompositeImage::Change;
    const Texture& shape = *f.layers[first];
    for (int i = first; i <= last; ++i) {
        UploadTextureNow(f.layers[i]);
        // Refused (reported by the upload), or layers of another photograph.
        if (f.layers[i]->handle() == 0 || f.layers[i]->width() != shape.width() ||
            f.layers[i]->height() != shape.height())
            return nullptr;
    }
    if (!EnsurePrograms()) return nullptr;
    bool fresh = false;
    if (!EnsureTarget(c, shape.width(), shape.height(), fresh)) return nullptr;
    if (fresh) f.dirty = {0, 0, shape.width(), shape.height()};
    if (c.uploadedPointsVersion != f.pointsVersion) {
        UploadPoints(c, *f.points);
        c.uploadedPointsVersion = f.pointsVersion;
    }
    Draw(c, f, shape.width(), shape.height());
    return reinterpret_cast<void*>(static_cast<uintptr_t>(c.targetTexture));
}

void ReleaseComposite(CompositeImage& c) {
    std::lock_guard lock(c.mutex());
    DeleteTarget(c);
    if (c.pointBuffer != 0) glDeleteBuffers(1, &c.pointBuffer);
    if (c.pointArray != 0) glDeleteVertexArrays(1, &c.pointArray);
    c.pointBuffer = c.pointArray = 0;
    c.uploadedPointsVersion = 0;
    c.uploadedPointCount = 0;
}

void DestroyCompositorObjects() {
    if (programs.compose != 0) glDeleteProgram(programs.compose);
    if (programs.points != 0) glDeleteProgram(programs.points);
    if (programs.emptyArray != 0) glDeleteVertexArrays(1, &programs.emptyArray);
    programs = Programs{};
}

}  // namespace platform
