// A framebuffer with one colour texture, owned by value by the pass that draws
// into it. Resizing means Release() and a new Initialise().
#pragma once

#include "host/FFGL.h"
#include "runtime/GL.h"

class RenderTarget {
public:
    RenderTarget() = default;
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // Refused (false) when the target already exists. Contents are undefined.
    bool Initialise(GLuint width, GLuint height, GLenum internalFormat);
    void Release();

    // Made and complete: the one question every user of a target asks.
    bool IsReady() const { return framebuffer != 0; }
    FFGLTextureStruct GetTextureInfo() const { return FFGLTextureStruct{width, height, width, height, colourTexture}; }
    GLuint GetFramebuffer() const { return framebuffer; }
    GLuint GetColourTexture() const { return colourTexture; }
    GLuint GetWidth() const { return width; }
    GLuint GetHeight() const { return height; }
    GLenum GetInternalFormat() const { return internalFormat; }

private:
    GLuint width = 0;
    GLuint height = 0;
    GLenum internalFormat = 0;
    GLuint framebuffer = 0;
    GLuint colourTexture = 0;
};

// A framebuffer that draws into the colour textures of several targets at
// once (attachment i = targets[i]), so one pass can write several outputs.
// It owns only the framebuffer; the targets must outlive it or be released
// after it.
class MultiTarget {
public:
    static constexpr int kMaxAttachments = 4;

    MultiTarget() = default;
    MultiTarget(const MultiTarget&) = delete;
    MultiTarget& operator=(const MultiTarget&) = delete;

    // The targets must exist and share one size. Refused (false) when this
    // framebuffer already exists.
    bool Initialise(const RenderTarget* const* targets, int count);
    void Release();
    bool IsReady() const { return framebuffer != 0; }
    GLuint GetFramebuffer() const { return framebuffer; }
    GLuint GetWidth() const { return width; }
    GLuint GetHeight() const { return height; }

private:
    GLuint framebuffer = 0;
    GLuint width = 0;
    GLuint height = 0;
};
