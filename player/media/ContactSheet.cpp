/*
 * Shrinks frames of a render to small opaque tiles and arranges them, with text underneath, as one
 * picture. PickFrames is static and touches no sheet; the rest runs in the order Begin, AddTile,
 * Finish. Begin fixes the tile size that both later steps rely on, and AddTile reduces a frame at
 * once, so no full-size frame is kept. The sheet's size depends on how many tiles came and on
 * their longest label, so pixels is allocated only in Finish. GlyphRows, TextWidth and DrawText
 * are free functions that Finish uses for the labels.
 */
#include "player/media/ContactSheet.h"

#include <algorithm>
#include <cmath>

namespace vadaz {

namespace {

struct Glyph {
    char c;
    std::uint8_t rows[7];
};

// Drawn by hand on a 5x7 grid.
constexpr Glyph kGlyphs[] = {
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}}, {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}}, {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}}, {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}}, {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}}, {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}}, {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}}, {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}}, {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}}, {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}}, {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}}, {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}}, {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}}, {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}}, {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
};

constexpr int kScale = 2;        // font pixels are 2x2 on the sheet
constexpr int kTileWidth = 256;  // frames are shrunk to this width
constexpr int kGap = 6;          // between tiles and around the sheet
// 14 pixels of glyph plus 4 clear ones: 18 from one line's top to the next.
constexpr int kLineHeight = 7 * kScale + 4;
constexpr std::uint32_t kSheetColour = 0x1C1C1C;
constexpr std::uint32_t kTextColour = 0xF0F0F0;

// Colours are 0xRRGGBB. The buffer's size must be a multiple of four, since four bytes are written
// per step.
void Fill(std::vector<std::uint8_t>& rgba, std::uint32_t colour) {
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = static_cast<std::uint8_t>(colour >> 16);
        rgba[i + 1] = static_cast<std::uint8_t>(colour >> 8);
        rgba[i + 2] = static_cast<std::uint8_t>(colour);
        rgba[i + 3] = 255;
    }
}

}  // namespace

// The result points into the static table, so it stays valid and must not be freed.
const std::uint8_t* GlyphRows(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const Glyph& glyph : kGlyphs) {
        if (glyph.c == c) return glyph.rows;
    }
    // Ends the recursion only because '?' has an entry in kGlyphs; removing that entry would make
    // this call itself without end.
    return GlyphRows('?');
}

// Each glyph advances 6 font pixels, and the blank column after the last one is taken off: two
// characters at scale 2 give 2 * 6 * 2 - 2 = 22.
int TextWidth(const std::string& text, int scale) {
    return text.empty() ? 0 : static_cast<int>(text.size()) * 6 * scale - scale;
}

// Works byte by byte with no line breaking: a newline, or each byte of a multi-byte character,
// draws as '?'. The buffer must hold width * height * 4 bytes, because clipping trusts those two
// numbers.
void DrawText(std::vector<std::uint8_t>& rgba, int width, int height, int x, int y, const std::string& text, int scale,
              std::uint32_t colour) {
    for (std::size_t n = 0; n < text.size(); ++n) {
        const std::uint8_t* rows = GlyphRows(text[n]);
        const int left = x + static_cast<int>(n) * 6 * scale;
        for (int row = 0; row < 7; ++row) {
            for (int column = 0; column < 5; ++column) {
                if ((rows[row] & (0x10 >> column)) == 0) continue;
                for (int dy = 0; dy < scale; ++dy) {
                    for (int dx = 0; dx < scale; ++dx) {
                        const int px = left + column * scale + dx;
                        const int py = y + row * scale + dy;
                        // Must come before the address is computed: a px past the right edge would
                        // otherwise land in the next row.
                        if (px < 0 || py < 0 || px >= width || py >= height) continue;
                        std::uint8_t* out = &rgba[(static_cast<std::size_t>(py) * width + px) * 4u];
                        out[0] = static_cast<std::uint8_t>(colour >> 16);
                        out[1] = static_cast<std::uint8_t>(colour >> 8);
                        out[2] = static_cast<std::uint8_t>(colour);
                        out[3] = 255;
                    }
                }
            }
        }
    }
}

// Ten frames give nine picks 9/8 apart: 0, 1, 2, 3, 5, 6, 7, 8, 9, as 4.5 rounds up to 5. Zero or
// fewer frames give an empty list, and a single frame skips the division by count - 1.
std::vector<int> ContactSheet::PickFrames(int frames) {
    std::vector<int> picked;
    if (frames <= 0) return picked;
    const int count = frames >= 12 ? 12 : std::min(frames, 9);
    for (int i = 0; i < count; ++i) {
        const int frame =
            count == 1 ? 0 : static_cast<int>(std::lround(static_cast<double>(i) * (frames - 1) / (count - 1)));
        if (picked.empty() || frame != picked.back()) picked.push_back(frame);
    }
    return picked;
}

// Drops the previous sheet's tiles and pixels. A 1920x1080 frame gets a 256x144 tile; a frame
// narrower than 256 keeps its size. The frame's width must be positive, as it divides here.
void ContactSheet::Begin(int width_, int height_, int tileCount_, int labelLines_) {
    frameWidth = width_;
    frameHeight = height_;
    tileCount = std::max(tileCount_, 1);
    labelLines = std::max(labelLines_, 1);
    tileWidth = std::min(kTileWidth, frameWidth);
    tileHeight = std::max(1, static_cast<int>(std::lround(static_cast<double>(frameHeight) * tileWidth / frameWidth)));
    tiles.clear();
    pixels.clear();
    width = height = 0;
}

