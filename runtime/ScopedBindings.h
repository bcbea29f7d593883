// Bindings that last for one block: bound on construction, undone by End() or at
// the end of the block, so no early return can leave a binding behind.
#pragma once

#include "runtime/GL.h"

namespace ffglex {

// Binds a texture on whichever unit is active. End() acts on the unit active at that later moment,
// so a ScopedSamplerActivation for the same block should be declared first: destruction runs in
// reverse, and the texture is then unbound before the unit changes.
class ScopedTextureBinding {
public:
    ScopedTextureBinding(GLenum target, GLuint texture) : target(target) { GL_CHECK(glBindTexture(target, texture)); }
    virtual ~ScopedTextureBinding() { End(); }
    ScopedTextureBinding(const ScopedTextureBinding&) = delete;
    ScopedTextureBinding& operator=(const ScopedTextureBinding&) = delete;
    // The flag makes this run once. After an early End() the destructor does nothing, so it cannot
    // undo a binding made later in the same block.
    void End() {
        if (ended) return;
        ended = true;
        // Binds 0 rather than the texture that was bound before, so nested guards on one target
        // and unit do not bring the outer texture back.
        GL_CHECK(glBindTexture(target, 0));
    }

private:
    // Kept because End() must unbind the same target the constructor bound.
    GLenum target;
    bool ended = false;
};

class Scoped2DTextureBinding : public ScopedTextureBinding {
public:
    explicit Scoped2DTextureBinding(GLuint texture) : ScopedTextureBinding(GL_TEXTURE_2D, texture) {}
};

// The same scheme for buffers: one binding per target, cleared to 0 by End() or the destructor,
// whichever comes first.
class ScopedBufferBinding {
public:
    ScopedBufferBinding(GLenum target, GLuint buffer) : target(target) { GL_CHECK(glBindBuffer(target, buffer)); }
    virtual ~ScopedBufferBinding() { End(); }
    ScopedBufferBinding(const ScopedBufferBinding&) = delete;
    ScopedBufferBinding& operator=(const ScopedBufferBinding&) = delete;
    void End() {
        if (ended) return;
        ended = true;
        GL_CHECK(glBindBuffer(target, 0));
    }

private:
    GLenum target;
    bool ended = false;
};

// The array buffer binding is not part of a vertex array's state. Attribute pointers capture the
// buffer when they are set, so this guard may end before the vertex array's guard does.
class ScopedVBOBinding : public ScopedBufferBinding {
public:
    explicit ScopedVBOBinding(GLuint buffer) : ScopedBufferBinding(GL_ARRAY_BUFFER, buffer) {}
};

// The element buffer binding is stored in the bound vertex array. Ending this guard while that
// array is still bound removes its index buffer, so to keep the indices the vertex array has to be
// unbound first.
class ScopedIBOBinding : public ScopedBufferBinding {
public:
    explicit ScopedIBOBinding(GLuint buffer) : ScopedBufferBinding(GL_ELEMENT_ARRAY_BUFFER, buffer) {}
};

// Covers the general GL_UNIFORM_BUFFER binding used for uploads. Ending it leaves the indexed
// binding points, from which shader blocks read, as they are.
class ScopedUBOBinding : public ScopedBufferBinding {
public:
    explicit ScopedUBOBinding(GLuint buffer) : ScopedBufferBinding(GL_UNIFORM_BUFFER, buffer) {}
};

}  // namespace ffglex

// Binds a framebuffer to GL_FRAMEBUFFER. With restorePrevious the draw and read
// bindings in force before are put back at the end (the host's framebuffer is
// whatever it bound, never assumed to be 0); without it both become 0.
class ScopedFBOBinding {
public:
    // The previous bindings have to be read before the bind below, because GL_FRAMEBUFFER replaces
    // the draw and the read binding together.
    ScopedFBOBinding(GLuint framebuffer, bool restorePrevious) {
        if (restorePrevious) {
            GLint draw = 0, read = 0;
            glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
            glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
            previousDraw = static_cast<GLuint>(draw);
            previousRead = static_cast<GLuint>(read);
        }
        GL_CHECK(glBindFramebuffer(GL_FRAMEBUFFER, framebuffer));
    }
    ~ScopedFBOBinding() { End(); }
    ScopedFBOBinding(const ScopedFBOBinding&) = delete;
    ScopedFBOBinding& operator=(const ScopedFBOBinding&) = delete;
    void End() {
        if (ended) return;
        ended = true;
        // Two calls, since the saved names may differ: with draw 5 and read 2 in force before, a
        // single GL_FRAMEBUFFER bind could put back only one of them.
        GL_CHECK(glBindFramebuffer(GL_DRAW_FRAMEBUFFER, previousDraw));
        GL_CHECK(glBindFramebuffer(GL_READ_FRAMEBUFFER, previousRead));
    }

private:
    // These stay 0 when restorePrevious is false, which is how End() comes to bind 0 in that case.
    GLuint previousDraw = 0;
    GLuint previousRead = 0;
    bool ended = false;
};

// Selects a texture unit by index, so unit 3 means GL_TEXTURE3. End() goes back to unit 0, not to
// the unit that was active before.
class ScopedSamplerActivation {
public:
    explicit ScopedSamplerActivation(GLuint unit) { GL_CHECK(glActiveTexture(GL_TEXTURE0 + unit)); }
    ~ScopedSamplerActivation() { End(); }
    ScopedSamplerActivation(const ScopedSamplerActivation&) = delete;
    ScopedSamplerActivation& operator=(const ScopedSamplerActivation&) = delete;
    void End() {
        if (ended) return;
        ended = true;
        GL_CHECK(glActiveTexture(GL_TEXTURE0));
    }

private:
    bool ended = false;
};

