// One full-screen pass: the target's framebuffer (previous binding restored),
// its viewport, the program, and the texture units it binds, all undone at the
// end of the block in reverse order, ending with unit 0 active.
#pragma once

#include "runtime/RenderTarget.h"
#include "runtime/ScopedBindings.h"
#include "runtime/ShaderProgram.h"

class BoundTextures {
public:
    explicit BoundTextures(ShaderProgram& program) : program(program) {}
    ~BoundTextures() {
        for (int i = count - 1; i >= 0; --i) {
            glActiveTexture(GL_TEXTURE0 + units[i]);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glActiveTexture(GL_TEXTURE0);
    }
    BoundTextures(const BoundTextures&) = delete;
    BoundTextures& operator=(const BoundTextures&) = delete;

    // Binds texture on unit and points the program's sampler at it.
    void Bind(GLuint unit, const char* sampler, GLuint texture) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, texture);
        program.SetInt(sampler, static_cast<GLint>(unit));
        if (count < kMaxUnits) units[count++] = unit;
    }

private:
    static constexpr int kMaxUnits = 16;
    ShaderProgram& program;
    GLuint units[kMaxUnits] = {};
    int count = 0;
};

class PassScope {
public:
    PassScope(ShaderProgram& program, const RenderTarget& target)
        : fbo(target.GetFramebuffer(), true), shader(program.GetGLID()), textures(program) {
        glViewport(0, 0, static_cast<GLsizei>(target.GetWidth()), static_cast<GLsizei>(target.GetHeight()));
    }
    void Bind(GLuint unit, const char* sampler, GLuint texture) { textures.Bind(unit, sampler, texture); }

private:
    ScopedFBOBinding fbo;
    ScopedShaderBinding shader;
    BoundTextures textures;
};
