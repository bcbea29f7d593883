// Reading real footage: soft alpha edges through scaling, image sequences
// with gaps and plate numbers, files cut off short, phone rotation and
// anamorphic pixels. Inputs are made here with FFmpeg's libraries.
#if defined(VADAZ_HAVE_FFMPEG)

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player/media/PngFile.h"
#include "player/media/VideoReader.h"
#include "player/media/VideoWriter.h"
#include "tests/common/ClipMaker.h"

namespace vadaz {
namespace {

namespace fs = std::filesystem;

// Checks that pictures survive the trip into a media file and back out. Every test writes small
// PNGs or clips into the temporary directory the fixture makes for it, opens them with a
// VideoReader and asks FrameAt for a time and an output size. FrameAt fills a premultiplied,
// bottom-up RGBA buffer, and LastShown then tells which frame that was and whether it was held
// over. Tests that use VideoWriter call Finish before a reader opens the file, and usage warnings
// are read after the frames, since they report on what was shown.
class MediaFiles : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test goes on to write files
    // with an empty dir.
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vadaz-media-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    // Runs after a failed assertion too. Readers and writers are locals of the test bodies, so
    // they are gone before the directory is removed.
    void TearDown() override { fs::remove_all(dir); }

    // A solid opaque grey picture.
    void WriteGrey(const std::string& name, int level) {
        std::vector<std::uint8_t> rgba(16 * 16 * 4, 255);
        // Every fourth byte is alpha and keeps the 255 from the fill, so the picture reads back
        // the same premultiplied or straight.
        for (std::size_t i = 0; i < rgba.size(); ++i) {
            if (i % 4 != 3) rgba[i] = static_cast<std::uint8_t>(level);
        }
        std::string error;
        // A fatal assertion in a helper returns from the helper alone; the calling test carries on
        // and fails later, where the file is needed.
        ASSERT_TRUE(WritePngImage(dir + "/" + name, 16, 16, rgba.data(), error)) << error;
    }

    // Held without a trailing slash, so callers put "/" before the file name.
    std::string dir;
};

// Pixel (x, y counted from the top) of a bottom-up RGBA frame.
const std::uint8_t* At(const std::vector<std::uint8_t>& rgba, int width, int height, int x, int y) {
    // For a 32x16 frame, x 16 and y 2 from the top lie in stored row 13, at byte (13 * 32 + 16) *
    // 4 = 1728. The pointer goes stale once the vector is resized.
    return &rgba[(static_cast<std::size_t>(height - 1 - y) * width + x) * 4u];
}

// Scaling has to work on premultiplied colour. Averaging a white pixel of alpha 128 with a
// transparent black one in straight colour gives colour 127 at alpha 64, about 32 once
// premultiplied, where white needs 64: a dark rim.
TEST_F(MediaFiles, SoftEdgedDiscScaledDownKeepsItsEdgeWhite) {
    // White disc with an 8-pixel soft edge on transparent black.
    constexpr int kSize = 64;
    std::vector<std::uint8_t> rgba(kSize * kSize * 4, 0);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const double r = std::hypot(x + 0.5 - kSize / 2.0, y + 0.5 - kSize / 2.0);
            // Solid up to radius 18, gone at radius 26. At radius 22 the alpha is 0.5, stored as
            // 128.
            const double alpha = std::fmin(1.0, std::fmax(0.0, (26.0 - r) / 8.0));
            if (alpha <= 0.0) continue;
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * kSize + x) * 4u];
            // PNG holds straight colour, so edge pixels are full white whatever their alpha.
            p[0] = p[1] = p[2] = 255;
            p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255.0));
        }
    }
    std::string error;
    ASSERT_TRUE(WritePngImage(dir + "/disc.png", kSize, kSize, rgba.data(), error)) << error;
    VideoReader reader;
    ASSERT_TRUE(reader.Open(dir + "/disc.png", error)) << error;
    std::vector<std::uint8_t> half;
    ASSERT_TRUE(reader.FrameAt(0.0, kSize / 2, kSize / 2, half, error)) << error;
    int edgePixels = 0;
    for (std::size_t i = 0; i < half.size(); i += 4) {
        const int alpha = half[i + 3];
        // Nearly clear pixels are left out, because a tolerance of 3 would be a large share of
        // their value.
        if (alpha < 8) continue;
        edgePixels += alpha < 240 ? 1 : 0;
        // Premultiplied white: every channel equals alpha.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(half[i + c], alpha, 3) << "pixel " << i / 4 << " channel " << c;
    }
    // Keeps the loop from passing on a picture without soft pixels. At half size the edge lies
    // between radii 9 and 13, roughly 276 pixels, so 20 is a low bar.
    EXPECT_GT(edgePixels, 20);
}