// A slot outside the range set by Begin is ignored. rgba must hold a whole frame of the size given
// there.
void ContactSheet::AddTile(int slot, const std::uint8_t* rgba, const std::vector<std::string>& labels) {
    if (slot < 0 || slot >= tileCount) return;
    Tile tile;
    tile.slot = slot;
    tile.labels = labels;
    tile.pixels.resize(static_cast<std::size_t>(tileWidth) * static_cast<std::size_t>(tileHeight) * 4u);
    // Area average of the premultiplied frame into each tile pixel, then over
    // a checkerboard so transparent parts are visible as such.
    const double sx = static_cast<double>(frameWidth) / tileWidth;
    const double sy = static_cast<double>(frameHeight) / tileHeight;
    for (int ty = 0; ty < tileHeight; ++ty) {
        const int y0 = static_cast<int>(ty * sy);
        const int y1 = std::max(y0 + 1, std::min(frameHeight, static_cast<int>((ty + 1) * sy)));
        for (int tx = 0; tx < tileWidth; ++tx) {
            const int x0 = static_cast<int>(tx * sx);
            // A box ends where the next begins, so no column is counted twice or missed: at 1920
            // wide the scale is 7.5, and the first boxes cover columns 0 to 6 and 7 to 14. The max
            // keeps count from being zero.
            const int x1 = std::max(x0 + 1, std::min(frameWidth, static_cast<int>((tx + 1) * sx)));
            double sum[4] = {0.0, 0.0, 0.0, 0.0};
            for (int y = y0; y < y1; ++y) {
                // The frame's rows are bottom-up; the sheet's top-down.
                const std::uint8_t* row = rgba + static_cast<std::size_t>(frameHeight - 1 - y) * frameWidth * 4u;
                for (int x = x0; x < x1; ++x) {
                    for (int c = 0; c < 4; ++c) sum[c] += row[x * 4 + c];
                }
            }
            const double count = static_cast<double>((y1 - y0) * (x1 - x0));
            const double alpha = sum[3] / count / 255.0;
            const double checker = ((tx / 8 + ty / 8) % 2 == 0) ? 102.0 : 153.0;
            std::uint8_t* out = &tile.pixels[(static_cast<std::size_t>(ty) * tileWidth + tx) * 4u];
            for (int c = 0; c < 3; ++c) {
                // The colour is already multiplied by alpha, so only the checker is weighted. An
                // average white of 128 with alpha 128 over the 102 square gives 128 + 102 * 0.498,
                // stored as 178.
                out[c] = static_cast<std::uint8_t>(std::clamp(sum[c] / count + checker * (1.0 - alpha), 0.0, 255.0));
            }
            out[3] = 255;
        }
    }
    tiles.push_back(std::move(tile));
}

// Keeps the tiles, so more can be added and the sheet laid out again.
void ContactSheet::Finish() {
    // Very long labels (a text parameter) are cut, with ".." to say so.
    constexpr std::size_t kLongestLabel = 48;
    std::size_t longest = 0;
    for (Tile& tile : tiles) {
        for (std::string& label : tile.labels) {
            if (label.size() > kLongestLabel) label = label.substr(0, kLongestLabel - 2) + "..";
            longest = std::max(longest, label.size());
        }
    }
    // The font has a fixed width, so any letter would measure the same. The extra 4 leaves 2
    // pixels on each side of the longest label.
    const int columnWidth = std::max(tileWidth, TextWidth(std::string(longest, 'M'), kScale) + 4);
    const int lines = std::max<int>(labelLines, 1);
    const int labelHeight = lines * kLineHeight + 2;
    // At least one, so that with no tiles columns is not zero in the division below; the sheet is
    // then one blank cell.
    const int shown = std::max(1, static_cast<int>(tiles.size()));
    const int columns = shown >= 12 ? 4 : std::min(shown, 3);
    // Rounds up: five tiles in three columns need (5 + 2) / 3 = 2 rows.
    const int rows = (shown + columns - 1) / columns;
    width = kGap + columns * (columnWidth + kGap);
    height = kGap + rows * (tileHeight + labelHeight + kGap);
    pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u, 0);
    Fill(pixels, kSheetColour);
    // Tiles in slot order, packed: a render that ended early leaves no holes.
    std::sort(tiles.begin(), tiles.end(), [](const Tile& a, const Tile& b) { return a.slot < b.slot; });
    for (std::size_t n = 0; n < tiles.size(); ++n) {
        const Tile& tile = tiles[n];
        const int column = static_cast<int>(n) % columns;
        const int row = static_cast<int>(n) / columns;
        const int cellLeft = kGap + column * (columnWidth + kGap);
        const int left = cellLeft + (columnWidth - tileWidth) / 2;
        const int top = kGap + row * (tileHeight + labelHeight + kGap);
        for (int y = 0; y < tileHeight; ++y) {
            // Tiles are opaque and top-down like the sheet, so rows are copied without blending.
            // They fit because columnWidth is never below tileWidth.
            std::copy_n(tile.pixels.begin() + static_cast<std::ptrdiff_t>(y) * tileWidth * 4, tileWidth * 4,
                        pixels.begin() + (static_cast<std::ptrdiff_t>(top + y) * width + left) * 4);
        }
        // Labels beyond the reserved lines are not drawn, as they would run into the row below.
        for (std::size_t line = 0; line < tile.labels.size() && line < static_cast<std::size_t>(lines); ++line) {
            DrawText(pixels, width, height, cellLeft + 2, top + tileHeight + 4 + static_cast<int>(line) * kLineHeight,
                     tile.labels[line], kScale, kTextColour);
        }
    }
}

}  // namespace vadaz
