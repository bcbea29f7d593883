// The mask and blur passes, drawn from tiny float textures and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/gl/AuxShaderFixture.h"

namespace {

using namespace auxtest;

// ---- Mask ---------------------------------------------------------------------

TEST_F(AuxShaderTest, MaskModesGiveCoverageAndLumaTimesAlpha) {
    // The mask pass writes coverage to r and luma times alpha to a, so mask and lumaAlpha are the
    // expected r and a, while g and b are expected to be 0.
    struct Row {
        const char* name;
        float maskMode;
        Rgba texel;  // premultiplied, the same over the whole input
        float mask;
        float lumaAlpha;
    };
    // With the key at 0.12 the soft edge runs from 0.08 to 0.16. Inside it, 0.1 gives t = 0.25 and
    // 0.0625 x 2.5 = 0.156. The half-covered row divides first, 0.08 / 0.5 = 0.16, which reaches
    // the top of the edge and gives 1, yet its luma times alpha stays 0.08.
    const Row rows[] = {
        {"full frame ignores the picture", 2.0f, {0, 0, 0, 0}, 1.0f, 0.0f},
        {"mode is rounded to the nearest option", 1.6f, {0, 0, 0, 0}, 1.0f, 0.0f},
        {"alpha of an opaque input", 0.0f, {0.5f, 0.5f, 0.5f, 1}, 1.0f, 0.5f},
        {"alpha of a transparent input", 0.0f, {0, 0, 0, 0}, 0.0f, 0.0f},
        {"alpha of a half-covered input", 0.0f, {0.2f, 0.2f, 0.2f, 0.5f}, 0.5f, 0.2f},
        {"luma key below the soft edge", 1.0f, {0.08f, 0.08f, 0.08f, 1}, 0.0f, 0.08f},
        {"luma key above the soft edge", 1.0f, {0.16f, 0.16f, 0.16f, 1}, 1.0f, 0.16f},
        {"luma key inside the soft edge", 1.0f, {0.1f, 0.1f, 0.1f, 1}, Smooth(0.08f, 0.16f, 0.1f), 0.1f},
        {"luma key reads the unpremultiplied colour", 1.0f, {0.08f, 0.08f, 0.08f, 0.5f}, 1.0f, 0.08f},
        {"luma key of a transparent tap is 0 whatever its colour", 1.0f, {0.9f, 0.9f, 0.9f, 0}, 0.0f, 0.0f},
    };
    ShaderProgram& mask = Program(kMaskFS);
    ASSERT_TRUE(mask.IsReady());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const GLuint input = Uniform(4, 4, row.texel);
        const std::vector<float> field = Draw(mask, 4, 4, {{"inputTexture", input}}, [&](ShaderProgram& p) {
            p.SetVec2("maxUV", 1, 1);
            p.SetVec2("fieldTexel", 0.25f, 0.25f);
            p.SetFloat("maskMode", row.maskMode);
            p.SetFloat("lumaKey", 0.12f);
        });
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) ExpectRgba(At(field, 4, x, y), {row.mask, 0, 0, row.lumaAlpha}, 1e-4f);
    }
}

TEST_F(AuxShaderTest, MaskSamplesOnlyThePictureArea) {
    // The picture is the lower-left 8 x 8 of a 16 x 16 texture; the rest is
    // transparent padding that must not reach the field.
    std::vector<float> input = Filled(16, 16, {0, 0, 0, 0});
    // White with alpha 1 makes both checked channels 1, so a tap that mixed in even a little of
    // the transparent padding would pull them below 1.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) Put(input, 16, x, y, {1, 1, 1, 1});
    ShaderProgram& mask = Program(kMaskFS);
    ASSERT_TRUE(mask.IsReady());
    const std::vector<float> field = Draw(mask, 4, 4, {{"inputTexture", Texture(16, 16, input)}}, [](ShaderProgram& p) {
        // The picture ends at half the texture in both directions, so this limit is what tells the
        // pass where the padding starts.
        p.SetVec2("maxUV", 0.5f, 0.5f);
        p.SetVec2("fieldTexel", 0.25f, 0.25f);
        p.SetFloat("maskMode", 0);
        p.SetFloat("lumaKey", 0.12f);
    });
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) ExpectRgba(At(field, 4, x, y), {1, 0, 0, 1}, 1e-4f);
}

TEST_F(AuxShaderTest, FullFrameFieldIsOneAfterBothBlursAndTheStabiliser) {
    const int w = 8, h = 4;
    ShaderProgram& mask = Program(kMaskFS);
    ShaderProgram& blur = Program(kBlurFS);
    ShaderProgram& stab = Program(kFieldStabFS);
    ASSERT_TRUE(mask.IsReady() && blur.IsReady() && stab.IsReady());
    const std::vector<float> masked =
        Draw(mask, w, h, {{"inputTexture", Uniform(w, h, {0.3f, 0.3f, 0.3f, 0.3f})}}, [&](ShaderProgram& p) {
            p.SetVec2("maxUV", 1, 1);
            p.SetVec2("fieldTexel", 1.0f / w, 1.0f / h);
            p.SetFloat("maskMode", 2);
            p.SetFloat("lumaKey", 0.12f);
        });
    // The horizontal pass has to come first: it fills g and b from r, and the vertical pass then
    // only blurs g and b further. Each stage's read-back is uploaded again as the next stage's
    // input.
    const std::vector<float> across = Draw(blur, w, h, {{"src", Texture(w, h, masked)}}, [&](ShaderProgram& p) {
        p.SetVec2("dir", 1.0f / w, 0);
        p.SetFloat("passIndex", 0);
    });
    const std::vector<float> down = Draw(blur, w, h, {{"src", Texture(w, h, across)}}, [&](ShaderProgram& p) {
        p.SetVec2("dir", 0, 1.0f / h);
        p.SetFloat("passIndex", 1);
    });
    // The previous field is all zeros, so the change is 1 and the blend factor clamps from 0.28 +
    // 1 to 1. The output is therefore the current field, with nothing left of the zeros.
    const std::vector<float> stable = Draw(
        stab, w, h, {{"curTex", Texture(w, h, down)}, {"prevTex", Uniform(w, h, {0, 0, 0, 0})}}, [](ShaderProgram& p) {
            p.SetFloat("amin", 0.28f);
            p.SetFloat("warm", 1);
        });
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Only the three field channels are compared; alpha carries the picture's luma and has
            // no fixed value of 1 here.
            const Rgba texel = At(stable, w, x, y);
            EXPECT_NEAR(texel[0], 1.0f, 1e-4f);
            EXPECT_NEAR(texel[1], 1.0f, 1e-4f);
            EXPECT_NEAR(texel[2], 1.0f, 1e-4f);
        }
}

