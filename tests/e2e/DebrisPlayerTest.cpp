// The debris system through the built plugin: a moving figure with each of the
// ten materials tears off pieces that fly and die, and the output stays valid
// premultiplied colour; with default parameters nothing of it is drawn.
#include "tests/e2e/HostFixture.h"
#include "player/settings/ParameterText.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Wide and low keeps the 480-wide analysis fields small (480 x 60).
constexpr int kWidth = 160;
constexpr int kHeight = 20;
constexpr double kFrameStep = 1.0 / 15.0;  // the largest frame step the pipeline uses
constexpr int kMovingFrames = 14;
constexpr int kStillFrames = 70;

const char* const kMaterialLabels[] = {"Fragment", "Solid", "Leaf Paper", "Water",     "Viscous",
                                       "Gas Fire", "Light", "Sparks",     "Sand Dust", "Digital"};

class DebrisPlayerTest : public PluginTest {
protected:
    // An instance that tears pieces off the figure: the mask follows the person
    // (the effect's default scope is the full frame, which has no edges) and the
    // effect's cell layout stands still, so two instances fed the same frames
    // draw the same effect output.
    FFInstanceID CreateFigureInstance() {
        FFInstanceID instance = CreateInstance(kWidth, kHeight);
        if (!instance) return nullptr;
        std::string error;
        EXPECT_TRUE(SetParameterFromText(host, instance, "Scope", "Person", &error)) << error;
        EXPECT_TRUE(SetParameterByName(host, instance, "Rate", 0.0f));
        return instance;
    }
};

// Pixels where a differs from b by more than a rounding step.
std::vector<bool> Covered(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::vector<bool> covered(a.size() / 4, false);
    for (size_t p = 0; p + 3 < a.size() && p + 3 < b.size(); p += 4)
        for (int c = 0; c < 4; ++c)
            if (std::abs(int(a[p + c]) - int(b[p + c])) > 1) covered[p / 4] = true;
    return covered;
}

int CountNotPremultiplied(const std::vector<std::uint8_t>& pixels) {
    int n = 0;
    for (size_t p = 0; p + 3 < pixels.size(); p += 4)
        if (pixels[p] > pixels[p + 3] || pixels[p + 1] > pixels[p + 3] || pixels[p + 2] > pixels[p + 3]) ++n;
    return n;
}

// Test that every material tears pieces off the moving figure, that they move
// (the picture of the pieces changes from frame to frame), and that they are
// all gone a while after the figure stops; the output is premultiplied
// throughout. An instance without debris, fed the same frames, gives the
// effect alone.
TEST_F(DebrisPlayerTest, EveryMaterialTearsPiecesOffAMovingFigureThatMoveAndDie) {
    // Frame i shows picture pictures[i] at time i x kFrameStep: the figure
    // swings, then stands still long enough for the longest life (3 s x 1.4).
    std::vector<int> pictures;
    for (int i = 0; i < kMovingFrames; ++i) pictures.push_back(2 * i);
    for (int i = 0; i < kStillFrames; ++i) pictures.push_back(2 * (kMovingFrames - 1));

    std::vector<std::vector<std::uint8_t>> plainFrames;
    {
        FFInstanceID plain = CreateFigureInstance();
        ASSERT_NE(plain, nullptr);
        for (size_t i = 0; i < pictures.size(); ++i) {
            host.SetTime(plain, static_cast<double>(i) * kFrameStep);
            plainFrames.push_back(RenderFrame(plain, kWidth, kHeight, pictures[i]).pixels);
        }
        EXPECT_TRUE(DestroyInstance(plain));
    }

    for (const char* label : kMaterialLabels) {
        SCOPED_TRACE(label);
        FFInstanceID instance = CreateFigureInstance();
        ASSERT_NE(instance, nullptr);
        std::string error;
        ASSERT_TRUE(SetParameterFromText(host, instance, "Material", label, &error)) << error;
        ASSERT_TRUE(SetParameterByName(host, instance, "Debris", 1.0f));

        int framesWithPieces = 0;
        int framesWherePiecesMoved = 0;
        int badPixels = 0;
        int remaining = -1;
        std::vector<bool> previous;
        for (size_t i = 0; i < pictures.size(); ++i) {
            host.SetTime(instance, static_cast<double>(i) * kFrameStep);
            const Frame frame = RenderFrame(instance, kWidth, kHeight, pictures[i]);
            EXPECT_EQ(frame.result, FF_SUCCESS);
            EXPECT_EQ(frame.before, frame.after) << "host state moved: " << frame.after.Describe();
            badPixels += CountNotPremultiplied(frame.pixels);
            // Where the pieces are drawn, and whether that changes from one frame to the next.
            const std::vector<bool> covered = Covered(frame.pixels, plainFrames[i]);
            remaining = static_cast<int>(std::count(covered.begin(), covered.end(), true));
            if (remaining > 0) ++framesWithPieces;
            if (remaining > 0 && !previous.empty() && covered != previous) ++framesWherePiecesMoved;
            previous = remaining > 0 ? covered : std::vector<bool>{};
        }
        EXPECT_GT(framesWithPieces, 2);
        EXPECT_GT(framesWherePiecesMoved, 2);
        EXPECT_EQ(remaining, 0) << "pieces still drawn after the figure stood still";
        EXPECT_EQ(badPixels, 0);
        EXPECT_TRUE(DestroyInstance(instance));
        ExpectNoGLErrors(label);
    }
}

// Test that with default parameters (Material "None", although Debris is
// 0.35) nothing of the debris system is drawn: the output equals that of an
// instance whose debris amount is 0.
TEST_F(DebrisPlayerTest, DefaultParametersDrawNoDebris) {
    FFInstanceID defaults = CreateFigureInstance();
    FFInstanceID off = CreateFigureInstance();
    ASSERT_NE(defaults, nullptr);
    ASSERT_NE(off, nullptr);
    ASSERT_TRUE(SetParameterByName(host, off, "Debris", 0.0f));
    for (int i = 0; i < kMovingFrames; ++i) {
        host.SetTime(defaults, i * kFrameStep);
        host.SetTime(off, i * kFrameStep);
        const Frame a = RenderFrame(defaults, kWidth, kHeight, 2 * i);
        const Frame b = RenderFrame(off, kWidth, kHeight, 2 * i);
        EXPECT_EQ(a.pixels, b.pixels) << "frame " << i;
    }
}

}  // namespace
