// The copy passes, and every pass keeping its reads inside the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/gl/AuxShaderFixture.h"

namespace {

using namespace auxtest;

// ---- Copies ------------------------------------------------------------------------------

Rgba Distinct(int x, int y) { return {x / 8.0f, y / 8.0f, (x + y) / 16.0f, 0.25f + x * 0.05f + y * 0.01f}; }

TEST_F(AuxShaderTest, CaptureCopiesOnlyThePictureArea) {
    std::vector<float> input(8 * 8 * 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) Put(input, 8, x, y, Distinct(x, y));
    ShaderProgram& capture = Program(kEchoCopyFS);
    ASSERT_TRUE(capture.IsReady());
    const std::vector<float> out = Draw(capture, 4, 4, {{"inputTexture", Texture(8, 8, input)}},
                                        [](ShaderProgram& p) { p.SetVec2("maxUV", 0.5f, 0.5f); });
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) ExpectRgba(At(out, 4, x, y), Distinct(x, y), 1e-5f);
}

TEST_F(AuxShaderTest, BlitCopiesRgbaUnchanged) {
    std::vector<float> input(4 * 4 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) Put(input, 4, x, y, Distinct(x, y));
    ShaderProgram& blit = Program(kBlitFS);
    ASSERT_TRUE(blit.IsReady());
    const std::vector<float> out = Draw(blit, 4, 4, {{"src", Texture(4, 4, input)}});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) ExpectRgba(At(out, 4, x, y), Distinct(x, y), 1e-6f);
}

// ---- Picture edges ------------------------------------------------------------------------

// An 8 x 6 picture with a different colour and alpha in every texel.
constexpr int kPicW = 8, kPicH = 6, kStorage = 16;

std::vector<float> EdgePicture(float shift = 0) {
    std::vector<float> picture(static_cast<size_t>(kPicW) * kPicH * 4);
    for (int y = 0; y < kPicH; ++y)
        for (int x = 0; x < kPicW; ++x) {
            const float a = 0.35f + 0.08f * x + 0.01f * y;
            Put(picture, kPicW, x, y, {a * (x / 7.0f), a * std::fmod(y / 5.0f + shift, 1.0f), a * 0.5f, a});
        }
    return picture;
}

// Test that every pass reading the host's input gives, for a padded input with a
// loud padding colour under GL_REPEAT, what it gives for the picture alone
// with clamp-to-edge: no read filters in texels beyond the picture.
TEST_F(AuxShaderTest, InputReadsStayInsideThePicture) {
    struct Row {
        const char* name;
        const char* fs;
        std::vector<const char*> samplers;  // the first is the stored input
        std::function<void(ShaderProgram&, float maxU, float maxV)> uniforms;
    };
    const Row rows[] = {
        {"mask, alpha",
         kMaskFS,
         {"inputTexture"},
         [](ShaderProgram& p, float u, float v) {
             p.SetVec2("maxUV", u, v);
             p.SetVec2("fieldTexel", 1.0f / 5, 1.0f / 3);
             p.SetFloat("maskMode", 0);
             p.SetFloat("lumaKey", 0.12f);
         }},
        {"mask, luma key",
         kMaskFS,
         {"inputTexture"},
         [](ShaderProgram& p, float u, float v) {
             p.SetVec2("maxUV", u, v);
             p.SetVec2("fieldTexel", 1.0f / 5, 1.0f / 3);
             p.SetFloat("maskMode", 1);
             p.SetFloat("lumaKey", 0.2f);
         }},
        {"motion",
         kMotionFS,
         {"inputTexture", "prevTex"},
         [](ShaderProgram& p, float u, float v) {
             p.SetVec2("maxUV", u, v);
             p.SetVec2("fieldTexel", 1.0f / 5, 1.0f / 3);
             p.SetFloat("sens", 1);
             p.SetFloat("decay", 0.9f);
             p.SetFloat("warm", 1);
         }},
        {"capture",
         kEchoCopyFS,
         {"inputTexture"},
         [](ShaderProgram& p, float u, float v) { p.SetVec2("maxUV", u, v); }},
    };
    const std::vector<float> picture = EdgePicture();
    const GLuint prev = Uniform(5, 3, {0.2f, 0, 0.1f, 1});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShaderProgram& program = Program(row.fs);
        ASSERT_TRUE(program.IsReady());
        std::vector<float> out[2];
        for (int padded = 0; padded < 2; ++padded) {
            std::vector<Input> inputs = {{row.samplers[0], Stored(kPicW, kPicH, picture, padded ? kStorage : 0)}};
            if (row.samplers.size() > 1) inputs.push_back({row.samplers[1], prev});
            const float u = padded ? float(kPicW) / kStorage : 1.0f, v = padded ? float(kPicH) / kStorage : 1.0f;
            // 5 x 3 and 11 x 7 outputs put output texels over input texels and between them
            out[padded] = Draw(program, 11, 7, inputs, [&](ShaderProgram& p) { row.uniforms(p, u, v); });
        }
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 11; ++x) {
                SCOPED_TRACE(x * 100 + y);
                ExpectRgba(At(out[1], 11, x, y), At(out[0], 11, x, y), 1e-4f);
            }
    }
}