TEST_F(MediaFiles, EveryFrameShowsAtItsOwnTimeWhateverTheContainersClock) {
    // WebM keeps milliseconds: 2/30 s is stored as 0.067 s, after 2/30.
    for (const char* name : {"clip.mov", "clip.mp4", "clip.webm"}) {
        SCOPED_TRACE(name);
        OutputTarget target;
        std::string error;
        ASSERT_TRUE(ClassifyOutput(dir + "/" + name, false, target, error)) << error;
        VideoWriter writer;
        ASSERT_TRUE(writer.Open(target, 32, 16, {30, 1}, 0, error)) << error;
        std::vector<std::uint8_t> rgba(32 * 16 * 4, 255);
        // The six pictures are identical, so the frame number the reader reports is what tells
        // them apart.
        for (int i = 0; i < 6; ++i) ASSERT_TRUE(writer.Write(rgba.data(), error)) << error;
        ASSERT_TRUE(writer.Finish(error)) << error;
        VideoReader reader;
        ASSERT_TRUE(reader.Open(dir + "/" + name, error)) << error;
        for (int i = 0; i < 6; ++i) {
            // A reader that simply took the last frame stamped at or before the asked time would
            // show frame 1 for i = 2 in the WebM, as 0.0667 comes before 0.067.
            ASSERT_TRUE(reader.FrameAt(i / 30.0, 32, 16, rgba, error)) << error;
            EXPECT_EQ(reader.LastShown().frame, i);
            EXPECT_FALSE(reader.LastShown().pastEnd);
        }
        // 6/30 s is the first moment after the last frame's span. The call still succeeds and
        // flags the held picture.
        ASSERT_TRUE(reader.FrameAt(6 / 30.0, 32, 16, rgba, error)) << error;
        EXPECT_TRUE(reader.LastShown().pastEnd);
    }
}

