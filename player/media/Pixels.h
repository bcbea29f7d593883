// RGBA8 pixels between the two colour forms the player meets: straight colour
// (files, viewers) and premultiplied colour (what the plugin takes and gives).
// One rounding rule each way, and one rule for alpha 0: transparent black.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vadaz {

// Straight to premultiplied in place: c = round(c * a / 255).
void Premultiply(std::uint8_t* rgba, std::size_t pixelCount);
// Premultiplied to straight in place: c = min(255, round(c * 255 / a));
// a pixel of alpha 0 becomes (0, 0, 0, 0), whatever colour it held.
void Unpremultiply(std::uint8_t* rgba, std::size_t pixelCount);

// Whether every pixel's alpha is 255: such a picture is the same in both
// colour forms and over any background.
bool IsOpaque(const std::uint8_t* rgba, std::size_t pixelCount);

// The same on a whole picture (size a multiple of 4).
inline void Premultiply(std::vector<std::uint8_t>& rgba) { Premultiply(rgba.data(), rgba.size() / 4); }
inline void Unpremultiply(std::vector<std::uint8_t>& rgba) { Unpremultiply(rgba.data(), rgba.size() / 4); }

// A frame as GL reads it back (premultiplied, rows bottom-up) as files and
// encoders take it: straight colour, rows top-down. out is resized to fit.
void StraightTopDown(const std::uint8_t* rgba, int width, int height, std::vector<std::uint8_t>& out);

}  // namespace vadaz
