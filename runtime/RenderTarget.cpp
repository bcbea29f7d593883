/*
 * Creates and destroys offscreen framebuffers, either with one colour texture of their own or
 * drawing into textures borrowed from several targets. A multi-target framebuffer can be built
 * only once its targets are initialised, since it attaches their textures and takes its size from
 * the first. A framebuffer name other than 0 marks an object as ready, so a failed set-up after
 * that name is made goes through Release() to bring it back to 0.
 */
#include "runtime/RenderTarget.h"

#include "runtime/ScopedBindings.h"

bool RenderTarget::Initialise(GLuint w, GLuint h, GLenum format) {
    if (framebuffer != 0) return false;
    // A size the GL cannot allocate would raise a GL error in the host's context.
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (w == 0 || h == 0 || w > static_cast<GLuint>(maxSize) || h > static_cast<GLuint>(maxSize)) return false;
    // Stored before anything is created; each failure below calls Release(), which sets the size
    // back to 0.
    width = w;
    height = h;
    internalFormat = format;

    GL_CHECK(glGenFramebuffers(1, &framebuffer));
    if (framebuffer == 0) {
        Release();
        return false;
    }
    GL_CHECK(glGenTextures(1, &colourTexture));
    if (colourTexture == 0) {
        Release();
        return false;
    }
    {
        ffglex::Scoped2DTextureBinding textureBinding(colourTexture);
        // Integer textures cannot be filtered: with a linear filter they would be incomplete.
        const bool integer = format == GL_RGBA32UI;
        const GLenum pixelFormat = integer ? GL_RGBA_INTEGER : GL_RGBA;
        // The upload format and type must suit the internal format even though no pixels are
        // passed. GL_RGBA8 gives GL_RGBA with GL_UNSIGNED_BYTE, GL_RGBA32UI gives GL_RGBA_INTEGER
        // with GL_UNSIGNED_INT, and any other format is described as GL_FLOAT.
        const GLenum pixelType = integer ? GL_UNSIGNED_INT : format == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT;
        const GLint filter = integer ? GL_NEAREST : GL_LINEAR;
        GL_CHECK(glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), static_cast<GLsizei>(w),
                              static_cast<GLsizei>(h), 0, pixelFormat, pixelType, nullptr));
        // Only level 0 exists, and GL's default minifying filter expects mipmaps, so without this
        // the texture would be incomplete when sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }

    // Declared outside the block so that the previous framebuffer is bound again before a failure
    // deletes this one.
    GLenum status = 0;
    {
        ScopedFBOBinding fboBinding(framebuffer, true);
        GL_CHECK(glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colourTexture, 0));
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        Release();
        return false;
    }
    return true;
}

// Can be called on an empty or half-built target: names that are 0 are skipped, and zeroing them
// afterwards makes a second call harmless and lets Initialise() run again.
void RenderTarget::Release() {
    width = 0;
    height = 0;
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    if (colourTexture) glDeleteTextures(1, &colourTexture);
    framebuffer = 0;
    colourTexture = 0;
}

bool MultiTarget::Initialise(const RenderTarget* const* targets, int count) {
    if (framebuffer != 0 || count < 1 || count > kMaxAttachments) return false;
    for (int i = 0; i < count; ++i) {
        // Each target is compared with targets[0], so 640x360 beside 640x360 passes and 640x360
        // beside 320x180 is refused before any GL object is made.
        if (!targets[i] || !targets[i]->GetColourTexture() || targets[i]->GetWidth() != targets[0]->GetWidth() ||
            targets[i]->GetHeight() != targets[0]->GetHeight())
            return false;
    }
    GL_CHECK(glGenFramebuffers(1, &framebuffer));
    if (framebuffer == 0) return false;
    GLenum buffers[kMaxAttachments] = {};
    GLenum status = 0;
    {
        ScopedFBOBinding fboBinding(framebuffer, true);
        for (int i = 0; i < count; ++i) {
            // Fragment output i lands in targets[i]: with count 3 the list is attachments 0, 1 and
            // 2, and the unused fourth entry is not passed on.
            buffers[i] = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
            GL_CHECK(
                glFramebufferTexture2D(GL_FRAMEBUFFER, buffers[i], GL_TEXTURE_2D, targets[i]->GetColourTexture(), 0));
        }
        // The draw buffers belong to the framebuffer object, so this is set once.
        GL_CHECK(glDrawBuffers(count, buffers));
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        Release();
        return false;
    }
    // The size is taken only after the completeness check, so a refused set-up leaves it at 0.
    width = targets[0]->GetWidth();
    height = targets[0]->GetHeight();
    return true;
}

// Deletes the framebuffer alone; the attached textures still belong to their RenderTargets.
void MultiTarget::Release() {
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    framebuffer = 0;
    width = 0;
    height = 0;
}
