// A contact sheet: evenly spaced frames of a render in a grid (3x3, or 4x3
// from twelve frames on), each over a checkerboard so alpha shows, labelled
// underneath with a tiny built-in 5x7 bitmap font. Columns grow to fit the
// longest label, so small frames keep whole labels. Pure CPU work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vadaz {

class ContactSheet {
public:
    // Frame indices (0-based, ascending, first and last included) of up to
    // twelve evenly spaced frames out of frames.
    static std::vector<int> PickFrames(int frames);

    // Starts a sheet for up to tileCount frames of frameWidth x frameHeight,
    // each with up to labelLines lines of text.
    void Begin(int frameWidth, int frameHeight, int tileCount, int labelLines);
    // Puts a frame (premultiplied RGBA8, rows bottom-up) into slot with its labels.
    void AddTile(int slot, const std::uint8_t* rgba, const std::vector<std::string>& labels);
    // Lays out the tiles added so far into the sheet.
    void Finish();

    // After Finish, the sheet: straight RGBA8, rows top-down, opaque.
    const std::vector<std::uint8_t>& Pixels() const { return pixels; }
    int Width() const { return width; }
    int Height() const { return height; }

private:
    struct Tile {
        int slot = 0;
        std::vector<std::uint8_t> pixels;  // tileWidth x tileHeight, opaque, top-down
        std::vector<std::string> labels;
    };
    int frameWidth = 0;
    int frameHeight = 0;
    int tileCount = 0;
    int tileWidth = 0;
    int tileHeight = 0;
    int labelLines = 1;
    std::vector<Tile> tiles;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// The 5x7 font: each glyph is 7 rows of 5 bits (0x10 the leftmost pixel).
// Letters have one case (lower case draws as upper case); a character
// without a glyph draws as '?'.
const std::uint8_t* GlyphRows(char c);

// Draws text with its top-left at (x, y) into straight RGBA8 top-down pixels,
// each font pixel scale x scale, one blank font column between glyphs.
// Anything outside the picture is clipped.
void DrawText(std::vector<std::uint8_t>& rgba, int width, int height, int x, int y, const std::string& text, int scale,
              std::uint32_t colour);
int TextWidth(const std::string& text, int scale);

}  // namespace vadaz
