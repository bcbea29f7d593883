/*
 * Converts RGBA8 pixels between premultiplied and straight colour with integer arithmetic, and
 * tests a picture for full opacity. Both conversions work in place and skip pixels of alpha 255,
 * where the two forms are equal. StraightTopDown flips the rows into its output buffer first and
 * converts that copy, leaving the source untouched.
 */
#include "player/media/Pixels.h"

#include <cstring>

namespace vadaz {

void Premultiply(std::uint8_t* rgba, std::size_t pixelCount) {
    for (std::size_t i = 0; i < pixelCount * 4; i += 4) {
        const unsigned alpha = rgba[i + 3];
        if (alpha == 255) continue;
        // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100. Alpha 0 gives 0.
        for (int c = 0; c < 3; ++c) rgba[i + c] = static_cast<std::uint8_t>((rgba[i + c] * alpha + 127u) / 255u);
    }
}

void Unpremultiply(std::uint8_t* rgba, std::size_t pixelCount) {
    for (std::size_t i = 0; i < pixelCount * 4; i += 4) {
        const unsigned alpha = rgba[i + 3];
        if (alpha == 255) continue;
        for (int c = 0; c < 3; ++c) {
            // Colour above alpha is not valid premultiplied colour: it saturates.
            const unsigned value = alpha == 0 ? 0u : (rgba[i + c] * 255u + alpha / 2u) / alpha;
            // Without the clamp, 200 at alpha 100 would give 510 and wrap to 254 in the cast.
            rgba[i + c] = static_cast<std::uint8_t>(value > 255u ? 255u : value);
        }
    }
}

bool IsOpaque(const std::uint8_t* rgba, std::size_t pixelCount) {
    // Words folded without a branch per pixel, a chunk at a time; the mask
    // holds the alpha byte wherever the machine's byte order puts it.
    constexpr std::size_t kChunk = 1024;
    const std::uint8_t alphaBytes[4] = {0, 0, 0, 0xFF};
    std::uint32_t alpha;
    std::memcpy(&alpha, alphaBytes, 4);
    const std::uint32_t others = ~alpha;
    std::uint32_t folded = 0xFFFFFFFFu;
    for (std::size_t start = 0; start < pixelCount; start += kChunk) {
        const std::size_t count = pixelCount - start < kChunk ? pixelCount - start : kChunk;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t word;
            std::memcpy(&word, rgba + (start + i) * 4, 4);
            // Colour bits are forced to 1, so only an alpha bit that is 0 can clear a bit of the
            // fold.
            folded &= word | others;
        }
        if (folded != 0xFFFFFFFFu) return false;
    }
    return true;
}

void StraightTopDown(const std::uint8_t* rgba, int width, int height, std::vector<std::uint8_t>& out) {
    // rgba must not point into out, which is resized and overwritten.
    out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u);
    const std::size_t stride = static_cast<std::size_t>(width) * 4u;
    for (int y = 0; y < height; ++y) {
        std::memcpy(out.data() + static_cast<std::size_t>(y) * stride,
                    rgba + static_cast<std::size_t>(height - 1 - y) * stride, stride);
    }
    Unpremultiply(out);
}

}  // namespace vadaz
