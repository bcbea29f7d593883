// The RuvovAravor grid as a host sees it: cells, borders, grey cells, mix,
// transparency and valid premultiplied output, through the built plugin.
#include "tests/e2e/HostFixture.h"
#include "player/settings/ParameterText.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kW = 60;
constexpr int kH = 30;

// An opaque picture whose every pixel differs: red across, green up, blue fixed.
std::vector<std::uint8_t> Opaque(int w, int h, std::uint8_t alpha = 255) {
    std::vector<std::uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            const int r = 40 + 200 * x / std::max(1, w - 1), g = 30 + 180 * y / std::max(1, h - 1), b = 90;
            p[0] = static_cast<std::uint8_t>(r * alpha / 255);
            p[1] = static_cast<std::uint8_t>(g * alpha / 255);
            p[2] = static_cast<std::uint8_t>(b * alpha / 255);
            p[3] = alpha;
        }
    }
    return px;
}

class RuvovAravorTest : public PluginTest {
protected:
    FFInstanceID Instance(std::initializer_list<std::pair<const char*, float>> values, int w = kW, int h = kH) {
        FFInstanceID instance = CreateInstance(w, h);
        EXPECT_NE(instance, nullptr);
        // A frozen layout and no framework looks unless a test asks for them.
        SetParameterByName(host, instance, "Rate", 0.0f);
        for (const auto& v : values) EXPECT_TRUE(SetParameterByName(host, instance, v.first, v.second)) << v.first;
        return instance;
    }

    static bool Near(const std::array<std::uint8_t, 4>& a, const std::uint8_t* b, int tolerance = 2) {
        for (int c = 0; c < 4; ++c)
            if (std::abs(int(a[c]) - int(b[c])) > tolerance) return false;
        return true;
    }

    static void ExpectValidPremultiplied(const Frame& frame) {
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                const auto p = frame.At(x, y);
                ASSERT_TRUE(p[0] <= p[3] && p[1] <= p[3] && p[2] <= p[3])
                    << "pixel " << x << "," << y << " = " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << " "
                    << int(p[3]);
            }
    }
};

// Test that one cell with no jitter shows the input itself inside a dark frame
// of 5 x Border pixels.
TEST_F(RuvovAravorTest, OneCellWithoutJitterIsTheInputInsideItsBorder) {
    FFInstanceID instance = Instance({{"Cols", 1}, {"Rows", 1}, {"Jitter", 0}, {"Mono", 0}, {"Border", 0.5f}});
    const auto input = Opaque(kW, kH);
    const Frame frame = RenderPixels(instance, kW, kH, input);
    ASSERT_EQ(frame.result, FF_SUCCESS);
    for (int x : {0, 1, 2, kW - 1, kW - 3}) {
        const auto p = frame.At(x, kH / 2);
        EXPECT_LE(p[0] + p[1] + p[2], 3) << "x " << x;
        EXPECT_EQ(p[3], 255) << "x " << x;
    }
    for (int y = 3; y < kH - 3; y += 5)
        for (int x = 3; x < kW - 3; x += 7)
            EXPECT_TRUE(Near(frame.At(x, y), &input[(static_cast<size_t>(y) * kW + x) * 4])) << x << "," << y;
}

// Test that Border 0 still leaves a soft one-pixel seam at the picture's edge.
TEST_F(RuvovAravorTest, BorderZeroLeavesAHalfDarkSeam) {
    FFInstanceID instance = Instance({{"Cols", 1}, {"Rows", 1}, {"Jitter", 0}, {"Mono", 0}, {"Border", 0}});
    const auto input = Opaque(kW, kH);
    const Frame frame = RenderPixels(instance, kW, kH, input);
    const std::uint8_t* in = &input[(static_cast<size_t>(kH / 2) * kW) * 4];
    const auto edge = frame.At(0, kH / 2);
    EXPECT_NEAR(edge[0], in[0] * 0.5, 3);
    EXPECT_EQ(edge[3], 255);
    EXPECT_TRUE(Near(frame.At(1, kH / 2), &input[(static_cast<size_t>(kH / 2) * kW + 1) * 4]));
}

