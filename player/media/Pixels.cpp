#include "player/media/Pixels.h"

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

}  // namespace vadaz
