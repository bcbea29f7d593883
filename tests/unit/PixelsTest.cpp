// Straight and premultiplied colour: the rounding both ways and the one rule for alpha 0.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "player/media/Pixels.h"

namespace vadaz {
namespace {

TEST(Pixels, PremultiplyAndUnpremultiplyByTable) {
    const struct {
        std::uint8_t straight[4];
        std::uint8_t premultiplied[4];
    } cases[] = {
        {{255, 128, 0, 255}, {255, 128, 0, 255}},  // opaque: unchanged
        {{255, 255, 255, 128}, {128, 128, 128, 128}},
        {{200, 100, 50, 64}, {50, 25, 13, 64}},  // 12.55 rounds to 13
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> pixel(c.straight, c.straight + 4);
        Premultiply(pixel);
        EXPECT_EQ(pixel, std::vector<std::uint8_t>(c.premultiplied, c.premultiplied + 4));
    }
    // Back to straight: colour within one step of where it started.
    for (const auto& c : cases) {
        std::vector<std::uint8_t> pixel(c.premultiplied, c.premultiplied + 4);
        Unpremultiply(pixel);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(pixel[i], c.straight[i], 2) << i;
    }
}

TEST(Pixels, AlphaZeroIsTransparentBlackAndColourAboveAlphaSaturates) {
    std::vector<std::uint8_t> pixels = {90,  10, 200, 0,    // no coverage: whatever colour it held goes
                                        100, 20, 0,   50};  // not valid premultiplied colour
    Unpremultiply(pixels);
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{0, 0, 0, 0, 255, 102, 0, 50}));
    std::vector<std::uint8_t> straight = {90, 10, 200, 0};
    Premultiply(straight);
    EXPECT_EQ(straight, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

// Whole pictures are scanned in chunks: a single pixel anywhere, in either
// chunk or at the very end, makes a picture not opaque.
TEST(Pixels, OneTranslucentPixelAnywhereMakesAPictureNotOpaque) {
    constexpr std::size_t kPixels = 2500;  // more than two chunks
    EXPECT_TRUE(IsOpaque(nullptr, 0));
    std::vector<std::uint8_t> picture(kPixels * 4, 255);
    EXPECT_TRUE(IsOpaque(picture.data(), kPixels));
    for (std::size_t pixel : {std::size_t{0}, std::size_t{1023}, std::size_t{1024}, kPixels - 1}) {
        for (std::uint8_t alpha : {std::uint8_t{0}, std::uint8_t{254}}) {
            std::vector<std::uint8_t> translucent = picture;
            translucent[pixel * 4 + 3] = alpha;
            EXPECT_FALSE(IsOpaque(translucent.data(), kPixels)) << "pixel " << pixel << " alpha " << int(alpha);
        }
        // Colour alone never counts.
        std::vector<std::uint8_t> coloured = picture;
        coloured[pixel * 4] = 0;
        EXPECT_TRUE(IsOpaque(coloured.data(), kPixels)) << "pixel " << pixel;
    }
    // Only the pixels asked about are read.
    picture[(kPixels - 1) * 4 + 3] = 0;
    EXPECT_TRUE(IsOpaque(picture.data(), kPixels - 1));
}

}  // namespace
}  // namespace vadaz
