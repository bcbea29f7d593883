// Sizes, render scale, clocks and small rules of the frame pipeline.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/PipelineMath.h"

namespace {

// Checks the frame pipeline's arithmetic against tables of worked results. The functions get what
// they need as arguments, earlier clock values and ring positions included, so the cases stand
// alone. The sizes build on one another: a scale factor gives the scaled output size, and that
// size is in turn an input to the stabiliser and pre-pass sizes. Most cases sit at limits, where
// rounding, clamping or unusable input decides the result.
TEST(PipelineMathTest, FieldHeightFollowsTheStoredAspect) {
    // Rows are 480 * h / w, held within 16 to 16376; an empty size gives 480. 1920x1080 gives 270,
    // 4000x10 would give 1.2 and is raised to 16, and 4096x139700 gives 16371.09, just under the
    // upper limit.
    const struct {
        unsigned w, h;
        int rows;
    } cases[] = {{1920, 1080, 270},     {100, 1000, 4800},    {4000, 10, 16}, {0, 0, 480},
                 {640, 480, 360},       {1, 1, 480},          {1, 40, 16376}, {10, 1000000, 16376},
                 {4096, 139743, 16376}, {4096, 139700, 16371}};
    for (const auto& c : cases) EXPECT_EQ(FieldHeightFor(c.w, c.h), c.rows) << c.w << "x" << c.h;
}

TEST(PipelineMathTest, RenderScaleOptionsAndAuto) {
    // Option 0 picks the scale from the pixel count: 7680x4320 has four times 8294400 pixels, and
    // sqrt(1/4) = 0.5. Options 1 to 3 are fixed scales, and a fraction goes to the nearest, so 2.6
    // acts as 3.
    const struct {
        bool has;
        float option;
        int w, h;
        float scale;
    } cases[] = {
        {true, 0, 3840, 2160, 1.0f}, {true, 0, 7680, 4320, 0.5f},
        {true, 1, 7680, 4320, 1.0f}, {true, 2, 640, 360, 0.75f},
        {true, 3, 20, 20, 0.5f},     {false, 3, 7680, 4320, 0.5f},
        {true, 7, 1920, 1080, 1.0f}, {true, 2.6f, 64, 64, 0.5f},
        {true, -1, 64, 64, 1.0f},    {true, std::numeric_limits<float>::quiet_NaN(), 64, 64, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(RenderScaleFactor(c.has, c.option, c.w, c.h), c.scale, 1e-6) << c.option << " " << c.w;
    // Auto engages only where sqrt(8294400 / P) < 0.92.
    EXPECT_EQ(RenderScaleFactor(true, 0, 4000, 2250), 1.0f);
    // 4000x2250 has 9000000 pixels and a root of 0.96, so it stays at full scale. 4300x2400 has
    // 10320000 and a root near 0.896, so it is scaled.
    EXPECT_LT(RenderScaleFactor(true, 0, 4300, 2400), 0.92f);
}

TEST(PipelineMathTest, ScaledSizeHasAMinimumOf16) {
    EXPECT_EQ(ScaledSize(7680, 4320, 0.5f), (Size2{3840, 2160}));
    EXPECT_EQ(ScaledSize(20, 20, 0.5f), (Size2{16, 16}));
    EXPECT_EQ(ScaledSize(101, 51, 0.75f), (Size2{76, 38}));  // 75.75 -> 76, 38.25 -> 38
}

TEST(PipelineMathTest, StabiliserSizeFollowsStorageLimitedByTheScaledOutput) {
    const struct {
        // Picture size first, then the size of the storage around it. Below full scale the storage
        // shrinks as the picture does: 1920 to 960 is a half, so 2048 becomes 1024.
        std::uint32_t w, h, hw, hh;
        float scale;
        Size2 scaled, stab;
    } cases[] = {
        {2048, 2048, 2048, 2048, 1.0f, {1920, 1080}, {2048, 2048}},
        {2048, 2048, 2048, 2048, 0.5f, {960, 540}, {960, 540}},
        {0, 0, 0, 0, 1.0f, {16, 16}, {1, 1}},
        // padded storage: the picture's part keeps the scaled output's resolution
        {1920, 1080, 2048, 2048, 0.5f, {960, 540}, {1024, 1024}},
        {64, 36, 256, 128, 0.5f, {32, 18}, {128, 64}},
        {1920, 1080, 2048, 2048, 1.0f, {1920, 1080}, {2048, 2048}},
        // a picture size larger than its storage (a host's mistake) counts as the storage
        {4096, 4096, 256, 256, 0.5f, {64, 64}, {64, 64}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StabiliserSize(c.w, c.h, c.hw, c.hh, c.scale, c.scaled), c.stab)
            << c.w << "x" << c.h << " in " << c.hw << "x" << c.hh << " at " << c.scale;
}

TEST(PipelineMathTest, CappedSizeForHistoryAndState) {
    // Half of 3840x2160 just meets the limit. Half of 7680x4320 would be 3840x2160 and is held at
    // the same 1920x1080, while 10x10 would give 5 and is raised to 8.
    EXPECT_EQ(CappedSize(3840, 2160, 0.5f), (Size2{1920, 1080}));
    EXPECT_EQ(CappedSize(7680, 4320, 0.5f), (Size2{1920, 1080}));
    EXPECT_EQ(CappedSize(10, 10, 0.5f), (Size2{8, 8}));
    EXPECT_EQ(CappedSize(1920, 1080, 1.0f), (Size2{1920, 1080}));
}

TEST(PipelineMathTest, PreSizeKeepsAtLeast720LinesBeforeTheCap) {
    // Half of 1080 lines is 540, so 720 is used. Half of 3840x2160 is twice the 1036800 pixel cap;
    // shrinking by sqrt(1/2) and dropping fractions gives 1357x763. A 360-line picture is not
    // enlarged.
    const struct {
        int vw, vh;
        Size2 pre;
    } cases[] = {
        {1920, 1080, {1280, 720}}, {1280, 720, {1280, 720}}, {3840, 2160, {1357, 763}}, {640, 360, {640, 360}}};
    for (const auto& c : cases) {
        const Size2 scaled = ScaledSize(c.vw, c.vh, 1.0f);
        EXPECT_EQ(PreSize(c.vh, 1.0f, scaled, 0.5f, 1036800.0, 0, 0), c.pre) << c.vw << "x" << c.vh;
    }
    // A width and height other than zero in the last two arguments replace the computed size.
    EXPECT_EQ(PreSize(1080, 1.0f, Size2{1920, 1080}, 0.5f, 1036800.0, 300, 200), (Size2{300, 200}));
    EXPECT_EQ(PreSize(100, 1.0f, Size2{100, 100}, 0.5f, 10.0, 0, 0), (Size2{64, 64}));  // cap never below 4096
}

// A usable step is held within 1/240 and 1/15 s. When the clock gives no usable step, the result
// is 1/60.
TEST(PipelineMathTest, FrameDtFromTheHostClock) {
    EXPECT_FLOAT_EQ(FrameDtStep(10.0, -1.0), 1.0f / 60.0f);  // first frame
    EXPECT_FLOAT_EQ(FrameDtStep(10.0, 10.0), 1.0f / 60.0f);  // clock stands still
    EXPECT_FLOAT_EQ(FrameDtStep(9.0, 10.0), 1.0f / 60.0f);   // runs backwards
    EXPECT_FLOAT_EQ(FrameDtStep(10.02, 10.0), 0.02f);
    EXPECT_FLOAT_EQ(FrameDtStep(10.001, 10.0), 1.0f / 240.0f);
    EXPECT_FLOAT_EQ(FrameDtStep(12.0, 10.0), 1.0f / 15.0f);
    EXPECT_FLOAT_EQ(FrameDtStep(std::numeric_limits<double>::quiet_NaN(), 10.0), 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(FrameDtStep(10.0, std::numeric_limits<double>::quiet_NaN()), 1.0f / 60.0f);
}

TEST(PipelineMathTest, EchoSlotsNewestFirstRepeatingTheOldest) {
    // n = 2 after three captures: ring index 1, newest in slot 0.
    EXPECT_EQ(EchoSlot(0, 2, 1), 0);
    // The ring index is the slot written next, so the newest capture lies one before it, wrapping
    // round. Requests older than the ring holds stay on the oldest slot.
    EXPECT_EQ(EchoSlot(1, 2, 1), 1);
    EXPECT_EQ(EchoSlot(2, 2, 1), 1);
    EXPECT_EQ(EchoSlot(3, 2, 1), 1);
    EXPECT_EQ(EchoSlot(0, 4, 0), 3);
    EXPECT_EQ(EchoSlot(3, 4, 0), 0);
}

TEST(PipelineMathTest, BarCountAdvancesOnAWrap) {
    EXPECT_EQ(AdvanceBarCount(3.0f, 0.9f, 0.1f), 4.0f);
    // A fall from 0.9 to 0.5 is too small to count as a new bar; the fall to 0.1 above is not.
    EXPECT_EQ(AdvanceBarCount(3.0f, 0.9f, 0.5f), 3.0f);
    EXPECT_EQ(AdvanceBarCount(3.0f, 0.2f, 0.3f), 3.0f);
}

TEST(PipelineMathTest, StabiliserBase) {
    EXPECT_NEAR(1.0f - StabiliserBase(0.8f, 1.0f / 60.0f), 0.28f, 1e-6);
    EXPECT_EQ(StabiliserBase(0.0f, 1.0f / 60.0f), 0.0f);
    // Not-a-number slips through ordinary comparisons, so a plain clamp might let it pass. The
    // result here just has to be finite.
    EXPECT_TRUE(std::isfinite(StabiliserBase(std::numeric_limits<float>::quiet_NaN(), 0.1f)));
    EXPECT_LE(StabiliserBase(5.0f, 1.0f / 240.0f), 1.0f);  // out-of-range Edge_Smooth stays a blend
}

}  // namespace
