// The input stabiliser and the motion reveal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/gl/AuxShaderFixture.h"

namespace {

using namespace auxtest;

// ---- Input stabiliser -----------------------------------------------------------------------

TEST_F(AuxShaderTest, StabiliserSmoothsAlphaAndKeepsTheColour) {
    // One case: cur and prev are the two frames the shader reads, amin is the lowest blend weight
    // toward cur, and warm at 0 switches the smoothing off. The name shows up in the failure
    // message.
    struct Row {
        const char* name;
        Rgba cur, prev;
        float amin, warm;
        Rgba expected;
    };
    // Alpha 0.02 against 0.3: k = smoothstep(0.1, 0.45, 0.28).
    const float blended = 0.3f + (0.02f - 0.3f) * Smooth(0.1f, 0.45f, 0.28f);
    // The expected colours are premultiplied: a source colour is divided by its own alpha, then
    // multiplied by the blended alpha. In the floor case the alpha change of 0.1 gives a
    // smoothstep of 0, so amin 0.2 takes over: 0.5 + 0.1 * 0.2 = 0.52. The colour of cur is (1,
    // 0.5, 0), which gives (0.52, 0.26, 0). In the nearly transparent case prev supplies (0.4,
    // 0.2, 0.1), which is (0.12, 0.06, 0.03) / 0.3.
    const Row rows[] = {
        {"an alpha change of 0.45 is taken at once",
         {0.5f, 0.25f, 0, 0.5f},
         {0.05f, 0.05f, 0.05f, 0.05f},
         0,
         1,
         {0.5f, 0.25f, 0, 0.5f}},
        {"a small alpha change is held at the floor",
         {0.6f, 0.3f, 0, 0.6f},
         {0.5f, 0.5f, 0.5f, 0.5f},
         0.2f,
         1,
         {0.52f, 0.26f, 0, 0.52f}},
        {"a nearly transparent pixel keeps the previous colour at the blended alpha",
         {0.02f, 0, 0, 0.02f},
         {0.12f, 0.06f, 0.03f, 0.3f},
         0,
         1,
         {0.4f * blended, 0.2f * blended, 0.1f * blended, blended}},
        {"with no colour on either side it is black", {0, 0, 0, 0}, {0.0004f, 0, 0, 0.0005f}, 0, 1, {0, 0, 0, 0.0005f}},
        {"warm-up passes the input through", {0.3f, 0.2f, 0.1f, 0.6f}, {0, 0, 0, 0}, 0, 0, {0.3f, 0.2f, 0.1f, 0.6f}},
        {"floor 1 passes the input through",
         {0.3f, 0.2f, 0.1f, 0.6f},
         {0.2f, 0.2f, 0.2f, 0.5f},
         1,
         1,
         {0.3f, 0.2f, 0.1f, 0.6f}},
    };
    ShaderProgram& stab = Program(kStabFS);
    ASSERT_TRUE(stab.IsReady());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both inputs are uniform, so the one pixel read below stands for the whole output.
        const std::vector<float> out =
            Draw(stab, 4, 2, {{"inputTexture", Uniform(4, 2, row.cur)}, {"prevTex", Uniform(4, 2, row.prev)}},
                 [&](ShaderProgram& p) {
                     p.SetVec2("maxUV", 1, 1);
                     p.SetFloat("amin", row.amin);
                     p.SetFloat("warm", row.warm);
                 });
        ExpectRgba(At(out, 4, 2, 1), row.expected, 1e-5f);
    }
}

// ---- Reveal ---------------------------------------------------------------------------

// Raw change of the reveal pass for a map of changed texels, with clamp-to-edge reads.
std::vector<float> RevealRaw(const std::vector<int>& changed, int n, float warm) {
    // Row-major, n * n entries; changed must have the same layout and size.
    std::vector<float> raw(changed.size());
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            int count = 0;
            // Clamping makes a border texel count more than once: at (0, 0) the texel itself is
            // read four times, its two side neighbours twice each and (1, 1) once.
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i)
                    count +=
                        changed[static_cast<size_t>(std::clamp(y + j, 0, n - 1) * n + std::clamp(x + i, 0, n - 1))];
            // Two or fewer changed reads give 0, three give 0.104, four give 0.648 (t = 0.6, 0.36
            // * 1.8), and five or more give 1.
            raw[static_cast<size_t>(y * n + x)] = Smooth(2.5f, 5.0f, static_cast<float>(count)) * warm;
        }
    return raw;
}