// Makes a program current for the block. glUniform calls act on the current program, so uniforms
// must be set while this guard is alive.
class ScopedShaderBinding {
public:
    explicit ScopedShaderBinding(GLuint program) { GL_CHECK(glUseProgram(program)); }
    ~ScopedShaderBinding() { End(); }
    ScopedShaderBinding(const ScopedShaderBinding&) = delete;
    ScopedShaderBinding& operator=(const ScopedShaderBinding&) = delete;
    void End() {
        if (ended) return;
        ended = true;
        // Leaves no program current, even if another was in use when the guard was made.
        GL_CHECK(glUseProgram(0));
    }

private:
    bool ended = false;
};

// Keeps a vertex array bound for the block, so attribute and index buffer set-up inside it is
// recorded in that array. End() binds 0, which stops later set-up from altering it.
class ScopedVAOBinding {
public:
    explicit ScopedVAOBinding(GLuint vertexArray) { GL_CHECK(glBindVertexArray(vertexArray)); }
    ~ScopedVAOBinding() { End(); }
    ScopedVAOBinding(const ScopedVAOBinding&) = delete;
    ScopedVAOBinding& operator=(const ScopedVAOBinding&) = delete;
    void End() {
        if (ended) return;
        ended = true;
        GL_CHECK(glBindVertexArray(0));
    }

private:
    bool ended = false;
};

// Binds to GL_RENDERBUFFER, the only renderbuffer target, so no target needs to be stored.
class ScopedRenderbufferBinding {
public:
    explicit ScopedRenderbufferBinding(GLuint renderbuffer) {
        GL_CHECK(glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer));
    }
    ~ScopedRenderbufferBinding() { End(); }
    ScopedRenderbufferBinding(const ScopedRenderbufferBinding&) = delete;
    ScopedRenderbufferBinding& operator=(const ScopedRenderbufferBinding&) = delete;
    void End() {
        if (ended) return;
        ended = true;
        GL_CHECK(glBindRenderbuffer(GL_RENDERBUFFER, 0));
    }

private:
    bool ended = false;
};

// Blending for one block, on our own framebuffer: the host's blend switch,
// functions and equations are put back at the end, whatever they were.
class ScopedBlend {
public:
    // Saves the state first and then only switches blending on. The functions and equations in
    // force stay until the caller sets its own inside the block.
    ScopedBlend() {
        enabled = glIsEnabled(GL_BLEND);
        // Colour and alpha are saved apart because GL lets them differ, for instance GL_SRC_ALPHA
        // for colour with GL_ONE for alpha.
        glGetIntegerv(GL_BLEND_SRC_RGB, &srcRGB);
        glGetIntegerv(GL_BLEND_DST_RGB, &dstRGB);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &srcAlpha);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &dstAlpha);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &equationRGB);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &equationAlpha);
        glEnable(GL_BLEND);
    }
    ~ScopedBlend() { End(); }
    ScopedBlend(const ScopedBlend&) = delete;
    ScopedBlend& operator=(const ScopedBlend&) = delete;
    void End() {
        if (ended) return;
        ended = true;
        glBlendFuncSeparate(static_cast<GLenum>(srcRGB), static_cast<GLenum>(dstRGB), static_cast<GLenum>(srcAlpha),
                            static_cast<GLenum>(dstAlpha));
        glBlendEquationSeparate(static_cast<GLenum>(equationRGB), static_cast<GLenum>(equationAlpha));
        // Blending may have been on already, so the switch goes back to its saved value instead of
        // simply off.
        if (enabled)
            glEnable(GL_BLEND);
        else
            glDisable(GL_BLEND);
    }

private:
    GLboolean enabled = GL_FALSE;
    GLint srcRGB = GL_ONE, dstRGB = GL_ZERO, srcAlpha = GL_ONE, dstAlpha = GL_ZERO;
    GLint equationRGB = GL_FUNC_ADD, equationAlpha = GL_FUNC_ADD;
    bool ended = false;
};

// The scissor test for one block: Set clips drawing (and clears) to a box of
// our own framebuffer, Restore puts back the switch and box in force when the
// block began, as the end of the block does.
class ScopedScissor {
public:
    // Only records the switch and the box; clipping does not change until Set() is called.
    ScopedScissor() {
        enabled = glIsEnabled(GL_SCISSOR_TEST);
        glGetIntegerv(GL_SCISSOR_BOX, box);
    }
    ~ScopedScissor() { Restore(); }
    ScopedScissor(const ScopedScissor&) = delete;
    ScopedScissor& operator=(const ScopedScissor&) = delete;
    // The box is in pixels with x, y at its lower-left corner. It may be called repeatedly to move
    // the box, as the saved state is not touched.
    void Set(GLint x, GLint y, GLsizei width, GLsizei height) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(x, y, width, height);
    }
    // Has no ended flag: Set() may follow it within the block, and the destructor then restores
    // again from the same saved values.
    void Restore() const {
        glScissor(box[0], box[1], box[2], box[3]);
        if (enabled)
            glEnable(GL_SCISSOR_TEST);
        else
            glDisable(GL_SCISSOR_TEST);
    }

private:
    GLboolean enabled = GL_FALSE;
    // Laid out as GL reports it: x, y, width, height.
    GLint box[4] = {0, 0, 0, 0};
};