TEST_F(MediaFiles, SequenceStartsAtItsFirstNumberAndHoldsAcrossAGap) {
    // Plate numbering from 1001, 1004 missing; two names the pattern does
    // not print are no frames of it.
    for (int number : {1001, 1002, 1003, 1005}) {
        // The grey level encodes the number: 1001 gives 40, 1003 gives 120, 1005 gives 200. A
        // wrong file therefore shows up in the pixels as well as in the reported number.
        WriteGrey("plate." + std::to_string(number) + ".png", (number - 1000) * 40);
    }
    // %04d prints 1006 as "1006" and 7 as "0007", so neither of these names can come from the
    // pattern. Were 01006 counted, the frame count below would be 6.
    WriteGrey("plate.01006.png", 250);
    WriteGrey("plate.7.png", 250);
    VideoReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(dir + "/plate.%04d.png", error)) << error;
    EXPECT_TRUE(reader.IsSequence());
    // The count spans 1001 to 1005 with the hole included, while the input files are the four that
    // exist.
    EXPECT_EQ(reader.FrameCount(), 5);
    EXPECT_EQ(reader.InputFiles().size(), 4u);
    EXPECT_EQ(reader.Rate(), (FrameRate{25, 1}));
    // Image files carry no rate of their own, so the reader starts at 25 and the caller may
    // replace it. Five frames at 10 per second last 0.5 s.
    reader.SetSequenceRate({10, 1});
    EXPECT_DOUBLE_EQ(reader.Duration(), 0.5);

    struct Step {
        // The number in the file name, not a count from zero as for the clips in the other tests.
        std::int64_t shown;
        bool missing;
        bool pastEnd;
    };
    // Index 3 asks for 1004 and gets 1003 marked missing. Index 5 falls on 0.5 s, the end of the
    // sequence, and holds 1005 marked as past the end, not as missing.
    const Step steps[] = {{1001, false, false}, {1002, false, false}, {1003, false, false},
                          {1003, true, false},  {1005, false, false}, {1005, false, true}};
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(reader.FrameAt(i / 10.0, 16, 16, rgba, error)) << error;
        const VideoReader::Shown& shown = reader.LastShown();
        EXPECT_EQ(shown.frame, steps[i].shown) << "frame " << i;
        EXPECT_EQ(shown.missing, steps[i].missing) << "frame " << i;
        EXPECT_EQ(shown.pastEnd, steps[i].pastEnd) << "frame " << i;
        EXPECT_EQ(rgba[0], (steps[i].shown - 1000) * 40) << "frame " << i;
    }
    const std::vector<std::string> warnings = reader.UsageWarnings();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("no frame 1004"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("held"), std::string::npos) << warnings[1];
    EXPECT_NE(reader.UsageSummary().find("frames 1001..1005 of 1001..1005; 1 missing"), std::string::npos)
        << reader.UsageSummary();

    // The same reader is opened again on a pattern that matches no file. It has to fail and name
    // the pattern in its message.
    EXPECT_FALSE(reader.Open(dir + "/none.%04d.png", error));
    EXPECT_NE(error.find("none.%04d.png"), std::string::npos) << error;
}

TEST_F(MediaFiles, ClipCutShortEndsWhereItsFramesEnd) {
    testing::ClipRecipe recipe;
    recipe.frames = 30;
    // The cut below takes the tail of the file, so the index must stand ahead of the frames or it
    // would be lost with them.
    recipe.indexFirst = true;
    // Noise, so every frame takes about the same room in the file.
    recipe.draw = [](int n, std::vector<std::uint8_t>& rgba) {
        // Seeding from the frame number makes the frames differ from one another yet come out the
        // same on each run.
        std::uint32_t seed = 12345u + static_cast<std::uint32_t>(n);
        for (std::uint8_t& byte : rgba) {
            seed = seed * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of such a generator repeat after a few
            // steps.
            byte = static_cast<std::uint8_t>(seed >> 24);
        }
    };
    const std::string clip = dir + "/cut.mov";
    ASSERT_EQ(testing::WriteClip(clip, recipe), "");
    // Multiplies before dividing, since 2 / 5 alone is 0 in integers. Two fifths of the file
    // leaves roughly 12 of the 30 frames, which is why the bounds further down are loose.
    fs::resize_file(clip, fs::file_size(clip) * 2 / 5);

    VideoReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(clip, error)) << error;
    EXPECT_EQ(reader.FrameCount(), 30);  // what the index promises
    std::vector<std::uint8_t> rgba;
    int firstPastEnd = -1;
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(reader.FrameAt(i / 10.0, 32, 16, rgba, error)) << error;
        const bool pastEnd = reader.LastShown().pastEnd;
        // Latches the first frame past the end. If that were 12, frames 0 to 11 must show
        // themselves and 12 to 29 must hold frame 11.
        if (firstPastEnd < 0 && pastEnd) firstPastEnd = i;
        if (firstPastEnd >= 0) {
            EXPECT_TRUE(pastEnd) << "frame " << i;
            EXPECT_EQ(reader.LastShown().frame, firstPastEnd - 1) << "frame " << i;
        } else {
            EXPECT_EQ(reader.LastShown().frame, i);
        }
    }
    // Also fails when the end was never reached, as the value is then still -1.
    EXPECT_GT(firstPastEnd, 2);
    EXPECT_LT(firstPastEnd, 20);
    const std::vector<std::string> warnings = reader.UsageWarnings();
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings[0].find("ended early: " + std::to_string(firstPastEnd) + " of the 30"), std::string::npos)
        << warnings[0];
}