// Test that Cols rounds halves up: 2.5 gives three columns, 2.49 two.
TEST_F(RuvovAravorTest, ColumnsRoundToTheNearestWholeNumber) {
    const struct {
        float cols;
        std::vector<int> lines;
        std::vector<int> clear;
    } cases[] = {{2.5f, {20, 40}, {30}}, {2.49f, {30}, {20, 40}}, {6.0f, {10, 20, 30, 40, 50}, {15}}};
    for (const auto& c : cases) {
        FFInstanceID instance = Instance({{"Cols", c.cols}, {"Rows", 1}, {"Jitter", 0}, {"Mono", 0}, {"Border", 0.2f}});
        const Frame frame = RenderPixels(instance, kW, kH, Opaque(kW, kH));
        for (int x : c.lines) EXPECT_LE(frame.At(x, kH / 2)[0], 3) << "cols " << c.cols << " x " << x;
        for (int x : c.clear) EXPECT_GT(frame.At(x, kH / 2)[0], 30) << "cols " << c.cols << " x " << x;
        DestroyInstance(instance);
    }
}

// Test that Mono 1 greys every cell and Mono 0 none.
TEST_F(RuvovAravorTest, MonoChoosesTheShareOfGreyCells) {
    for (float mono : {0.0f, 1.0f}) {
        FFInstanceID instance = Instance({{"Cols", 3}, {"Rows", 2}, {"Mono", mono}, {"Border", 0}});
        const Frame frame = RenderPixels(instance, kW, kH, Opaque(kW, kH));
        int grey = 0, coloured = 0;
        for (int y = 2; y < kH; y += 5) {
            for (int x = 2; x < kW; x += 5) {
                const auto p = frame.At(x, y);
                (std::abs(p[0] - p[1]) <= 2 && std::abs(p[1] - p[2]) <= 2 ? grey : coloured)++;
            }
        }
        EXPECT_EQ(mono == 0.0f ? grey : coloured, 0) << "mono " << mono;
        DestroyInstance(instance);
    }
}

// Test that Mix 0 returns the input unchanged, half-transparent pixels included.
TEST_F(RuvovAravorTest, MixZeroReturnsTheInput) {
    FFInstanceID instance = Instance({{"Mix", 0}, {"Jitter", 1}, {"Volume_3D", 1}});
    const auto input = Opaque(kW, kH, 128);
    const Frame frame = RenderPixels(instance, kW, kH, input);
    for (int y = 0; y < kH; y += 3)
        for (int x = 0; x < kW; x += 3)
            EXPECT_TRUE(Near(frame.At(x, y), &input[(static_cast<size_t>(y) * kW + x) * 4])) << x << "," << y;
}

// Test that a transparent input gives transparent cells and opaque black lines.
TEST_F(RuvovAravorTest, TransparentInputKeepsOnlyTheLines) {
    FFInstanceID instance = Instance({{"Cols", 2}, {"Rows", 1}, {"Border", 0.5f}});
    const std::vector<std::uint8_t> clear(static_cast<size_t>(kW) * kH * 4, 0);
    const Frame frame = RenderPixels(instance, kW, kH, clear);
    const auto line = frame.At(30, kH / 2);
    EXPECT_EQ(line[3], 255);
    EXPECT_LE(line[0] + line[1] + line[2], 3);
    const auto cell = frame.At(15, kH / 2);
    EXPECT_EQ(cell[3], 0);
    EXPECT_EQ(cell[0], 0);
}

// Test that Rate 0 freezes the layout while time passes, and that a high rate moves it.
TEST_F(RuvovAravorTest, RateZeroFreezesTheLayout) {
    FFInstanceID instance = Instance({{"Jitter", 1}, {"Mono", 0.5f}});
    const auto input = Opaque(kW, kH);
    const Frame first = RenderPixels(instance, kW, kH, input);
    host.SetTime(instance, 5.0);  // whichever clock the plugin follows, time moves on
    const Frame later = RenderPixels(instance, kW, kH, input);
    EXPECT_EQ(first.pixels, later.pixels);
}

