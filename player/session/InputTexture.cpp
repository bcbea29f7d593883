/*
 * Makes GL textures for a host and keeps a picture in the lower-left corner of storage that may be
 * larger than it. Both create methods go through Allocate, which settles size and format; the
 * uploads then replace the picture area alone and ignore a call that does not fit the format. A
 * non-zero handle is what marks a live texture. The code needs a current GL context, and where it
 * binds a texture it puts the caller's binding back.
 */
#include "player/session/InputTexture.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vadaz {

unsigned int CreateHostTexture(int width, int height, PixelFormat format, bool linear, bool zeroed) {
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The minifying filter has to be set: GL's default one reads mipmaps, and with level 0 alone
    // the texture would be incomplete and could not be sampled properly.
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Widened before multiplying, so large sizes do not overflow int. A zeroed 64x32 texture needs
    // 64 * 32 * 4 = 8192 values; otherwise the vector is empty and GL gets a null pointer, which
    // leaves the contents undefined.
    const std::size_t values = zeroed ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u : 0u;
    if (format == PixelFormat::RGBA8) {
        const std::vector<std::uint8_t> zeros(values, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     zeroed ? zeros.data() : nullptr);
    } else {
        // Both float formats are fed 32-bit floats; for RGBA16F the driver converts them to half
        // precision.
        const std::vector<float> zeros(values, 0.0f);
        glTexImage2D(GL_TEXTURE_2D, 0, format == PixelFormat::RGBA16F ? GL_RGBA16F : GL_RGBA32F, width, height, 0,
                     GL_RGBA, GL_FLOAT, zeroed ? zeros.data() : nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return texture;
}

InputTexture::~InputTexture() { Release(); }

bool InputTexture::Allocate(int w, int h, int hwW, int hwH, PixelFormat pixelFormat) {
    // The old texture goes before the sizes are checked, so a refused call leaves this object
    // without a texture.
    Release();
    // Zero or less means "as large as the picture". For a picture 100 wide, 0 becomes 100, 128 is
    // kept with 28 columns of padding, and 64 is refused below.
    if (hwW <= 0) hwW = w;
    if (hwH <= 0) hwH = h;
    if (w <= 0 || h <= 0 || hwW < w || hwH < h) return false;
    width = w;
    height = h;
    hardwareWidth = hwW;
    hardwareHeight = hwH;
    format = pixelFormat;

    // Zeroed storage, so the padding beyond the picture is transparent black.
    handle = CreateHostTexture(hwW, hwH, format, true, true);
    return true;
}

bool InputTexture::Create(int w, int h, const std::uint8_t* pixels, int hwW, int hwH) {
    if (!Allocate(w, h, hwW, hwH, PixelFormat::RGBA8)) return false;
    if (pixels != nullptr) Upload(pixels);
    return true;
}

bool InputTexture::CreateFloat(int w, int h, const float* pixels, int hwW, int hwH, PixelFormat floatFormat) {
    // Checked before Allocate, so this refusal leaves an existing texture as it was.
    if (floatFormat == PixelFormat::RGBA8) return false;
    if (!Allocate(w, h, hwW, hwH, floatFormat)) return false;
    if (pixels != nullptr) UploadFloat(pixels);
    return true;
}

namespace {

void UploadPicture(GLuint texture, int width, int height, GLenum type, const void* pixels) {
    GLint previousTexture = 0;
    GLint previousAlignment = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    // Rows are tightly packed. Had the caller left an alignment of 8, a row of 5 RGBA8 texels (20
    // bytes) would be read as 24 and the picture would shear.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, type, pixels);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
}

}  // namespace

void InputTexture::Upload(const std::uint8_t* pixels) {
    if (handle == 0 || pixels == nullptr || format != PixelFormat::RGBA8) return;
    UploadPicture(handle, width, height, GL_UNSIGNED_BYTE, pixels);
}

void InputTexture::UploadFloat(const float* pixels) {
    if (handle == 0 || pixels == nullptr || format == PixelFormat::RGBA8) return;
    UploadPicture(handle, width, height, GL_FLOAT, pixels);
}

void InputTexture::FillPadding(const std::uint8_t rgba[4]) {
    if (handle == 0 || format != PixelFormat::RGBA8) return;
    // The strip right of the picture (picture rows) and every row above it.
    const int rightWidth = hardwareWidth - width;
    const int topHeight = hardwareHeight - height;
    // One buffer serves both strips, so it covers the larger. A 100x60 picture in 128x64 storage
    // has a right strip of 28x60 and a top strip of 128x4; the buffer holds 128x60 texels of the
    // same colour.
    std::vector<std::uint8_t> fill(static_cast<std::size_t>(hardwareWidth) * std::max(height, topHeight) * 4);
    for (std::size_t i = 0; i < fill.size(); i += 4)
        std::copy(rgba, rgba + 4, fill.begin() + static_cast<std::ptrdiff_t>(i));
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, handle);
    if (rightWidth > 0)
        glTexSubImage2D(GL_TEXTURE_2D, 0, width, 0, rightWidth, height, GL_RGBA, GL_UNSIGNED_BYTE, fill.data());
    if (topHeight > 0)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, height, hardwareWidth, topHeight, GL_RGBA, GL_UNSIGNED_BYTE, fill.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

void InputTexture::SetRepeat(bool repeat) {
    if (handle == 0) return;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, handle);
    // Repeat wraps at the edge of the storage, not of the picture, so any padding is repeated
    // along with it.
    const GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

void InputTexture::Release() {
    if (handle != 0) glDeleteTextures(1, &handle);
    // Zero makes a second Release harmless and turns the uploads into no-ops. The sizes and format
    // keep their last values.
    handle = 0;
}

// Picture size over hardware size tells the plugin how far to sample: 100 of 128 columns ends at
// texture coordinate 0.78125.
FFGLTextureStruct InputTexture::Description() const {
    FFGLTextureStruct description = {};
    description.Width = static_cast<FFUInt32>(width);
    description.Height = static_cast<FFUInt32>(height);
    description.HardwareWidth = static_cast<FFUInt32>(hardwareWidth);
    description.HardwareHeight = static_cast<FFUInt32>(hardwareHeight);
    description.Handle = handle;
    return description;
}

}  // namespace vadaz
