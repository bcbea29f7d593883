/*
 * Owns a framebuffer object with one colour texture, and clears it or reads it back. Create builds
 * and checks the pair, and the other operations do nothing, or answer an empty vector, until it
 * has succeeded. Each operation binds through FramebufferBinding, so the caller's draw and read
 * bindings survive.
 */
#include "player/session/HostFramebuffer.h"

#include <GL/glew.h>

namespace vadaz {

namespace {

// Binds a framebuffer for the lifetime of the object and restores the previous
// draw and read bindings afterwards.
class FramebufferBinding {
public:
    // Draw and read are saved apart because they may differ, while GL_FRAMEBUFFER sets both at
    // once.
    explicit FramebufferBinding(GLuint framebuffer) {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDraw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    }
    ~FramebufferBinding() {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previousDraw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    }
    FramebufferBinding(const FramebufferBinding&) = delete;
    FramebufferBinding& operator=(const FramebufferBinding&) = delete;

private:
    GLint previousDraw = 0;
    GLint previousRead = 0;
};

}  // namespace

HostFramebuffer::~HostFramebuffer() { Release(); }

bool HostFramebuffer::Create(int w, int h, PixelFormat pixelFormat) {
    Release();
    // The old buffers are already gone here, so a bad size leaves the object empty.
    if (w <= 0 || h <= 0) return false;
    width = w;
    height = h;
    format = pixelFormat;

    // Cleared before every frame, so what the driver first gives is never read.
    colorTexture = CreateHostTexture(w, h, format, false, false);

    glGenFramebuffers(1, &framebuffer);
    bool complete = false;
    {
        // The inner scope restores the caller's binding before Release can delete the framebuffer.
        FramebufferBinding binding(framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colorTexture, 0);
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    if (!complete) {
        Release();
        return false;
    }
    Clear(0.0f, 0.0f, 0.0f, 0.0f);
    return true;
}

// Zeroing the names makes a second call harmless and IsValid false.
void HostFramebuffer::Release() {
    if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
    if (colorTexture != 0) glDeleteTextures(1, &colorTexture);
    framebuffer = 0;
    colorTexture = 0;
}

void HostFramebuffer::Clear(float red, float green, float blue, float alpha) {
    if (framebuffer == 0) return;
    FramebufferBinding binding(framebuffer);
    const GLfloat color[4] = {red, green, blue, alpha};
    glClearBufferfv(GL_COLOR, 0, color);
}

std::vector<std::uint8_t> HostFramebuffer::ReadRGBA8() const {
    std::vector<std::uint8_t> pixels;
    if (framebuffer == 0) return pixels;
    // Widened before multiplying, so large sizes do not overflow int.
    pixels.resize(static_cast<std::size_t>(width) * height * 4);
    FramebufferBinding binding(framebuffer);
    GLint previousAlignment = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
    // Keeps rows packed: at width 3 a row is 12 bytes, which an alignment of 8 would pad to 16,
    // past the vector's end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
    return pixels;
}

std::vector<float> HostFramebuffer::ReadFloat() const {
    std::vector<float> pixels;
    if (framebuffer == 0) return pixels;
    pixels.resize(static_cast<std::size_t>(width) * height * 4);
    FramebufferBinding binding(framebuffer);
    // Pixels of 16 bytes fill every alignment GL allows (1 to 8), so rows need no padding and the
    // setting can stay.
    glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, pixels.data());
    return pixels;
}

}  // namespace vadaz