// Test that the stabilised copy keeps the input's layout and, beyond the
// picture, repeats the picture's edge instead of the host's padding; and that
// the reveal pass over such copies reads only the picture.
TEST_F(AuxShaderTest, StabiliserAndRevealKeepToThePicture) {
    ShaderProgram& stab = Program(kStabFS);
    ShaderProgram& reveal = Program(kRevealFS);
    ASSERT_TRUE(stab.IsReady());
    ASSERT_TRUE(reveal.IsReady());
    const std::vector<float> picture = EdgePicture(), moved = EdgePicture(0.4f);
    std::vector<float> copies[2][2];  // [padded][this frame, previous frame]
    std::vector<float> fields[2];
    for (int padded = 0; padded < 2; ++padded) {
        const int size = padded ? kStorage : 0;
        const int w = padded ? kStorage : kPicW, h = padded ? kStorage : kPicH;
        const float u = float(kPicW) / w, v = float(kPicH) / h;
        for (int frame = 0; frame < 2; ++frame) {
            const GLuint input = Stored(kPicW, kPicH, frame == 0 ? picture : moved, size);
            copies[padded][frame] =
                Draw(stab, w, h, {{"inputTexture", input}, {"prevTex", Uniform(w, h, {0.1f, 0.1f, 0.1f, 0.5f})}},
                     [&](ShaderProgram& p) {
                         p.SetVec2("maxUV", u, v);
                         p.SetFloat("amin", 0.3f);
                         p.SetFloat("warm", 1);
                     });
        }
        // the reveal's history holds loud values beyond the picture, as a real
        // field may hold anything there
        std::vector<float> hist = Filled(w, h, {1, 1, 1, 1});
        for (int y = 0; y < kPicH; ++y)
            for (int x = 0; x < kPicW; ++x) Put(hist, w, x, y, {0.1f * (x % 3), 0, 0, 1});
        fields[padded] = Draw(reveal, w, h,
                              {{"curTex", Texture(w, h, copies[padded][1])},
                               {"prevTex", Texture(w, h, copies[padded][0])},
                               {"histTex", Texture(w, h, hist)}},
                              [&](ShaderProgram& p) {
                                  p.SetVec2("texel", 1.0f / w, 1.0f / h);
                                  p.SetVec2("maxUV", u, v);
                                  p.SetFloat("thr", 0.03f);
                                  p.SetFloat("decay", 0.9f);
                                  p.SetFloat("warm", 1);
                              });
    }
    for (int y = 0; y < kStorage; ++y)
        for (int x = 0; x < kStorage; ++x) {
            SCOPED_TRACE(x * 100 + y);
            const int px = std::min(x, kPicW - 1), py = std::min(y, kPicH - 1);
            for (int frame = 0; frame < 2; ++frame)
                ExpectRgba(At(copies[1][frame], kStorage, x, y), At(copies[0][frame], kPicW, px, py), 1e-5f);
            if (x < kPicW && y < kPicH) ExpectRgba(At(fields[1], kStorage, x, y), At(fields[0], kPicW, x, y), 1e-5f);
        }
}

// Test that srcPM of a plain clamp-to-edge input is exactly the border clamp
// it replaces (texture at clamp(p, 0, 1) x maxUV), inside the picture and
// outside it, and that a padded GL_REPEAT input gives the same values.
TEST_F(AuxShaderTest, SourceReadIsTheEdgeClampAndIgnoresStorage) {
    // p runs from -0.25 to 1.25 across the target
    const char* const kMain = "\nvoid main() { fragColor = EXPR( i_uv / maxUV * 1.5 - 0.25 ); }\n";
    auto withExpression = [&](const std::string& expression) {
        std::string main = kMain;
        main.replace(main.find("EXPR"), 4, expression);
        return main;
    };
    ShaderProgram& srcPM = LibraryProgram(withExpression("srcPM"));
    ShaderProgram& borderClamp = LibraryProgram(
        "\nvec4 borderClamp( vec2 p ) { return texture( inputTexture, clamp( p, 0.0, 1.0 ) * maxUV ); }" +
        withExpression("borderClamp"));
    ASSERT_TRUE(srcPM.IsReady());
    ASSERT_TRUE(borderClamp.IsReady());
    const std::vector<float> picture = EdgePicture();
    const int w = 45, h = 33;
    auto draw = [&](ShaderProgram& program, int storage) {
        const float u = storage ? float(kPicW) / storage : 1.0f, v = storage ? float(kPicH) / storage : 1.0f;
        return Draw(program, w, h, {{"inputTexture", Stored(kPicW, kPicH, picture, storage)}},
                    [&](ShaderProgram& p) { p.SetVec2("maxUV", u, v); });
    };
    const std::vector<float> before = draw(borderClamp, 0), now = draw(srcPM, 0), stored = draw(srcPM, kStorage);
    EXPECT_EQ(now, before);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            SCOPED_TRACE(x * 100 + y);
            ExpectRgba(At(stored, w, x, y), At(now, w, x, y), 1e-4f);
        }
}

}  // namespace