TEST_F(MediaFiles, DamagedFrameIsHeldOverAndSaid) {
    testing::ClipRecipe recipe;
    recipe.frames = 6;
    const std::string clip = dir + "/damaged.mov";
    ASSERT_EQ(testing::WriteClip(clip, recipe), "");
    // Break the signature of the fourth PNG frame.
    std::fstream file(clip, std::ios::in | std::ios::out | std::ios::binary);
    // The inner parentheses keep this from being parsed as a function declaration. The iterators
    // read the stream buffer directly and set no end-of-file state, so the seek and write below
    // still work.
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    // Each search starts one byte after the previous hit, so the fourth pass lands on frame 3
    // counted from zero.
    for (int n = 0; n < 4; ++n) at = bytes.find("\x89PNG", n == 0 ? 0 : at + 1);
    ASSERT_NE(at, std::string::npos);
    file.seekp(static_cast<std::streamoff>(at));
    // Four bytes replace four, so the offsets in the file's index stay true and just this one
    // packet is spoiled.
    file.write("XXXX", 4);
    file.close();

    VideoReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(clip, error)) << error;
    // Pictures step up by 16 a frame, so frame 3 undamaged would read 48.
    const int levels[] = {0, 16, 32, 32, 64, 80};  // frame 3 stands in by frame 2
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(reader.FrameAt(i / 10.0, 32, 16, rgba, error)) << error;
        EXPECT_EQ(rgba[0], levels[i]) << "frame " << i;
    }
    // Said as damage, not as a file that ended early.
    const std::vector<std::string> warnings = reader.UsageWarnings();
    // Exactly one, so the same hole is not reported a second time in other words.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("1 damaged packet skipped"), std::string::npos) << warnings[0];
}

// The writer takes frames as GL reads them (premultiplied, bottom-up); some
// reach the encoder converted and some as they are. Either way the file holds
// the picture upright, in straight colour or composited over the background.
TEST_F(MediaFiles, FramesReachTheFileUprightAndComposited) {
    struct Case {
        const char* name;
        std::uint8_t alpha;  // of the whole frame; colour is premultiplied
        // Matters for the MP4 cases, which read back opaque; translucent.mov keeps its alpha
        // instead.
        std::uint32_t background;
        std::uint8_t top[4];  // what reading the file back gives (premultiplied)
        std::uint8_t bottom[4];
        int slack;  // H.264 is lossy, Animation is not
    };
    // Over white, half-transparent red (128, 0, 0, 128) gains 255 - 128 = 127 in each channel and
    // becomes 255, 127, 127. Over black nothing is added, so 128 stays 128.
    const Case cases[] = {
        {"opaque.mp4", 255, 0x000000, {255, 0, 0, 255}, {0, 0, 255, 255}, 8},
        {"over-black.mp4", 128, 0x000000, {128, 0, 0, 255}, {0, 0, 128, 255}, 8},
        {"over-white.mp4", 128, 0xFFFFFF, {255, 127, 127, 255}, {127, 127, 255, 255}, 8},
        {"opaque.mov", 255, 0x000000, {255, 0, 0, 255}, {0, 0, 255, 255}, 0},
        {"translucent.mov", 128, 0x000000, {128, 0, 0, 128}, {0, 0, 128, 128}, 0},
    };
    constexpr int kWidth = 32;
    constexpr int kHeight = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Red over blue, as seen: red rows come last in a bottom-up frame.
        std::vector<std::uint8_t> frame(kWidth * kHeight * 4);
        for (int row = 0; row < kHeight; ++row) {
            const bool top = row >= kHeight / 2;
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t* p = &frame[(static_cast<std::size_t>(row) * kWidth + x) * 4u];
                // Pure red premultiplied by alpha has the alpha value itself in the red channel.
                p[0] = top ? c.alpha : 0;
                p[1] = 0;
                p[2] = top ? 0 : c.alpha;
                p[3] = c.alpha;
            }
        }
        OutputTarget target;
        std::string error;
        ASSERT_TRUE(ClassifyOutput(dir + "/" + c.name, false, target, error)) << error;
        VideoWriter writer;
        ASSERT_TRUE(writer.Open(target, kWidth, kHeight, {30, 1}, c.background, error)) << error;
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(writer.Write(frame.data(), error)) << error;
        ASSERT_TRUE(writer.Finish(error)) << error;
        VideoReader reader;
        ASSERT_TRUE(reader.Open(dir + "/" + c.name, error)) << error;
        std::vector<std::uint8_t> read;
        ASSERT_TRUE(reader.FrameAt(0.0, kWidth, kHeight, read, error)) << error;
        // Away from the seam, where 4:2:0 colour blends the halves.
        for (int channel = 0; channel < 4; ++channel) {
            // Rows 2 and 13 lie well inside the halves, which meet between rows 7 and 8. An
            // upside-down file would swap red and blue here.
            EXPECT_NEAR(At(read, kWidth, kHeight, 16, 2)[channel], c.top[channel], c.slack) << "top " << channel;
            EXPECT_NEAR(At(read, kWidth, kHeight, 16, 13)[channel], c.bottom[channel], c.slack) << "bottom " << channel;
        }
    }
}

