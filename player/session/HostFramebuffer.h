// The framebuffer a host hands to the plugin for its output: one colour
// texture (RGBA8, RGBA16F or RGBA32F) of the output size, no depth.
#pragma once

#include <cstdint>
#include <vector>

#include "player/session/InputTexture.h"

namespace vadaz {

class HostFramebuffer {
public:
    HostFramebuffer() = default;
    ~HostFramebuffer();  // Release()
    HostFramebuffer(const HostFramebuffer&) = delete;
    HostFramebuffer& operator=(const HostFramebuffer&) = delete;

    bool Create(int width, int height, PixelFormat format = PixelFormat::RGBA8);
    void Release();

    // Fills the colour texture (the previous framebuffer binding is kept).
    void Clear(float red, float green, float blue, float alpha);
    // Reads the whole colour texture, rows bottom-up: width*height*4 values.
    std::vector<std::uint8_t> ReadRGBA8() const;
    std::vector<float> ReadFloat() const;

    bool IsValid() const { return framebuffer != 0; }
    unsigned int Framebuffer() const { return framebuffer; }
    unsigned int ColorTexture() const { return colorTexture; }
    int Width() const { return width; }
    int Height() const { return height; }
    PixelFormat Format() const { return format; }

private:
    unsigned int framebuffer = 0;
    unsigned int colorTexture = 0;
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::RGBA8;
};

}  // namespace vadaz
