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
    GLuint depthRenderbuffer = 0;
    GLuint colourTexture = 0;
};
