#include "player/media/Pixels.h"

#include <cstring>

namespace vadaz {

void Premultiply(std::uint8_t* rgba, std::size_t pixelCount) {
    for (std::size_t i = 0; i < pixelCount * 4; i += 4) {
        const unsigned alpha = rgba[i + 3];
        if (alpha == 255) continue;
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
            rgba[i + c] = static_cast<std::uint8_t>(value > 255u ? 255u : value);
        }
    }
}

void StraightTopDown(const std::uint8_t* rgba, int width, int height, std::vector<std::uint8_t>& out) {
    out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u);
    const std::size_t stride = static_cast<std::size_t>(width) * 4u;
    for (int y = 0; y < height; ++y) {
        std::memcpy(out.data() + static_cast<std::size_t>(y) * stride,
                    rgba + static_cast<std::size_t>(height - 1 - y) * stride, stride);
    }
    Unpremultiply(out);
}

}  // namespace vadaz