// ---- Blur ---------------------------------------------------------------------

TEST_F(AuxShaderTest, BlurOfAConstantFieldKeepsTheConstant) {
    struct Row {
        const char* name;
        float passIndex;
        float dirX, dirY;
        Rgba expected;
    };
    // Four different values make a channel that is swapped or read from the wrong place visible in
    // the result.
    const Rgba constant = {0.7f, 0.3f, 0.2f, 0.4f};
    const Row rows[] = {
        {"horizontal blurs r into g and b", 0, 1.0f / 8, 0, {0.7f, 0.7f, 0.7f, 0.4f}},
        {"vertical blurs g and b in place", 1, 0, 1.0f / 8, {0.7f, 0.3f, 0.2f, 0.4f}},
    };
    ShaderProgram& blur = Program(kBlurFS);
    ASSERT_TRUE(blur.IsReady());
    // One source serves both rows. Draw only unbinds its inputs, and the texture lives until
    // TearDown deletes it.
    const GLuint src = Uniform(8, 8, constant);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<float> out = Draw(blur, 8, 8, {{"src", src}}, [&](ShaderProgram& p) {
            p.SetVec2("dir", row.dirX, row.dirY);
            p.SetFloat("passIndex", row.passIndex);
        });
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) ExpectRgba(At(out, 8, x, y), row.expected, 1e-5f);
    }
}

TEST_F(AuxShaderTest, BlurOfOneBrightTexelMatchesTheReference) {
    const int n = 48;
    ShaderProgram& blur = Program(kBlurFS);
    ASSERT_TRUE(blur.IsReady());

    {
        SCOPED_TRACE("horizontal: r spreads into g (small) and b (large)");
        std::vector<float> r(n, 0.0f);
        r[20] = 1.0f;
        // The 0.9 in g and b is a decoy: the horizontal pass must replace both from r, so any
        // trace of it fails the comparison.
        std::vector<float> input = Filled(n, 1, {0, 0.9f, 0.9f, 0.5f});
        for (int x = 0; x < n; ++x) input[static_cast<size_t>(x) * 4] = r[static_cast<size_t>(x)];
        const std::vector<float> out = Draw(blur, n, 1, {{"src", Texture(n, 1, input)}}, [&](ShaderProgram& p) {
            p.SetVec2("dir", 1.0f / n, 0);
            p.SetFloat("passIndex", 0);
        });
        // The small blur reads every texel up to 4 away with a sigma of 2 texels.
        const std::vector<float> small = BlurLine(r, 4, 8.0f, 1);
        // The large blur takes 15 taps 3 texels apart and so reaches 21 texels. The bright texel
        // at 20 is hit only from x = 2, 5, ... 41, and the texels between expect exactly 0.
        const std::vector<float> large = BlurLine(r, 7, 32.0f, 3);
        for (int x = 0; x < n; ++x) {
            SCOPED_TRACE(x);
            ExpectRgba(At(out, n, x, 0), {r[x], small[x], large[x], 0.5f}, 1e-4f);
        }
    }
    {
        SCOPED_TRACE("vertical: g and b blurred further, r and a untouched");
        // The two spikes sit on different rows, so an exchange of g and b cannot pass. The
        // constant 0.25 and 0.75 in r and a must come through unblurred.
        std::vector<float> g(n, 0.0f), b(n, 0.0f);
        g[20] = 1.0f;
        b[30] = 1.0f;
        std::vector<float> input = Filled(1, n, {0.25f, 0, 0, 0.75f});
        for (int y = 0; y < n; ++y) {
            input[static_cast<size_t>(y) * 4 + 1] = g[static_cast<size_t>(y)];
            input[static_cast<size_t>(y) * 4 + 2] = b[static_cast<size_t>(y)];
        }
        // The target is a single column, so the step is 1 / n along y, and the clamp at the two
        // ends is tested along the other axis.
        const std::vector<float> out = Draw(blur, 1, n, {{"src", Texture(1, n, input)}}, [&](ShaderProgram& p) {
            p.SetVec2("dir", 0, 1.0f / n);
            p.SetFloat("passIndex", 1);
        });
        const std::vector<float> small = BlurLine(g, 4, 8.0f, 1);
        const std::vector<float> large = BlurLine(b, 7, 32.0f, 3);
        for (int y = 0; y < n; ++y) {
            SCOPED_TRACE(y);
            ExpectRgba(At(out, 1, 0, y), {0.25f, small[y], large[y], 0.75f}, 1e-4f);
        }
    }
}

}  // namespace
