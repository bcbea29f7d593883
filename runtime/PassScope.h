// One full-screen pass: the target's framebuffer (previous binding restored),
// its viewport, the program, and the texture units it binds, all undone at the
// end of the block in reverse order, ending with unit 0 active. The viewport is
// left as the pass set it: the caller puts the host's back when it needs it.
#pragma once

#include <optional>

#include "runtime/RenderTarget.h"
#include "runtime/ScopedBindings.h"
#include "runtime/ShaderProgram.h"

class BoundTextures {
public:
    explicit BoundTextures(ShaderProgram& program) : program(program) {}
    ~BoundTextures() {
        for (int i = count - 1; i >= 0; --i) {
            GL_CHECK(glActiveTexture(GL_TEXTURE0 + units[i]));
            GL_CHECK(glBindTexture(GL_TEXTURE_2D, 0));
        }
        GL_CHECK(glActiveTexture(GL_TEXTURE0));
    }
    BoundTextures(const BoundTextures&) = delete;
    BoundTextures& operator=(const BoundTextures&) = delete;

    // Binds texture on unit and points the program's sampler at it.
    void Bind(GLuint unit, const char* sampler, GLuint texture) {
        GL_CHECK(glActiveTexture(GL_TEXTURE0 + unit));
        GL_CHECK(glBindTexture(GL_TEXTURE_2D, texture));
        program.SetInt(sampler, static_cast<GLint>(unit));
        if (count < kMaxUnits) units[count++] = unit;
    }

private:
    static constexpr int kMaxUnits = 16;
    ShaderProgram& program;
    GLuint units[kMaxUnits] = {};
    int count = 0;
};

// Clears the bound framebuffer's first colour buffer (our targets have one) to
// transparent black. glClearBufferfv leaves the clear colour the host set alone.
inline void ClearBoundTarget() {
    const GLfloat transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    GL_CHECK(glClearBufferfv(GL_COLOR, 0, transparent));
}

// Clears target to transparent black; the framebuffer binding is restored, the
// viewport is left at the target's size.
inline void ClearTarget(const RenderTarget& target) {
    ScopedFBOBinding fbo(target.GetFramebuffer(), true);
    glViewport(0, 0, static_cast<GLsizei>(target.GetWidth()), static_cast<GLsizei>(target.GetHeight()));
    ClearBoundTarget();
}

class PassScope {
public:
    // Draws into target at its full size.
    PassScope(ShaderProgram& program, const RenderTarget& target)
        : PassScope(program, target.GetFramebuffer(), target.GetWidth(), target.GetHeight()) {}
    // Draws into framebuffer (one or more attachments) at width x height.
    PassScope(ShaderProgram& program, GLuint framebuffer, GLuint width, GLuint height)
        : shader(program.GetGLID()), textures(program) {
        fbo.emplace(framebuffer, true);
        glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    }
    // Draws into whatever framebuffer and viewport are in force (the host's).
    explicit PassScope(ShaderProgram& program) : shader(program.GetGLID()), textures(program) {}

    void Bind(GLuint unit, const char* sampler, GLuint texture) { textures.Bind(unit, sampler, texture); }
    // Transparent black over the pass's whole viewport.
    void Clear() const { ClearBoundTarget(); }

private:
    // Declared first so it is undone last, after the textures and the program.
    std::optional<ScopedFBOBinding> fbo;
    ScopedShaderBinding shader;
    BoundTextures textures;
};