TEST_F(AuxShaderTest, RevealMarksChangedNeighbourhoods) {
    const int n = 5;
    const Rgba before = {0.2f, 0.2f, 0.2f, 1};
    std::vector<float> cur = Filled(n, n, before);
    std::vector<int> changed(static_cast<size_t>(n) * n, 0);
    // The 3x3 block leaves a one-texel unchanged border, so full, partial and zero counts all
    // occur in one picture.
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 3; ++x) {
            Put(cur, n, x, y, {0.7f, 0.7f, 0.7f, 1});
            changed[static_cast<size_t>(y * n + x)] = 1;
        }
    ShaderProgram& reveal = Program(kRevealFS);
    ASSERT_TRUE(reveal.IsReady());
    // With an empty history no trail is added, so red and green must both equal the raw change.
    const GLuint curTex = Texture(n, n, cur), prevTex = Uniform(n, n, before), histTex = Uniform(n, n, {0, 0, 0, 1});
    // Warm 0 must give no reveal even though the same block has changed.
    for (float warm : {1.0f, 0.0f}) {
        SCOPED_TRACE(warm);
        const std::vector<float> out =
            Draw(reveal, n, n, {{"curTex", curTex}, {"prevTex", prevTex}, {"histTex", histTex}}, [&](ShaderProgram& p) {
                p.SetVec2("texel", 1.0f / n, 1.0f / n);
                p.SetVec2("maxUV", 1, 1);
                p.SetFloat("thr", 0.074f);
                p.SetFloat("decay", 0.9f);
                p.SetFloat("warm", warm);
            });
        const std::vector<float> raw = RevealRaw(changed, n, warm);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // Packs the pixel into one number, x in the tens and y in the ones: 31 is x 3, y
                // 1.
                SCOPED_TRACE(x * 10 + y);
                const float r = raw[static_cast<size_t>(y * n + x)];
                ExpectRgba(At(out, n, x, y), {r, r, 0, 1}, 1e-5f);
            }
        // Fixed numbers that don't depend on RevealRaw, so a mistake in that helper can't hide one
        // in the shader.
        if (warm > 0.5f) {
            EXPECT_NEAR(At(out, n, 2, 2)[1], 1.0f, 1e-5f);    // the whole block changed
            EXPECT_NEAR(At(out, n, 1, 1)[1], 0.648f, 1e-4f);  // block corner: 4 of 9
            EXPECT_NEAR(At(out, n, 0, 0)[1], 0.0f, 1e-5f);    // one changed neighbour is noise
        }
    }
}

TEST_F(AuxShaderTest, RevealWeighsAlphaChangesAtFourFifths) {
    // Colour unchanged, alpha down by 0.2: a change of 0.16.
    struct Row {
        float thr, raw;
    };
    // The thresholds sit on both sides of 0.16, which pins the alpha weight between 0.75 and 0.85.
    // The frame is uniform, so either all nine reads count as changed or none do, and raw is
    // exactly 1 or 0.
    const Row rows[] = {{0.15f, 1.0f}, {0.17f, 0.0f}};
    ShaderProgram& reveal = Program(kRevealFS);
    ASSERT_TRUE(reveal.IsReady());
    const GLuint curTex = Uniform(4, 4, {0.3f, 0.3f, 0.3f, 0.6f}), prevTex = Uniform(4, 4, {0.3f, 0.3f, 0.3f, 0.8f});
    const GLuint histTex = Uniform(4, 4, {0, 0, 0, 1});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.thr);
        const std::vector<float> out =
            Draw(reveal, 4, 4, {{"curTex", curTex}, {"prevTex", prevTex}, {"histTex", histTex}}, [&](ShaderProgram& p) {
                p.SetVec2("texel", 0.25f, 0.25f);
                p.SetVec2("maxUV", 1, 1);
                p.SetFloat("thr", row.thr);
                p.SetFloat("decay", 0.9f);
                p.SetFloat("warm", 1);
            });
        ExpectRgba(At(out, 4, 1, 2), {row.raw, row.raw, 0, 1}, 1e-5f);
    }
}

TEST_F(AuxShaderTest, RevealTrailSpreadsTwoTexelsAndFades) {
    const int n = 5;
    std::vector<float> hist = Filled(n, n, {0, 0, 0, 1});
    // The trail lives in the red channel of the history; a single lit texel exposes the weights of
    // the spreading filter.
    Put(hist, n, 2, 2, {1, 0, 0, 1});
    ShaderProgram& reveal = Program(kRevealFS);
    ASSERT_TRUE(reveal.IsReady());
    // Used as both current and previous frame, so the raw change is 0 and all red in the output
    // comes from the history.
    const GLuint still = Uniform(n, n, {0.4f, 0.4f, 0.4f, 1});
    const std::vector<float> out = Draw(
        reveal, n, n, {{"curTex", still}, {"prevTex", still}, {"histTex", Texture(n, n, hist)}}, [](ShaderProgram& p) {
            p.SetVec2("texel", 0.2f, 0.2f);
            p.SetVec2("maxUV", 1, 1);
            p.SetFloat("thr", 0.074f);
            p.SetFloat("decay", 0.9f);
            p.SetFloat("warm", 1);
        });
    // Decay 0.9 times a centre weight of 0.5.
    EXPECT_NEAR(At(out, n, 2, 2)[0], 0.45f, 1e-5f);
    // Two texels away the weight is 0.125: 0.9 * 0.125 = 0.1125.
    EXPECT_NEAR(At(out, n, 0, 2)[0], 0.1125f, 1e-5f);
    EXPECT_NEAR(At(out, n, 2, 4)[0], 0.1125f, 1e-5f);
    // The direct neighbour stays dark because the filter steps two texels at a time and never
    // reads the lit one from here.
    EXPECT_NEAR(At(out, n, 3, 2)[0], 0.0f, 1e-5f);
    // Green holds only the raw change, so the trail must not leak into it.
    EXPECT_NEAR(At(out, n, 2, 2)[1], 0.0f, 1e-5f);
}

}  // namespace
