// A minimal PNG encoder: 8-bit RGBA, stored (uncompressed) deflate blocks.
// Enough for test and preview pictures; no other library needed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vadaz {

// Encodes width*height RGBA8 pixels. Rows are taken bottom-up (as GL reads
// them back) when bottomUp is set, so the picture is not upside down.
std::vector<std::uint8_t> EncodePng(int width, int height, const std::uint8_t* rgba, bool bottomUp = true);

// Writes the PNG to path. On failure answers false and error holds one line.
bool WritePng(const std::string& path, int width, int height, const std::uint8_t* rgba, bool bottomUp = true,
              std::string* error = nullptr);

}  // namespace vadaz
