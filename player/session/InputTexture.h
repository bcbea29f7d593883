// A host's input texture: a picture of Width x Height stored in the lower-left
// corner of a texture of HardwareWidth x HardwareHeight (hosts round storage up,
// e.g. to a power of two). Rows run bottom-up, as GL stores them.
#pragma once

#include <cstdint>

#include "host/FFGL.h"

namespace vadaz {

// Storage of host textures and framebuffers: 8-bit, or the float formats
// hosts use for HDR work.
enum class PixelFormat { RGBA8, RGBA16F, RGBA32F };

// A host texture of width x height in format, sampled linearly or by the
// nearest texel, its storage zeroed or left as the driver gives it; the
// caller's texture binding is kept. Both the input and the output are made so.
unsigned int CreateHostTexture(int width, int height, PixelFormat format, bool linear, bool zeroed);

class InputTexture {
public:
    InputTexture() = default;
    ~InputTexture();  // Release()
    InputTexture(const InputTexture&) = delete;
    InputTexture& operator=(const InputTexture&) = delete;

    // Allocates the storage (hardware size defaults to the picture size) and
    // uploads the picture if pixels is given: width*height RGBA8 bytes.
    // The texels outside the picture are cleared to transparent black.
    bool Create(int width, int height, const std::uint8_t* pixels, int hardwareWidth = 0, int hardwareHeight = 0);
    // Same with float storage (RGBA32F, or RGBA16F) and width*height*4 floats.
    bool CreateFloat(int width, int height, const float* pixels, int hardwareWidth = 0, int hardwareHeight = 0,
                     PixelFormat floatFormat = PixelFormat::RGBA32F);
    // Replaces the picture (same size and format as created).
    void Upload(const std::uint8_t* pixels);
    void UploadFloat(const float* pixels);
    // Fills the storage outside the picture with one RGBA8 colour (RGBA8
    // textures only), as hosts that reuse a larger texture leave it.
    void FillPadding(const std::uint8_t rgba[4]);
    // GL_REPEAT (the GL default a host may leave) instead of clamp-to-edge.
    void SetRepeat(bool repeat);
    void Release();

    bool IsValid() const { return handle != 0; }
    unsigned int Handle() const { return handle; }
    PixelFormat Format() const { return format; }
    // The record a host hands to the plugin for this texture.
    FFGLTextureStruct Description() const;

private:
    bool Allocate(int width, int height, int hardwareWidth, int hardwareHeight, PixelFormat pixelFormat);

    unsigned int handle = 0;
    PixelFormat format = PixelFormat::RGBA8;
    int width = 0;
    int height = 0;
    int hardwareWidth = 0;
    int hardwareHeight = 0;
};

}  // namespace vadaz