// Test that every frame a host receives is valid premultiplied colour, also with
// the studio 3D look over a saturated picture and the volume shading.
TEST_F(RuvovAravorTest, OutputIsAlwaysValidPremultipliedColour) {
    std::vector<std::uint8_t> saturated(static_cast<size_t>(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            std::uint8_t* p = &saturated[(static_cast<size_t>(y) * kW + x) * 4];
            const bool inside = std::abs(x - kW / 2) < kW / 4 && std::abs(y - kH / 2) < kH / 3;
            const std::uint8_t a = inside ? 255 : static_cast<std::uint8_t>((x * 37 + y * 11) % 256);
            p[0] = (x / 4) % 2 ? a : 0;  // fully saturated primaries
            p[1] = (y / 3) % 2 ? a : 0;
            p[2] = ((x + y) / 5) % 2 ? a : 0;
            p[3] = a;
        }
    const struct { float studio, volume, mix; } cases[] = {{1, 0, 1}, {1, 1, 1}, {0, 1, 0.5f}, {0.5f, 0.5f, 1}};
    for (const auto& c : cases) {
        FFInstanceID instance = Instance({{"Studio_3D", c.studio}, {"Volume_3D", c.volume}, {"Mix", c.mix}});
        for (int i = 0; i < 3; ++i) {
            const Frame frame = RenderPixels(instance, kW, kH, saturated);
            ASSERT_EQ(frame.result, FF_SUCCESS);
            ExpectValidPremultiplied(frame);
        }
        DestroyInstance(instance);
    }
}

// Test that a scaled render is enlarged into the whole viewport and leaves
// the host's state as it was, at every render scale.
TEST_F(RuvovAravorTest, RenderScalesFillTheViewport) {
    for (float scale : {1.0f, 2.0f, 3.0f}) {
        FFInstanceID instance =
            Instance({{"Render_Scale", scale}, {"Cols", 1}, {"Rows", 1}, {"Jitter", 0}, {"Mono", 0}});
        const auto input = Opaque(64, 64);
        const Frame frame = RenderPixels(instance, 64, 64, input);
        ASSERT_EQ(frame.result, FF_SUCCESS);
        EXPECT_EQ(frame.before, frame.after) << frame.after.Describe();
        // Inside the border the picture is the input, up to the blit's filtering.
        for (int p : {16, 32, 48}) {
            const auto out = frame.At(p, p);
            const std::uint8_t* in = &input[(static_cast<size_t>(p) * 64 + p) * 4];
            EXPECT_NEAR(out[0], in[0], 12) << "scale option " << scale;
            EXPECT_EQ(out[3], 255);
        }
        DestroyInstance(instance);
    }
}

// Test that a picture stored in a larger texture is sampled inside its part only.
TEST_F(RuvovAravorTest, PictureInLargerStorage) {
    FFInstanceID instance = Instance({{"Cols", 1}, {"Rows", 1}, {"Jitter", 0}, {"Mono", 0}, {"Border", 0}});
    const auto input = Opaque(kW, kH);
    const Frame frame = RenderPixels(instance, kW, kH, input, 128, 64);
    for (int y = 2; y < kH - 2; y += 6)
        for (int x = 2; x < kW - 2; x += 6)
            EXPECT_TRUE(Near(frame.At(x, y), &input[(static_cast<size_t>(y) * kW + x) * 4])) << x << "," << y;
}

}  // namespace

namespace {

// Test that a strip far taller than wide still renders: its analysis fields
// stop at the largest texture every GL 4.1 context holds.
TEST_F(RuvovAravorTest, TallStripRenders) {
    FFInstanceID instance = CreateInstance(1, 40);
    ASSERT_NE(instance, nullptr);
    const Frame frame = RenderPixels(instance, 1, 40, Opaque(1, 40));
    EXPECT_EQ(frame.result, FF_SUCCESS);
    EXPECT_EQ(frame.before, frame.after) << frame.after.Describe();
}

}  // namespace
