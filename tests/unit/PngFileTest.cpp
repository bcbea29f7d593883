// PNG files: what is written reads back byte for byte, the right way up, and
// what is not a PNG is one line naming the file.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player/media/PngFile.h"
#include "tests/common/TempPath.h"

namespace vadaz {
namespace {

class PngFileTest : public ::testing::Test {
protected:
    void TearDown() override { std::filesystem::remove(path); }
    const std::string path = TestTempPath(".png");
};

TEST_F(PngFileTest, RoundTripKeepsEveryByteAndTheRowOrder) {
    // 3x2, bottom row first as GL reads back; alpha 0 with colour kept as is.
    const std::vector<std::uint8_t> bottomUp = {
        1,   2, 3, 4,   5, 6,   7, 0,   9, 10, 11,  255,  // bottom row
        200, 0, 0, 255, 0, 200, 0, 128, 0, 0,  200, 1,    // top row
    };
    std::string error;
    ASSERT_TRUE(WritePng(path, 3, 2, bottomUp.data(), true, error)) << error;

    PngImage image;
    ASSERT_TRUE(ReadPng(path, image, true, error)) << error;
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.rgba, bottomUp);

    ASSERT_TRUE(ReadPng(path, image, false, error)) << error;
    const std::vector<std::uint8_t> topDown(bottomUp.begin() + 12, bottomUp.end());
    EXPECT_EQ(std::vector<std::uint8_t>(image.rgba.begin(), image.rgba.begin() + 12), topDown);
}

TEST_F(PngFileTest, FailuresAreOneLineNamingTheFile) {
    std::ofstream(path, std::ios::binary) << "not a picture";
    PngImage image;
    std::string error;
    EXPECT_FALSE(ReadPng(path, image, false, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_FALSE(ReadPng(path + ".missing", image, false, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;

    const std::uint8_t pixel[4] = {0, 0, 0, 0};
    EXPECT_FALSE(WritePng("/nonexistent-folder/x.png", 1, 1, pixel, false, error));
    EXPECT_NE(error.find("/nonexistent-folder/x.png"), std::string::npos) << error;
    EXPECT_FALSE(WritePng(path, 0, 1, pixel, false, error));
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

}  // namespace
}  // namespace vadaz
