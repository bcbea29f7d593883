/*
 * Works out how many bytes an image takes and how its format is written in messages. A size is
 * Area times BytesPerTexel, which goes by the internal format alone when that is sized and
 * otherwise by the layout of the pixels handed over. Nothing here keeps state or calls GL, so it
 * can be used under any lock.
 */
#include "player/interposer/Internal.h"

#include <cstdio>

namespace vadaz::interposer {

namespace {

// Pads to at least four digits; the longest 32-bit result, ten characters and the terminator, fits
// the buffer.
std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%04X", value);
    return text;
}

unsigned Components(unsigned format) {
    switch (format) {
        case GL_RED:
        case GL_RED_INTEGER:
        case GL_DEPTH_COMPONENT:
        case GL_STENCIL_INDEX:
        // GL's old style allows a bare component count as a format, hence the cases 1, 2 and 3; 4
        // falls to the default.
        case 1: return 1;
        case GL_RG:
        case GL_RG_INTEGER:
        case GL_DEPTH_STENCIL:
        case 2: return 2;
        case GL_RGB:
        case GL_BGR:
        case GL_RGB_INTEGER:
        case 3: return 3;
        default: return 4;
    }
}

// 0 is a marker, not a size: the type packs all components into one 32-bit value, so it must not
// be multiplied by their number. The default of 4 covers GL_FLOAT and the plain 32-bit integers.
unsigned TypeBytes(unsigned type) {
    switch (type) {
        case GL_BYTE:
        case GL_UNSIGNED_BYTE: return 1;
        case GL_SHORT:
        case GL_UNSIGNED_SHORT:
        case GL_HALF_FLOAT: return 2;
        case GL_UNSIGNED_INT_24_8:
        case GL_UNSIGNED_INT_8_8_8_8:
        case GL_UNSIGNED_INT_8_8_8_8_REV:
        case GL_UNSIGNED_INT_2_10_10_10_REV:
        case GL_UNSIGNED_INT_10F_11F_11F_REV:
        case GL_UNSIGNED_INT_5_9_9_9_REV: return 0;  // packed: a whole texel, see below
        default: return 4;
    }
}

}  // namespace

std::string FormatName(unsigned format) {
    switch (format) {
        case GL_R8: return "GL_R8";
        case GL_RG8: return "GL_RG8";
        case GL_RGB8: return "GL_RGB8";
        case GL_RGBA8: return "GL_RGBA8";
        case GL_R16F: return "GL_R16F";
        case GL_RG16F: return "GL_RG16F";
        case GL_RGB16F: return "GL_RGB16F";
        case GL_RGBA16F: return "GL_RGBA16F";
        case GL_R32F: return "GL_R32F";
        case GL_RG32F: return "GL_RG32F";
        case GL_RGBA32F: return "GL_RGBA32F";
        case GL_RGBA: return "GL_RGBA";
        case GL_RGB: return "GL_RGB";
        case GL_RED: return "GL_RED";
        case GL_DEPTH_COMPONENT24: return "GL_DEPTH_COMPONENT24";
        case GL_DEPTH24_STENCIL8: return "GL_DEPTH24_STENCIL8";
        // Any other format is still identifiable, GL_RGB565 for example as 0x8D62.
        default: return Hex(format);
    }
}

std::uint64_t Area(GLsizei width, GLsizei height, GLsizei depth) {
    if (width <= 0 || height <= 0 || depth <= 0) return 0;
    // Each factor is widened before multiplying: 65536x65536 is 4294967296, one more than 32 bits
    // hold. Negative values were turned away above, as the cast would make them huge.
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(depth);
}

// Sizes are nominal, the sum of the component bits; a driver may pad, for instance storing GL_RGB8
// in 4 bytes.
unsigned BytesPerTexel(unsigned internalFormat, unsigned format, unsigned type) {
    switch (internalFormat) {
        case GL_R8:
        case GL_R8_SNORM:
        case GL_R8I:
        case GL_R8UI:
        case GL_R3_G3_B2:
        case GL_RGBA2:
        case GL_STENCIL_INDEX8: return 1;
        case GL_R16:
        case GL_R16_SNORM:
        case GL_R16F:
        case GL_R16I:
        case GL_R16UI:
        case GL_RG8:
        case GL_RG8_SNORM:
        case GL_RG8I:
        case GL_RG8UI:
        case GL_RGB565:
        case GL_RGB5_A1:
        case GL_RGBA4:
        case GL_DEPTH_COMPONENT16: return 2;
        case GL_RGB8:
        case GL_RGB8_SNORM:
        case GL_SRGB8:
        case GL_RGB8I:
        case GL_RGB8UI:
        case GL_DEPTH_COMPONENT24: return 3;
        case GL_RGBA8:
        case GL_RGBA8_SNORM:
        case GL_SRGB8_ALPHA8:
        case GL_RGBA8I:
        case GL_RGBA8UI:
        case GL_RGB10_A2:
        case GL_RGB10_A2UI:
        case GL_R11F_G11F_B10F:
        case GL_RGB9_E5:
        case GL_RG16:
        case GL_RG16_SNORM:
        case GL_RG16F:
        case GL_RG16I:
        case GL_RG16UI:
        case GL_R32F:
        case GL_R32I:
        case GL_R32UI:
        case GL_DEPTH24_STENCIL8:
        case GL_DEPTH_COMPONENT32:
        case GL_DEPTH_COMPONENT32F: return 4;
        case GL_RGB16:
        case GL_RGB16_SNORM:
        case GL_RGB16F:
        case GL_RGB16I:
        case GL_RGB16UI: return 6;
        case GL_RGBA16:
        case GL_RGBA16_SNORM:
        case GL_RGBA16F:
        case GL_RGBA16I:
        case GL_RGBA16UI:
        case GL_RG32F:
        case GL_RG32I:
        case GL_RG32UI:
        // 40 bits are used, but GL's matching pixel type takes two 32-bit words, hence 8.
        case GL_DEPTH32F_STENCIL8: return 8;
        case GL_RGB32F:
        case GL_RGB32I:
        case GL_RGB32UI: return 12;
        case GL_RGBA32F:
        case GL_RGBA32I:
        case GL_RGBA32UI: return 16;
        default: break;
    }
    // Unsized (GL_RGBA, GL_RED, ...): what the pixels handed over hold.
    if (format == 0) return 0;
    const unsigned typeBytes = TypeBytes(type);
    // GL_RGB with GL_UNSIGNED_SHORT gives 3 times 2, 6 bytes. GL_DEPTH_STENCIL with
    // GL_UNSIGNED_INT_24_8 is packed and gives 4, where multiplying would give 0.
    return typeBytes == 0 ? 4 : Components(format) * typeBytes;
}

}  // namespace vadaz::interposer
