// The contact sheet of `vadaz render --sheet`: which frames it picks, its
// font, and labels kept whole on small frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "player/media/ContactSheet.h"

namespace vadaz {
namespace {

TEST(ContactSheet, PicksEvenlySpacedFramesWithTheEnds) {
    EXPECT_EQ(ContactSheet::PickFrames(1), std::vector<int>({0}));
    EXPECT_EQ(ContactSheet::PickFrames(4), std::vector<int>({0, 1, 2, 3}));
    EXPECT_EQ(ContactSheet::PickFrames(9), std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(ContactSheet::PickFrames(10), std::vector<int>({0, 1, 2, 3, 5, 6, 7, 8, 9}));
    const std::vector<int> ninety = ContactSheet::PickFrames(90);
    ASSERT_EQ(ninety.size(), 12u);
    EXPECT_EQ(ninety.front(), 0);
    EXPECT_EQ(ninety.back(), 89);
}

TEST(ContactSheet, FontCoversLabelsAndDrawsInsideThePicture) {
    // Every character a label uses has its own glyph; '?' stands for the rest.
    const std::string used = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.=:%-_#/(),+ ";
    for (char c : used) {
        EXPECT_NE(GlyphRows(c), GlyphRows('?')) << c;
    }
    EXPECT_EQ(GlyphRows('a'), GlyphRows('A'));
    EXPECT_EQ(GlyphRows('~'), GlyphRows('?'));
    // "1" drawn at scale 1 lights exactly its glyph's pixels; clipping keeps
    // text at the border from writing outside.
    std::vector<std::uint8_t> rgba(8 * 8 * 4, 0);
    DrawText(rgba, 8, 8, 0, 0, "1", 1, 0xFFFFFF);
    int lit = 0;
    for (std::size_t i = 3; i < rgba.size(); i += 4) lit += rgba[i] == 255;
    EXPECT_EQ(lit, 10);  // the 5x7 "1": 1+2+1+1+1+1+3
    DrawText(rgba, 8, 8, 6, 6, "88", 2, 0xFFFFFF);
    EXPECT_EQ(rgba.size(), 8u * 8u * 4u);
    EXPECT_EQ(TextWidth("ABC", 2), 34);
}

TEST(ContactSheet, SmallFramesKeepWholeLabels) {
    // Frames narrower than their labels: every lit font pixel of every label
    // must reach the sheet (the text colour appears nowhere else).
    const std::vector<std::string> labels = {"F=12 T=0.400", "MATERIAL=SPARKS", "RENDER SCALE=FULL"};
    int expected = 0;
    for (const std::string& label : labels) {
        for (char c : label) {
            for (int row = 0; row < 7; ++row) {
                for (int bit = 0; bit < 5; ++bit) expected += (GlyphRows(c)[row] >> bit) & 1;
            }
        }
    }
    expected *= 4;  // font pixels are 2x2
    const std::vector<std::uint8_t> transparent(32 * 16 * 4, 0);
    ContactSheet sheet;
    sheet.Begin(32, 16, 2, static_cast<int>(labels.size()));
    sheet.AddTile(0, transparent.data(), labels);
    sheet.AddTile(1, transparent.data(), labels);
    sheet.Finish();
    ASSERT_EQ(sheet.Pixels().size(), static_cast<std::size_t>(sheet.Width()) * sheet.Height() * 4u);
    int lit = 0;
    for (std::size_t i = 0; i < sheet.Pixels().size(); i += 4) {
        lit += sheet.Pixels()[i] == 0xF0 && sheet.Pixels()[i + 1] == 0xF0 && sheet.Pixels()[i + 2] == 0xF0;
    }
    EXPECT_EQ(lit, 2 * expected);
}

}  // namespace
}  // namespace vadaz