TEST_F(MediaFiles, RotationAndPixelAspectAreShownAsPlayersShowThem) {
    // 32x16 blue with a red 8x8 corner at the top left.
    const auto draw = [](int, std::vector<std::uint8_t>& rgba) {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 32; ++x) {
                std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * 32 + x) * 4u];
                const bool corner = x < 8 && y < 8;
                p[0] = corner ? 255 : 0;
                p[1] = 0;
                p[2] = corner ? 0 : 255;
                p[3] = 255;
            }
        }
    };
    struct Case {
        int turn;
        // Width of a pixel against its height: 2:1 makes 32 stored columns 64 wide.
        AVRational aspect;
        int width;
        int height;
        bool cornerRight;  // where the red corner ends up
        bool cornerBottom;
    };
    // The stretch comes before the turn. With aspect 2:1 and a quarter turn, 32x16 becomes 64x16
    // and then 16x64; the other order would give 32x32. Turning clockwise by 90 takes the top left
    // corner to the top right.
    const Case cases[] = {
        {0, {1, 1}, 32, 16, false, false},  {90, {1, 1}, 16, 32, true, false}, {180, {1, 1}, 32, 16, true, true},
        {270, {1, 1}, 16, 32, false, true}, {0, {2, 1}, 64, 16, false, false}, {90, {2, 1}, 16, 64, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("turn " + std::to_string(c.turn) + ", aspect " + std::to_string(c.aspect.num));
        testing::ClipRecipe recipe;
        recipe.frames = 1;
        recipe.turnClockwise = c.turn;
        recipe.pixelAspect = c.aspect;
        recipe.draw = draw;
        const std::string clip = dir + "/turned.mov";
        ASSERT_EQ(testing::WriteClip(clip, recipe), "");
        VideoReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open(clip, error)) << error;
        EXPECT_EQ(reader.Rotation(), c.turn);
        // Fatal, because the sampling below relies on these dimensions.
        ASSERT_EQ(reader.Width(), c.width);
        ASSERT_EQ(reader.Height(), c.height);
        std::vector<std::uint8_t> rgba;
        ASSERT_TRUE(reader.FrameAt(0.0, c.width, c.height, rgba, error)) << error;
        // Samples one pixel in from the edges. For a turn of 90 the frame is 16x32, so red is
        // looked for at (14, 1) and blue at the opposite point (1, 30).
        const int x = c.cornerRight ? c.width - 2 : 1;
        const int y = c.cornerBottom ? c.height - 2 : 1;
        EXPECT_GT(At(rgba, c.width, c.height, x, y)[0], 200) << "red corner missing";
        EXPECT_GT(At(rgba, c.width, c.height, c.width - 1 - x, c.height - 1 - y)[2], 200) << "blue missing";
    }
}

}  // namespace
}  // namespace vadaz

#endif
