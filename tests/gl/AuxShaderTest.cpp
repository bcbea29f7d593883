// The auxiliary passes of the frame pipeline, one pass at a time: each is drawn
// from tiny float textures into a tiny float target and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "EmbeddedShaders.h"
#include "framework/PipelineMath.h"
#include "framework/ShaderAssembly.h"
#include "runtime/RenderTarget.h"
#include "runtime/ScopedBindings.h"
#include "runtime/ScreenQuad.h"
#include "runtime/ShaderProgram.h"
#include "tests/gl/GLContextFixture.h"

namespace {

using Rgba = std::array<float, 4>;

// ---- CPU references -------------------------------------------------------

float Smooth(float a, float b, float x) {
    // The cubic rises from 0 at a to 1 at b and is flat outside. The two edges must differ,
    // because their distance is the divisor. For edges 0.08 and 0.16 and x = 0.1, t is 0.25 and
    // the result 0.15625.
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The field stabiliser's blend of one channel.
float FieldStabBlend(float prev, float cur, float amin) {
    // The floor amin is always granted and the size of the change adds to it: up to 0.06 nothing
    // is added, from 0.35 on a full 1, so large changes pass at once whatever the floor.
    const float k = std::clamp(amin + Smooth(0.06f, 0.35f, std::fabs(cur - prev)), 0.0f, 1.0f);
    // k = 0 keeps the previous value and k = 1 takes the current one; the clamp above prevents
    // overshoot when floor and change add up to more than 1.
    return prev + (cur - prev) * k;
}

// Gaussian blur of a line with clamp-to-edge reads, as the blur pass samples it.
std::vector<float> BlurLine(const std::vector<float>& line, int radius, float twoSigmaSq, int stride) {
    // The result has the length of the input. The radius counts taps, not texels, so the blur
    // reaches radius x stride texels to each side.
    const int n = static_cast<int>(line.size());
    std::vector<float> out(line.size());
    for (int x = 0; x < n; ++x) {
        // Doubles keep the rounding of the reference well below the tolerance that the shader
        // output is compared with.
        double sum = 0.0, weights = 0.0;
        for (int i = -radius; i <= radius; ++i) {
            const double w = std::exp(-static_cast<double>(i * i) / twoSigmaSq);
            // Taps beyond an end read the end texel again, as GL_CLAMP_TO_EDGE does. For x = 1,
            // stride 3 and i = -7 the index is -20, which becomes 0.
            sum += w * line[static_cast<size_t>(std::clamp(x + i * stride, 0, n - 1))];
            weights += w;
        }
        // Dividing by the summed weights keeps a constant line constant, which the shader is
        // tested for as well.
        out[static_cast<size_t>(x)] = static_cast<float>(sum / weights);
    }
    return out;
}

// Texels lie row by row with four floats each, so in a texture 4 wide texel (1, 2) starts at (2 x
// 4 + 1) x 4 = 36. The caller keeps x and y within the picture, since nothing is checked here.
Rgba At(const std::vector<float>& pixels, int w, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * w + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

void ExpectRgba(const Rgba& got, const Rgba& want, float tolerance) {
    // EXPECT_NEAR does not stop the test, so one wrong texel reports all its bad channels. A NaN
    // fails it too, which DrawOutputs relies on for draws that could not run.
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(got[c], want[c], tolerance) << "channel "
                                                << "rgba"[c];
}

std::vector<float> Filled(int w, int h, const Rgba& value) {
    std::vector<float> pixels;
    pixels.reserve(static_cast<size_t>(w) * h * 4);
    for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), value.begin(), value.end());
    return pixels;
}

// Overwrites one texel in place, so the vector must already have its full size, normally from
// Filled or a sized constructor.
void Put(std::vector<float>& pixels, int w, int x, int y, const Rgba& value) {
    std::copy(value.begin(), value.end(), pixels.begin() + static_cast<long>((static_cast<size_t>(y) * w + x) * 4));
}

// ---- Fixture ----------------------------------------------------------------

class AuxShaderTest : public GLContextTest {
protected:
    // One texture and the sampler uniform that reads it. The position in the input list decides
    // the texture unit.
    struct Input {
        const char* sampler;
        GLuint texture;
    };

    void SetUp() override {
        GLContextTest::SetUp();
        // An ASSERT inside the base SetUp leaves only that function, so the failure has to be
        // asked for here before any GL object is made.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(quad.Initialise(false));
        // Set last, so that TearDown makes its GL calls only after the whole set-up has succeeded.
        ready = true;
    }

    void TearDown() override {
        // GL objects must be deleted while the context still exists, hence before the base
        // TearDown. When the set-up failed, only the containers are emptied.
        if (ready) {
            for (auto& program : programs) program->Release();
            for (GLuint texture : textures) glDeleteTextures(1, &texture);
            quad.Release();
        }
        programs.clear();
        textures.clear();
        GLContextTest::TearDown();
    }

    ShaderProgram& Program(const char* fragmentSource, const char* vertexSource = kQuadVS) {
        // The programs are held by pointer, so a returned reference stays valid when the vector
        // grows; tests keep several programs at once. Compilation is not checked here: callers ask
        // IsReady, and DrawOutputs asks it again.
        programs.push_back(std::make_unique<ShaderProgram>());
        programs.back()->Compile(vertexSource, nullptr, fragmentSource);
        return *programs.back();
    }

    // A main over the common library, built as the effect programs are; the
    // effect vertex shader gives it i_uv = quad coordinate x maxUV.
    ShaderProgram& LibraryProgram(const std::string& main) {
        // The order matters because GLSL needs a declaration before its use: header and additions,
        // then the uniforms and globals, the math helpers, the library, and the caller's main
        // last.
        std::string source = kStandardFragmentHeader;
        source += kEffectFragmentAdditions;
        source +=
            "uniform float Scope;\nuniform float Mask_Source;\nuniform float Luma_Key;\n"
            "uniform float Inertia;\nvec2 fxUV;\nvec2 fxUV0;\n";
        source += kSafeMath;
        // Only the library and the caller's main go through the rewrite; the helpers appended just
        // before are left as they are.
        source += RewriteSafeMath(std::string(kCommonLibrary) + main);
        librarySources.push_back(source);
        return Program(librarySources.back().c_str(), kEffectVS);
    }

    // A float texture, linear and clamp-to-edge like the pipeline's targets;
    // row 0 is the bottom row, as the targets are read back.
    GLuint Texture(int w, int h, const std::vector<float>& rgba) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        // Registered before the upload, so TearDown deletes the texture whatever happens later in
        // the test.
        textures.push_back(texture);
        ffglex::Scoped2DTextureBinding binding(texture);
        // GL reads w x h x 4 floats through the pointer, so the vector must hold at least that
        // many.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, rgba.data());
        // Only level 0 is uploaded, and GL's default minification filter expects mipmaps. Without
        // this line the texture would be incomplete and could not be sampled properly.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return texture;
    }

    GLuint Uniform(int w, int h, const Rgba& value) { return Texture(w, h, Filled(w, h, value)); }

    // A w x h picture as a host may store it: alone in a clamp-to-edge texture,
    // or in the lower-left of storage x storage texels whose rest holds a loud
    // colour, with the wrap mode left at GL_REPEAT.
    GLuint Stored(int w, int h, const std::vector<float>& picture, int storage) {
        // A storage of 0 means no padding. Otherwise storage has to be at least as large as w and
        // h, or Put would write outside the picture's rows.
        if (storage == 0) return Texture(w, h, picture);
        // The padding is magenta with alpha 1, so a stray read raises r and b clearly.
        std::vector<float> texels = Filled(storage, storage, {1, 0, 1, 1});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) Put(texels, storage, x, y, At(picture, w, x, y));
        const GLuint texture = Texture(storage, storage, texels);
        // The binding inside Texture ended when it returned, so the texture is bound once more to
        // replace its wrap mode. With GL_REPEAT a read left of the picture brings in padding from
        // the far side.
        ffglex::Scoped2DTextureBinding binding(texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        return texture;
    }

    // Draws one pass into a fresh w x h RGBA32F target; inputs go to units 0, 1, 2 ...
    std::vector<float> Draw(ShaderProgram& program, int w, int h, const std::vector<Input>& inputs,
                            const std::function<void(ShaderProgram&)>& uniforms = {}) {
        // DrawOutputs returns count pictures even when it fails, so index 0 always exists.
        return DrawOutputs(program, w, h, inputs, uniforms, 1)[0];
    }

    // The same for a pass with outputs 0 .. count-1, each into its own target.
    std::vector<std::vector<float>> DrawOutputs(ShaderProgram& program, int w, int h, const std::vector<Input>& inputs,
                                                const std::function<void(ShaderProgram&)>& uniforms, int count) {
        // A failed draw returns pictures of the right size full of NaN: the caller can index them
        // without harm, and comparisons with a tolerance fail.
        const std::vector<float> nan(static_cast<size_t>(w) * h * 4, std::numeric_limits<float>::quiet_NaN());
        std::vector<std::vector<float>> failed(static_cast<size_t>(count), nan);
        if (!program.IsReady()) {
            ADD_FAILURE() << "program did not compile";
            return failed;
        }
        // The arrays have a fixed size, so count must not exceed kMaxAttachments. The attached
        // list points into targets and is used to build the framebuffer below.
        RenderTarget targets[MultiTarget::kMaxAttachments];
        const RenderTarget* attached[MultiTarget::kMaxAttachments] = {};
        for (int i = 0; i < count; ++i) {
            attached[i] = &targets[i];
            if (!targets[i].Initialise(static_cast<GLuint>(w), static_cast<GLuint>(h), GL_RGBA32F)) {
                ADD_FAILURE() << "no " << w << "x" << h << " target";
                return failed;
            }
        }
        MultiTarget target;
        if (!target.Initialise(attached, count)) {
            ADD_FAILURE() << "no framebuffer with " << count << " outputs";
            return failed;
        }
        {
            // The bindings last for this block only and are gone before the results are read back.
            ScopedFBOBinding fboBinding(target.GetFramebuffer(), true);
            glViewport(0, 0, w, h);
            // The program is bound before the sampler and pass uniforms are set, as plain
            // glUniform calls act on the program in use.
            ScopedShaderBinding shaderBinding(program.GetGLID());
            for (size_t unit = 0; unit < inputs.size(); ++unit) {
                glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
                glBindTexture(GL_TEXTURE_2D, inputs[unit].texture);
                program.SetInt(inputs[unit].sampler, static_cast<GLint>(unit));
            }
            // Draw passes an empty function when a pass has no uniforms, and calling an empty
            // std::function would throw.
            if (uniforms) uniforms(program);
            quad.Draw();
            // The inputs are unbound again so that one draw's textures do not stay on their units
            // for the next.
            for (size_t unit = 0; unit < inputs.size(); ++unit) {
                glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
                glBindTexture(GL_TEXTURE_2D, 0);
            }
            // Unit 0 becomes the active one again, so later uploads through Texture do not land on
            // whichever unit was used last.
            glActiveTexture(GL_TEXTURE0);
        }
        std::vector<std::vector<float>> pixels;
        // Each output is read through its own target's framebuffer, so the order of the result
        // matches the output numbers.
        for (int i = 0; i < count; ++i) pixels.push_back(ReadFloats(targets[i].GetFramebuffer(), w, h));
        // The combined framebuffer refers to the targets' textures and is therefore released
        // before them.
        target.Release();
        for (int i = 0; i < count; ++i) targets[i].Release();
        return pixels;
    }

    // One physics step as the pipeline draws it: the flow's inputs (with their
    // margin) first, then the physics program; outputs 0 and 1 of the step.
    std::vector<std::vector<float>> DrawPhysics(int w, int h, GLuint field, GLuint physTex, GLuint physVTex, float dt,
                                                float warm, float inertia) {
        // Both programs are compiled anew on every call and kept until TearDown, so a test looping
        // over rows collects two more per row.
        ShaderProgram& prep = Program(kFlowPrepFS);
        ShaderProgram& phys = Program(kPhysFS);
        // The margin is added on both sides, which makes the flow texture 2 x m larger than the
        // field in each direction.
        const int m = kFlowMargin, fw = w + 2 * m, fh = h + 2 * m;
        const std::vector<float> flow =
            Draw(prep, fw, fh, {{"fieldTex", field}, {"physVTex", physVTex}}, [&](ShaderProgram& p) {
                // The texel size is that of the w x h field being sampled, not that of the larger
                // target being drawn.
                p.SetVec2("fieldTexel", 1.0f / w, 1.0f / h);
                p.SetFloat("margin", static_cast<float>(m));
            });
        return DrawOutputs(
            phys, w, h,
            {{"fieldTex", field}, {"physTex", physTex}, {"physVTex", physVTex}, {"flowTex", Texture(fw, fh, flow)}},
            [&](ShaderProgram& p) {
                // The first pair is a scale and the second an offset, taking a field uv into the
                // larger flow texture: u = 0 falls on m / fw and u = 1 on (m + w) / fw, just
                // inside the margins.
                p.SetVec4("flowMap", static_cast<float>(w) / fw, static_cast<float>(h) / fh, static_cast<float>(m) / fw,
                          static_cast<float>(m) / fh);
                p.SetVec2("fieldTexel", 1.0f / w, 1.0f / h);
                p.SetFloat("dt", dt);
                p.SetFloat("warm", warm);
                p.SetFloat("inertia", inertia);
            },
            2);
    }

    ScreenQuad quad;
    // True only between a complete SetUp and TearDown; it guards the GL clean-up.
    bool ready = false;
    std::vector<std::unique_ptr<ShaderProgram>> programs;
    // Names of the textures made by Texture, which also serves Uniform and Stored. Tests never
    // delete them themselves.
    std::vector<GLuint> textures;
    // Keeps the assembled library sources for the whole test, so the pointer passed to Program
    // refers to a stored string and not to a local one.
    std::vector<std::string> librarySources;
};

// ---- Mask ---------------------------------------------------------------------

TEST_F(AuxShaderTest, MaskModesGiveCoverageAndLumaTimesAlpha) {
    // The inputs are the mode and one premultiplied colour; mask is compared with r of the field
    // and lumaAlpha with a.
    struct Row {
        const char* name;
        float maskMode;
        Rgba texel;  // premultiplied, the same over the whole input
        float mask;
        float lumaAlpha;
    };
    // Two rows show that the key works on unpremultiplied colour: 0.08 at alpha 1 is at the bottom
    // of the edge and gives 0, while 0.08 at alpha 0.5 counts as 0.16 and gives 1. The tap with
    // alpha 0 must give 0 instead of dividing by zero.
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
            // The field is 4 x 4, so one field texel is a quarter of the picture.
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
    // The filled block ends exactly at uv 0.5, the maxUV set below. Coverage and luma are both 1
    // inside and 0 outside, so one padded tap would show in r and a.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) Put(input, 16, x, y, {1, 1, 1, 1});
    ShaderProgram& mask = Program(kMaskFS);
    ASSERT_TRUE(mask.IsReady());
    const std::vector<float> field = Draw(mask, 4, 4, {{"inputTexture", Texture(16, 16, input)}}, [](ShaderProgram& p) {
        p.SetVec2("maxUV", 0.5f, 0.5f);
        p.SetVec2("fieldTexel", 0.25f, 0.25f);
        p.SetFloat("maskMode", 0);
        p.SetFloat("lumaKey", 0.12f);
    });
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) ExpectRgba(At(field, 4, x, y), {1, 0, 0, 1}, 1e-4f);
}

TEST_F(AuxShaderTest, FullFrameFieldIsOneAfterBothBlursAndTheStabiliser) {
    // Width and height differ, so a pass that used the wrong axis for its step would not go
    // unnoticed in the set-up of the uniforms.
    const int w = 8, h = 4;
    ShaderProgram& mask = Program(kMaskFS);
    ShaderProgram& blur = Program(kBlurFS);
    ShaderProgram& stab = Program(kFieldStabFS);
    ASSERT_TRUE(mask.IsReady() && blur.IsReady() && stab.IsReady());
    // Mode 2 ignores the picture, so the input's 0.3 must leave no trace in r.
    const std::vector<float> masked =
        Draw(mask, w, h, {{"inputTexture", Uniform(w, h, {0.3f, 0.3f, 0.3f, 0.3f})}}, [&](ShaderProgram& p) {
            p.SetVec2("maxUV", 1, 1);
            p.SetVec2("fieldTexel", 1.0f / w, 1.0f / h);
            p.SetFloat("maskMode", 2);
            p.SetFloat("lumaKey", 0.12f);
        });
    // Pass 0 spreads r into g and b; before it those two channels are still 0 from the mask.
    // Running pass 1 first would blur zeros.
    const std::vector<float> across = Draw(blur, w, h, {{"src", Texture(w, h, masked)}}, [&](ShaderProgram& p) {
        p.SetVec2("dir", 1.0f / w, 0);
        p.SetFloat("passIndex", 0);
    });
    const std::vector<float> down = Draw(blur, w, h, {{"src", Texture(w, h, across)}}, [&](ShaderProgram& p) {
        p.SetVec2("dir", 0, 1.0f / h);
        p.SetFloat("passIndex", 1);
    });
    // A change from 0 to 1 adds a full 1 to the floor of 0.28, and the clamp brings the factor
    // back to 1. The test thus ends at 1 after a single step despite the empty history.
    const std::vector<float> stable = Draw(
        stab, w, h, {{"curTex", Texture(w, h, down)}, {"prevTex", Uniform(w, h, {0, 0, 0, 0})}}, [](ShaderProgram& p) {
            p.SetFloat("amin", 0.28f);
            p.SetFloat("warm", 1);
        });
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgba texel = At(stable, w, x, y);
            EXPECT_NEAR(texel[0], 1.0f, 1e-4f);
            EXPECT_NEAR(texel[1], 1.0f, 1e-4f);
            EXPECT_NEAR(texel[2], 1.0f, 1e-4f);
        }
}

// ---- Blur ---------------------------------------------------------------------

TEST_F(AuxShaderTest, BlurOfAConstantFieldKeepsTheConstant) {
    // The step direction and the pass index belong together: pass 0 steps along x, pass 1 along y.
    struct Row {
        const char* name;
        float passIndex;
        float dirX, dirY;
        Rgba expected;
    };
    const Rgba constant = {0.7f, 0.3f, 0.2f, 0.4f};
    // Normalised weights leave a constant alone, so what remains visible is the routing: pass 0
    // puts r = 0.7 into g and b, and pass 1 returns all four channels unchanged.
    const Row rows[] = {
        {"horizontal blurs r into g and b", 0, 1.0f / 8, 0, {0.7f, 0.7f, 0.7f, 0.4f}},
        {"vertical blurs g and b in place", 1, 0, 1.0f / 8, {0.7f, 0.3f, 0.2f, 0.4f}},
    };
    ShaderProgram& blur = Program(kBlurFS);
    ASSERT_TRUE(blur.IsReady());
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
    // 48 texels leave room on one side for the large blur's reach of 21 around texel 20, while its
    // taps still run over the ends and exercise the clamp.
    const int n = 48;
    ShaderProgram& blur = Program(kBlurFS);
    ASSERT_TRUE(blur.IsReady());

    {
        SCOPED_TRACE("horizontal: r spreads into g (small) and b (large)");
        std::vector<float> r(n, 0.0f);
        r[20] = 1.0f;
        std::vector<float> input = Filled(n, 1, {0, 0.9f, 0.9f, 0.5f});
        // Only r is replaced, so the 0.9 in g and b stays in the input and must not appear in the
        // output.
        for (int x = 0; x < n; ++x) input[static_cast<size_t>(x) * 4] = r[static_cast<size_t>(x)];
        const std::vector<float> out = Draw(blur, n, 1, {{"src", Texture(n, 1, input)}}, [&](ShaderProgram& p) {
            p.SetVec2("dir", 1.0f / n, 0);
            p.SetFloat("passIndex", 0);
        });
        // Radius 4 with 2 sigma squared = 8 means sigma = 2, so the outermost tap still weighs
        // exp(-2) = 0.135.
        const std::vector<float> small = BlurLine(r, 4, 8.0f, 1);
        // Sigma is 4 taps here, which at 3 texels per tap is 12 texels. Since the taps fall on
        // texel centres, linear filtering adds nothing and the plain reference can be compared
        // directly.
        const std::vector<float> large = BlurLine(r, 7, 32.0f, 3);
        for (int x = 0; x < n; ++x) {
            SCOPED_TRACE(x);
            ExpectRgba(At(out, n, x, 0), {r[x], small[x], large[x], 0.5f}, 1e-4f);
        }
    }
    {
        SCOPED_TRACE("vertical: g and b blurred further, r and a untouched");
        // g and b hold separate lines with spikes at 20 and 30, so each must be blurred with its
        // own kernel and from its own channel.
        std::vector<float> g(n, 0.0f), b(n, 0.0f);
        g[20] = 1.0f;
        b[30] = 1.0f;
        std::vector<float> input = Filled(1, n, {0.25f, 0, 0, 0.75f});
        for (int y = 0; y < n; ++y) {
            input[static_cast<size_t>(y) * 4 + 1] = g[static_cast<size_t>(y)];
            input[static_cast<size_t>(y) * 4 + 2] = b[static_cast<size_t>(y)];
        }
        // The same kernels are expected along y, in a target one texel wide.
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

// ---- Field stabiliser -------------------------------------------------------------

TEST_F(AuxShaderTest, FieldStabiliserDampsSmallChangesPerChannel) {
    // The four channels are separate cases, since the blend factor is worked out per channel.
    struct Row {
        const char* name;
        Rgba cur, prev;
        float amin, warm;
        Rgba expected;
    };
    // In the first row r changes by 0.35 and is taken whole, while g changes by 0.1 and moves by
    // only 5 percent, from 0.4 to about 0.405. In the second, g changes by 0.05, below the 0.06
    // where the response starts, so the floor alone applies: 0.25 - 0.05 x 0.28 = 0.236.
    const Row rows[] = {
        {"a change of 0.35 passes at once even with no floor",
         {0.35f, 0.5f, 0.1f, 1.0f},
         {0.0f, 0.4f, 0.1f, 0.0f},
         0.0f,
         1.0f,
         {0.35f, FieldStabBlend(0.4f, 0.5f, 0.0f), 0.1f, 1.0f}},
        {"a small change is held at the floor",
         {0.5f, 0.2f, 0.3f, 0.9f},
         {0.4f, 0.25f, 0.3f, 0.8f},
         0.28f,
         1.0f,
         {FieldStabBlend(0.4f, 0.5f, 0.28f), FieldStabBlend(0.25f, 0.2f, 0.28f), 0.3f,
          FieldStabBlend(0.8f, 0.9f, 0.28f)}},
        {"floor 1 copies the current field",
         {0.5f, 0.2f, 0.3f, 0.9f},
         {0.45f, 0.25f, 0.3f, 0.8f},
         1.0f,
         1.0f,
         {0.5f, 0.2f, 0.3f, 0.9f}},
        {"warm-up outputs the current field",
         {0.5f, 0.2f, 0.3f, 0.9f},
         {0.45f, 0.25f, 0.3f, 0.8f},
         0.0f,
         0.0f,
         {0.5f, 0.2f, 0.3f, 0.9f}},
    };
    ShaderProgram& stab = Program(kFieldStabFS);
    ASSERT_TRUE(stab.IsReady());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<float> out =
            Draw(stab, 4, 2, {{"curTex", Uniform(4, 2, row.cur)}, {"prevTex", Uniform(4, 2, row.prev)}},
                 [&](ShaderProgram& p) {
                     p.SetVec2("maxUV", 1, 1);
                     p.SetFloat("amin", row.amin);
                     // With warm at 0 the history is ignored, which is how the first frames avoid
                     // blending with an empty texture.
                     p.SetFloat("warm", row.warm);
                 });
        // Both inputs are uniform, so one texel stands for the whole output.
        ExpectRgba(At(out, 4, 1, 1), row.expected, 1e-5f);
    }
    // The worked example: a 0.1 step at the 60 fps floor of Edge_Smooth 0.8.
    EXPECT_NEAR(FieldStabBlend(0.4f, 0.5f, 0.28f), 0.43318f, 1e-4f);
}

// ---- Motion -------------------------------------------------------------------------

TEST_F(AuxShaderTest, MotionRawResponseAndTrail) {
    // The columns up to warm are inputs, raw and trail the expected g and r. In each row at least
    // one of the new motion and the faded old trail is 0, and the expected trail is the other, for
    // example 0.6 x 0.9 = 0.54. The half-way step is the middle of the ramp, (0.076 + 0.21) / 2 =
    // 0.143.
    struct Row {
        const char* name;
        float luma, prevLuma, prevTrail, sens, decay, warm;
        float raw, trail;
    };
    // Sensitivity 0.5: threshold 0.076, full response from 0.21.
    const Row rows[] = {
        {"a static picture gives no raw motion and a decaying trail", 0.5f, 0.5f, 0.6f, 0.5f, 0.9f, 1, 0, 0.54f},
        {"a step of 2.5 thr + 0.02 gives full raw motion", 0.5f, 0.29f, 0, 0.5f, 0.9f, 1, 1, 1},
        {"a step of thr gives none", 0.5f, 0.424f, 0, 0.5f, 0.9f, 1, 0, 0},
        {"a step half-way up the ramp gives a half", 0.5f, 0.5f - 0.143f, 0, 0.5f, 0.9f, 1, 0.5f, 0.5f},
        {"full sensitivity responds fully to 0.05", 0.55f, 0.5f, 0, 1.0f, 0.9f, 1, 1, 1},
        {"darkening counts like brightening", 0.29f, 0.5f, 0, 0.5f, 0.9f, 1, 1, 1},
        {"warm-up reports no raw motion", 0.5f, 0.0f, 0.6f, 0.5f, 0.9f, 0, 0, 0.54f},
        {"decay 0 keeps only this frame's motion", 0.5f, 0.5f, 0.6f, 0.5f, 0.0f, 1, 0, 0},
    };
    ShaderProgram& motion = Program(kMotionFS);
    ASSERT_TRUE(motion.IsReady());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const GLuint input = Uniform(4, 4, {row.luma, row.luma, row.luma, 1});
        // The previous output holds trail, raw motion and luma in r, g and b. The 0.3 in g is a
        // filler that no expected value depends on.
        const GLuint prev = Uniform(4, 4, {row.prevTrail, 0.3f, row.prevLuma, 1});
        const std::vector<float> out =
            Draw(motion, 4, 4, {{"inputTexture", input}, {"prevTex", prev}}, [&](ShaderProgram& p) {
                p.SetVec2("maxUV", 1, 1);
                p.SetVec2("fieldTexel", 0.25f, 0.25f);
                p.SetFloat("sens", row.sens);
                p.SetFloat("decay", row.decay);
                p.SetFloat("warm", row.warm);
            });
        // The current luma is stored in b so that the next frame can compare against it; during
        // warm-up it is stored as well.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) ExpectRgba(At(out, 4, x, y), {row.trail, row.raw, row.luma, 1}, 1e-4f);
    }
}

TEST_F(AuxShaderTest, MotionTrailSpreadsToNeighboursAndFades) {
    // The stored luma equals the input's 0.5, so there is no new motion and the output shows the
    // old trail alone.
    std::vector<float> prev = Filled(5, 5, {0, 0, 0.5f, 1});
    Put(prev, 5, 2, 2, {1, 0, 0.5f, 1});
    ShaderProgram& motion = Program(kMotionFS);
    ASSERT_TRUE(motion.IsReady());
    const std::vector<float> out =
        Draw(motion, 5, 5, {{"inputTexture", Uniform(5, 5, {0.5f, 0.5f, 0.5f, 1})}, {"prevTex", Texture(5, 5, prev)}},
             [](ShaderProgram& p) {
                 p.SetVec2("maxUV", 1, 1);
                 p.SetVec2("fieldTexel", 0.2f, 0.2f);
                 p.SetFloat("sens", 0.5f);
                 p.SetFloat("decay", 0.9f);
                 p.SetFloat("warm", 1);
             });
    // A texel keeps half of its own trail and takes an eighth from each of its four direct
    // neighbours, all times the decay: 0.9 x 0.5 = 0.45 and 0.9 / 8 = 0.1125. The five texels
    // together hold 0.9 of the old trail.
    EXPECT_NEAR(At(out, 5, 2, 2)[0], 0.45f, 1e-5f);    // half of itself
    EXPECT_NEAR(At(out, 5, 3, 2)[0], 0.1125f, 1e-5f);  // a quarter of the neighbour's half
    EXPECT_NEAR(At(out, 5, 2, 1)[0], 0.1125f, 1e-5f);
    EXPECT_NEAR(At(out, 5, 3, 3)[0], 0.0f, 1e-5f);  // diagonals are not neighbours
    // Two texels away is out of reach in one frame.
    EXPECT_NEAR(At(out, 5, 4, 2)[0], 0.0f, 1e-5f);
}

// ---- Physics ------------------------------------------------------------------------

constexpr float kStiffness = 101.0f;
// The general form is 2 x ratio x sqrt(stiffness). At a ratio of 0.35 the damping is about 7.03,
// well below critical, so the spring swings past its rest position before it settles.
const float kDamping = 2.0f * 0.35f * std::sqrt(kStiffness);

// Expected outputs of both stages for a flat field and flat previous state, where
// the flow has nothing to track and the neighbours all carry the previous velocity.
struct FlatPhysics {
    // The signal to be stored is made of g and a; g also decides how long a velocity lasts.
    float fieldG, fieldA;
    // pp holds the previous velocity in its first two channels and the displacement in the last
    // two. vp holds the spring's velocity and then the stored signal. Stage1 and Stage0 return the
    // same two layouts.
    Rgba pp, vp;
    // dt is in seconds and must not be 0, as the acceleration divides by it.
    float dt, warm, inertia;

    // Warm-up zeroes the spring velocity but still stores the signal, so the next frame has
    // something to compare with.
    Rgba Stage0() const {
        const auto sv = SpringVelocity();
        return {sv[0] * warm, sv[1] * warm, fieldG, fieldA};
    }
    Rgba Stage1() const {
        const auto v = Velocity();
        const auto sv = SpringVelocity();
        // The displacement moves with the spring velocity just computed, not with the previous
        // one, and is then held within 0.08 on each axis.
        const float dx = std::clamp(pp[2] + sv[0] * dt, -0.08f, 0.08f);
        const float dy = std::clamp(pp[3] + sv[1] * dt, -0.08f, 0.08f);
        return {v[0], v[1], dx * warm, dy * warm};
    }
    // The decay rate falls from 4 per second at g = 0.3 to 1.5 at g = 0.7. Over a 60th of a second
    // that keeps exp(-4 / 60) = 0.936 or exp(-1.5 / 60) = 0.975, and the exponential makes it
    // independent of the frame rate.
    float Keep() const { return std::exp(-dt * (4.0f + (1.5f - 4.0f) * Smooth(0.3f, 0.7f, fieldG))); }
    std::array<float, 2> Velocity() const { return {pp[0] * Keep() * warm, pp[1] * Keep() * warm}; }
    std::array<float, 2> SpringVelocity() const {
        const auto v = Velocity();
        std::array<float, 2> sv{};
        for (int c = 0; c < 2; ++c) {
            // The drive is the change of velocity per second. Its limit of 6 keeps a sudden jump
            // from throwing the spring: a velocity of 40 decaying over a 60th gives about -59 and
            // is cut to -6.
            const float acc = std::clamp((v[c] - pp[c]) / dt, -6.0f, 6.0f);
            // Stiffness, damping and inertia are summed as one acceleration. For the pull-back
            // row, (-101 x 0.04 - 7.03 x 0.3) / 30 is about -0.205, so the spring velocity drops
            // from 0.3 to 0.095.
            sv[c] = vp[c] + (-kStiffness * pp[2 + c] - kDamping * vp[c] - 3.0f * inertia * acc) * dt;
        }
        return sv;
    }
};

TEST_F(AuxShaderTest, PhysicsOfAFlatFieldFollowsTheSpringAndPersistence) {
    struct Row {
        const char* name;
        FlatPhysics physics;
    };
    // Rows two and three differ only in g, 0.8 against 0.2, and so in persistence. The last row's
    // inertia of 1000 gives a spring velocity near 300, which would move the displacement by 5 in
    // one frame if it were not limited.
    const Row rows[] = {
        {"warm-up outputs rest and stores the signal",
         {0.6f, 0.3f, {0.5f, -0.3f, 0.05f, -0.02f}, {1.0f, 2.0f, 0.3f, 0.4f}, 1.0f / 60, 0, 1}},
        {"velocity inside the body keeps 0.975 per 60th",
         {0.8f, 0.2f, {0.5f, -0.25f, 0, 0}, {0, 0, 0.8f, 0.2f}, 1.0f / 60, 1, 1}},
        {"velocity outside the body keeps 0.936 per 60th",
         {0.2f, 0.2f, {0.5f, -0.25f, 0, 0}, {0, 0, 0.2f, 0.2f}, 1.0f / 60, 1, 1}},
        {"inertia 0 removes the acceleration drive",
         {0.8f, 0.2f, {0.5f, -0.25f, 0, 0}, {0, 0, 0.8f, 0.2f}, 1.0f / 60, 1, 0}},
        {"the spring pulls back and damps",
         {0.8f, 0.2f, {0, 0, 0.04f, -0.02f}, {0.3f, 0.1f, 0.8f, 0.2f}, 1.0f / 30, 1, 1}},
        {"a huge drive leaves the displacement at the limit",
         {0.8f, 0.2f, {40, -40, 0.079f, -0.079f}, {0, 0, 0.8f, 0.2f}, 1.0f / 60, 1, 1000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FlatPhysics& f = row.physics;
        // r and b are given values that the reference does not use, so a pass reading the wrong
        // field channel would disagree with it.
        const GLuint field = Uniform(8, 8, {0.9f, f.fieldG, 0.4f, f.fieldA});
        const GLuint physTex = Uniform(8, 8, f.pp);
        const GLuint physVTex = Uniform(8, 8, f.vp);
        // One draw: output 0 for the velocity pair, output 1 for the physics pair.
        const std::vector<std::vector<float>> out =
            DrawPhysics(8, 8, field, physTex, physVTex, f.dt, f.warm, f.inertia);
        // The inputs are flat, so one inner texel is enough for both outputs.
        const Rgba stages[2] = {At(out[0], 8, 3, 4), At(out[1], 8, 3, 4)};
        const Rgba want0 = f.Stage0(), want1 = f.Stage1();
        for (int c = 0; c < 4; ++c) {
            // The tolerance grows with the expected value: near 300 it is about 0.03, as single
            // precision cannot hold 1e-4 there, and below 1 it stays at 1e-4.
            EXPECT_NEAR(stages[0][c], want0[c], 1e-4f * std::max(1.0f, std::fabs(want0[c]))) << "stage 0 channel " << c;
            EXPECT_NEAR(stages[1][c], want1[c], 1e-4f * std::max(1.0f, std::fabs(want1[c]))) << "stage 1 channel " << c;
        }
        EXPECT_LE(std::fabs(stages[1][2]), 0.08f);
        EXPECT_LE(std::fabs(stages[1][3]), 0.08f);
    }
    // The stated persistence figures and the limits the table leans on.
    EXPECT_NEAR(rows[1].physics.Keep(), 0.975f, 1e-3f);
    EXPECT_NEAR(rows[2].physics.Keep(), 0.936f, 1e-3f);
    // Displacement, spring velocity and inertia are all 0 in this row, so each term vanishes and
    // an exact comparison is right.
    EXPECT_EQ(rows[3].physics.SpringVelocity()[0], 0.0f);
    EXPECT_NEAR(rows[5].physics.Stage1()[2], 0.08f, 1e-6f);
    EXPECT_NEAR(rows[5].physics.Stage1()[3], -0.08f, 1e-6f);
}

TEST_F(AuxShaderTest, PhysicsFlowFollowsAMovingEdge) {
    // A soft-mask ramp of 0.25 per texel that moved by `shift` texels since the
    // stored signal. Inside the ramp the flow has a closed form: the gradient of
    // the signal is 0.75 x 0.25 x 16 = 3 per uv along the ramp, 0 across it.
    struct Row {
        // The sign of shift gives the direction and alongX the axis, so the four rows cover both
        // signs on both axes.
        const char* name;
        bool alongX;
        float shift;  // texels per frame
    };
    const Row rows[] = {
        {"moving right", true, 0.1f},
        {"moving left", true, -0.1f},
        {"moving up", false, 0.1f},
        {"moving down", false, -0.1f},
    };
    const int n = 16;
    const float dt = 1.0f / 60;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<float> field(static_cast<size_t>(n) * n * 4), stored(field.size());
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // The ramp is not clamped to 0 .. 1: at x = 0 it is -1.375. That keeps the
                // gradient the same across the whole flow window, which the closed form needs.
                const float g = 0.5f + 0.25f * ((row.alongX ? x : y) - 7.5f);
                Put(field, n, x, y, {1, g, g, 0});
                // A ramp that moved by shift was higher by 0.25 x shift at the same texel one
                // frame ago. Alpha is 0 in both textures, so the signal is 0.75 times this value.
                Put(stored, n, x, y, {0, 0, g + 0.25f * row.shift, 0});
            }
        const std::vector<float> out =
            DrawPhysics(n, n, Texture(n, n, field), Uniform(n, n, {0, 0, 0, 0}), Texture(n, n, stored), dt, 1, 1)[1];

        // The flow is a least-squares fit over 5 x 5 texels with Gaussian weights, which add up to
        // about 10.85.
        double windowWeight = 0.0;
        for (int j = -2; j <= 2; ++j)
            for (int i = -2; i <= 2; ++i) windowWeight += std::exp(-(i * i + j * j) * 0.25);
        const double grad = 3.0;
        // The signal's change per second: for a shift of 0.1 it is -0.75 x 0.25 x 0.1 x 60 =
        // -1.125.
        const double t = -0.75 * 0.25 * row.shift / dt;
        const double sxx = grad * grad * windowWeight, sxt = grad * t * windowWeight;
        // The small regularising term keeps the division below defined where there is no gradient,
        // at the price of a slightly low estimate. Here it yields 0.368 uv per second where the
        // edge really moves 0.1 / 16 x 60 = 0.375.
        const double lambda = 0.02 * sxx + 0.001;
        double vn = -sxt / (sxx + lambda);
        // Speeds under 0.03 are dropped as noise and those above 0.09 kept whole.
        vn *= Smooth(0.03f, 0.09f, static_cast<float>(std::fabs(vn)));
        // The gradient strength works as a confidence: 97.6 lies between 20 and 200 and gives
        // 0.397, so the velocity expected is 0.6 x 0.397 x 0.368, about 0.088.
        const double expected = 0.6 * Smooth(20.0f, 200.0f, static_cast<float>(sxx)) * vn;

        // Texel (8, 8) is far enough from the borders for its 5 x 5 window to see only the ramp.
        const Rgba centre = At(out, n, 8, 8);
        const float along = row.alongX ? centre[0] : centre[1];
        const float across = row.alongX ? centre[1] : centre[0];
        // Equal signs make the product positive, so this catches a reversed direction
        // independently of the size checked next.
        EXPECT_GT(along * row.shift, 0.0f) << "velocity follows the motion";
        EXPECT_NEAR(along, static_cast<float>(expected), 2e-3f);
        EXPECT_NEAR(across, 0.0f, 1e-4f);
    }
}

TEST_F(AuxShaderTest, FlowInputsContinueTheClampedFieldIntoTheMargin) {
    // Every texel of a small non-square field differs, so a swapped axis, a
    // margin off by one or an unclamped edge shows in some texel.
    const int w = 6, h = 4, m = kFlowMargin, fw = w + 2 * m, fh = h + 2 * m;
    std::vector<float> field(static_cast<size_t>(w) * h * 4), stored(field.size());
    // The current signal weighs g by three quarters and a by one quarter. Coordinates outside the
    // field read its nearest edge texel.
    auto sig = [&](const std::vector<float>& t, int x, int y) {
        const Rgba v = At(t, w, std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1));
        return 0.75f * v[1] + 0.25f * v[3];
    };
    // The stored signal uses the same weights but takes its first part from b, where the physics
    // pass keeps it.
    auto storedSig = [&](int x, int y) {
        const Rgba v = At(stored, w, std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1));
        return 0.75f * v[2] + 0.25f * v[3];
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The channels that must not be read hold 9, far above the values of the others. The
            // squared terms make the gradient change from texel to texel, so a shift by one cannot
            // give the same numbers.
            Put(field, w, x, y, {9, 0.1f * x + 0.37f * y * y, 9, 0.05f * x * x - 0.2f * y});
            Put(stored, w, x, y, {9, 9, 0.3f * y - 0.11f * x, 0.07f * x * y});
        }
    const std::vector<float> flow =
        Draw(Program(kFlowPrepFS), fw, fh, {{"fieldTex", Texture(w, h, field)}, {"physVTex", Texture(w, h, stored)}},
             [&](ShaderProgram& p) {
                 p.SetVec2("fieldTexel", 1.0f / w, 1.0f / h);
                 p.SetFloat("margin", static_cast<float>(m));
             });
    for (int ty = 0; ty < fh; ++ty)
        for (int tx = 0; tx < fw; ++tx) {
            // The first texel of the target stands for field texel -m, and field texel 0 is found
            // at tx = m.
            const int x = tx - m, y = ty - m;  // field texel, outside the field in the margin
            // The central difference spans two texels, and multiplying by the size turns it into a
            // slope per uv. At x = 0 the clamp leaves (s(1) - s(0)) x w / 2, and further out both
            // reads hit the same texel and the slope is 0.
            const Rgba want = {(sig(field, x + 1, y) - sig(field, x - 1, y)) * w / 2.0f,
                               (sig(field, x, y + 1) - sig(field, x, y - 1)) * h / 2.0f, sig(field, x, y),
                               storedSig(x, y)};
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            ExpectRgba(At(flow, fw, tx, ty), want, 1e-4f);
        }
}

// ---- Inertia smoothing -----------------------------------------------------------------

TEST_F(AuxShaderTest, InertiaSmoothingAveragesAGoldenAngleDisc) {
    // Displacement equal to the texel's own uv: linear filtering reproduces it
    // between texel centres and holds the edge value beyond them.
    const int n = 16;
    std::vector<float> phys(static_cast<size_t>(n) * n * 4);
    // The displacement sits in the last two channels. The 5 and -5 in the velocity channels would
    // spoil the average if they were read.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) Put(phys, n, x, y, {5, -5, (x + 0.5f) / n, (y + 0.5f) / n});
    // Linear filtering with clamp-to-edge is constant beyond the outer texel centres, so for n =
    // 16 a read returns between 0.03125 and 0.96875.
    auto sampled = [&](float u) { return std::clamp(u, 0.5f / n, (n - 0.5f) / n); };

    ShaderProgram& inertia = Program(kInertiaFS);
    ASSERT_TRUE(inertia.IsReady());
    const GLuint physTex = Texture(n, n, phys);
    // A square picture and a 16:9 one, for which the horizontal offsets shrink by 0.5625 so that
    // the disc stays round on screen.
    for (float aspYX : {1.0f, 0.5625f}) {
        SCOPED_TRACE(aspYX);
        const std::vector<float> out =
            Draw(inertia, n, n, {{"physTex", physTex}}, [&](ShaderProgram& p) { p.SetFloat("aspYX", aspYX); });
        // One texel in the middle, one in the corner and one at the right edge, so both the free
        // and the clamped reads are compared.
        for (const auto& texel : {std::array<int, 2>{8, 8}, std::array<int, 2>{0, 0}, std::array<int, 2>{15, 3}}) {
            const float u = (texel[0] + 0.5f) / n, v = (texel[1] + 0.5f) / n;
            float sx = 0, sy = 0;
            for (int k = 0; k <= 8; ++k) {
                // Turning by the golden angle, about 137.5 degrees, from tap to tap spreads the
                // eight outer taps without lining them up.
                const float a = 2.39996f * k;
                // The square root gives each tap an equal share of the area: k = 2 lies at 0.02,
                // half the full radius, and k = 8 at 0.04.
                const float r = k == 0 ? 0.0f : 0.04f * std::sqrt(k / 8.0f);
                // The centre counts double, so the weights add up to 2 + 8 = 10, the divisor used
                // below.
                const float w = k == 0 ? 2.0f : 1.0f;
                sx += w * sampled(std::clamp(u + std::cos(a) * r * aspYX, 0.0f, 1.0f));
                sy += w * sampled(std::clamp(v + std::sin(a) * r, 0.0f, 1.0f));
            }
            SCOPED_TRACE(texel[0] * 100 + texel[1]);
            ExpectRgba(At(out, n, texel[0], texel[1]), {sx / 10, sy / 10, 0, 1}, 1e-3f);
        }
    }
}

// ---- Input stabiliser -----------------------------------------------------------------------

TEST_F(AuxShaderTest, StabiliserSmoothsAlphaAndKeepsTheColour) {
    // Colours are premultiplied on both sides, and the expected one is premultiplied with the
    // blended alpha.
    struct Row {
        const char* name;
        Rgba cur, prev;
        float amin, warm;
        Rgba expected;
    };
    // Alpha 0.02 against 0.3: k = smoothstep(0.1, 0.45, 0.28).
    const float blended = 0.3f + (0.02f - 0.3f) * Smooth(0.1f, 0.45f, 0.28f);
    // In the second row alpha goes from 0.5 to 0.5 + 0.1 x 0.2 = 0.52 and the current colour is
    // scaled along, so 0.3 / 0.6 gives 0.26. In the third, alpha blends to about 0.154 and the old
    // colour 0.12 / 0.3 = 0.4 is used, since the nearly transparent pixel has no dependable colour
    // of its own.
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
        const std::vector<float> out =
            Draw(stab, 4, 2, {{"inputTexture", Uniform(4, 2, row.cur)}, {"prevTex", Uniform(4, 2, row.prev)}},
                 [&](ShaderProgram& p) {
                     p.SetVec2("maxUV", 1, 1);
                     p.SetFloat("amin", row.amin);
                     p.SetFloat("warm", row.warm);
                 });
        // Uniform inputs again make a single texel sufficient.
        ExpectRgba(At(out, 4, 2, 1), row.expected, 1e-5f);
    }
}

// ---- Reveal ---------------------------------------------------------------------------

// Raw change of the reveal pass for a map of changed texels, with clamp-to-edge reads.
std::vector<float> RevealRaw(const std::vector<int>& changed, int n, float warm) {
    // The map holds 1 for a changed texel and 0 otherwise, n x n in rows. The result has the same
    // layout.
    std::vector<float> raw(changed.size());
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            int count = 0;
            // The texel itself counts among the nine. At a border the clamp can count one edge
            // texel several times, as the sampled texture does.
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i)
                    count +=
                        changed[static_cast<size_t>(std::clamp(y + j, 0, n - 1) * n + std::clamp(x + i, 0, n - 1))];
            // Up to two changed texels are taken as noise and five or more as a full change. A
            // count of 3 gives 0.104 and a count of 4 gives 0.648.
            raw[static_cast<size_t>(y * n + x)] = Smooth(2.5f, 5.0f, static_cast<float>(count)) * warm;
        }
    return raw;
}

TEST_F(AuxShaderTest, RevealMarksChangedNeighbourhoods) {
    const int n = 5;
    const Rgba before = {0.2f, 0.2f, 0.2f, 1};
    std::vector<float> cur = Filled(n, n, before);
    std::vector<int> changed(static_cast<size_t>(n) * n, 0);
    // The block leaves a ring one texel wide unchanged, so the outputs cover counts from 1 at the
    // outer corners to 9 in the centre.
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 3; ++x) {
            // A colour step of 0.5 lies far above the threshold of 0.074, so which texels count as
            // changed is never in doubt.
            Put(cur, n, x, y, {0.7f, 0.7f, 0.7f, 1});
            changed[static_cast<size_t>(y * n + x)] = 1;
        }
    ShaderProgram& reveal = Program(kRevealFS);
    ASSERT_TRUE(reveal.IsReady());
    // The history starts without a trail, so the new trail in r must equal the raw change in g.
    const GLuint curTex = Texture(n, n, cur), prevTex = Uniform(n, n, before), histTex = Uniform(n, n, {0, 0, 0, 1});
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
                SCOPED_TRACE(x * 10 + y);
                const float r = raw[static_cast<size_t>(y * n + x)];
                ExpectRgba(At(out, n, x, y), {r, r, 0, 1}, 1e-5f);
            }
        // Fixed numbers for three texels, so that a mistake shared by the reference and the shader
        // would still be noticed. During warm-up the raw change is 0 everywhere and these do not
        // apply.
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
    // The two thresholds lie on either side of 0.8 x 0.2 = 0.16. At 0.15 all nine taps count and
    // give 1, at 0.17 none does.
    const Row rows[] = {{0.15f, 1.0f}, {0.17f, 0.0f}};
    ShaderProgram& reveal = Program(kRevealFS);
    ASSERT_TRUE(reveal.IsReady());
    // Alpha goes down, not up, so the size of the change has to be taken without its sign.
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
    // A single full trail in the centre; everything around it is 0, so what arrives elsewhere must
    // have come from here.
    Put(hist, n, 2, 2, {1, 0, 0, 1});
    ShaderProgram& reveal = Program(kRevealFS);
    ASSERT_TRUE(reveal.IsReady());
    // The same texture is used for both frames, which rules out any raw change.
    const GLuint still = Uniform(n, n, {0.4f, 0.4f, 0.4f, 1});
    const std::vector<float> out = Draw(
        reveal, n, n, {{"curTex", still}, {"prevTex", still}, {"histTex", Texture(n, n, hist)}}, [](ShaderProgram& p) {
            p.SetVec2("texel", 0.2f, 0.2f);
            p.SetVec2("maxUV", 1, 1);
            p.SetFloat("thr", 0.074f);
            p.SetFloat("decay", 0.9f);
            p.SetFloat("warm", 1);
        });
    // The weights are a half for the texel and an eighth for each of four taps, times the decay of
    // 0.9.
    EXPECT_NEAR(At(out, n, 2, 2)[0], 0.45f, 1e-5f);
    EXPECT_NEAR(At(out, n, 0, 2)[0], 0.1125f, 1e-5f);
    EXPECT_NEAR(At(out, n, 2, 4)[0], 0.1125f, 1e-5f);
    // The four taps lie two texels away and skip the direct neighbour, which therefore stays at 0
    // in this frame.
    EXPECT_NEAR(At(out, n, 3, 2)[0], 0.0f, 1e-5f);
    EXPECT_NEAR(At(out, n, 2, 2)[1], 0.0f, 1e-5f);
}

// ---- Copies ------------------------------------------------------------------------------

Rgba Distinct(int x, int y) { return {x / 8.0f, y / 8.0f, (x + y) / 16.0f, 0.25f + x * 0.05f + y * 0.01f}; }

TEST_F(AuxShaderTest, CaptureCopiesOnlyThePictureArea) {
    std::vector<float> input(8 * 8 * 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) Put(input, 8, x, y, Distinct(x, y));
    ShaderProgram& capture = Program(kEchoCopyFS);
    ASSERT_TRUE(capture.IsReady());
    // With maxUV 0.5 the centre of output texel x falls on (x + 0.5) / 8, the centre of the same
    // input texel. The copy is thus exact although the filter is linear.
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
    // Source and target have the same size, so each read hits a texel centre; the pass needs no
    // uniforms beyond its sampler.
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
            // Alpha runs from 0.35 to 0.96, so it differs between neighbours, stays below 1 and
            // never comes near 0.
            const float a = 0.35f + 0.08f * x + 0.01f * y;
            // The colour is premultiplied. shift changes green alone, wrapped into 0 .. 1, which
            // lets a second frame differ while alpha stays the same.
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
        // Receives the part of the texture the picture fills, because maxUV is the one uniform
        // that differs between the two runs.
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
    // A 5 x 3 previous field, matching the fieldTexel of the rows; only the motion row reads it.
    const GLuint prev = Uniform(5, 3, {0.2f, 0, 0.1f, 1});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShaderProgram& program = Program(row.fs);
        ASSERT_TRUE(program.IsReady());
        // Index 0 is the picture stored alone, index 1 the padded one.
        std::vector<float> out[2];
        for (int padded = 0; padded < 2; ++padded) {
            std::vector<Input> inputs = {{row.samplers[0], Stored(kPicW, kPicH, picture, padded ? kStorage : 0)}};
            if (row.samplers.size() > 1) inputs.push_back({row.samplers[1], prev});
            // The padded picture fills 8 / 16 = 0.5 by 6 / 16 = 0.375 of its texture.
            const float u = padded ? float(kPicW) / kStorage : 1.0f, v = padded ? float(kPicH) / kStorage : 1.0f;
            // 5 x 3 and 11 x 7 outputs put output texels over input texels and between them
            out[padded] = Draw(program, 11, 7, inputs, [&](ShaderProgram& p) { row.uniforms(p, u, v); });
        }
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 11; ++x) {
                SCOPED_TRACE(x * 100 + y);
                // The plain run is the reference, so no absolute values are needed: a tap that
                // filtered in magenta would make the two differ.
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
    // Two frames that differ only in green, so the reveal pass has a real change to find.
    const std::vector<float> picture = EdgePicture(), moved = EdgePicture(0.4f);
    std::vector<float> copies[2][2];  // [padded][this frame, previous frame]
    std::vector<float> fields[2];
    for (int padded = 0; padded < 2; ++padded) {
        const int size = padded ? kStorage : 0;
        // The copy has the size of the stored texture, padding included, so the padded run is
        // drawn at 16 x 16 and the plain one at 8 x 6.
        const int w = padded ? kStorage : kPicW, h = padded ? kStorage : kPicH;
        const float u = float(kPicW) / w, v = float(kPicH) / h;
        // Frame 0 is the earlier picture and later serves as prevTex; frame 1 is the moved one and
        // serves as curTex.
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
        // Only the picture area gets modest values, 0 to 0.2 in turn. In the plain run this covers
        // the whole texture, so the loud ones remain in the padded run alone.
        for (int y = 0; y < kPicH; ++y)
            for (int x = 0; x < kPicW; ++x) Put(hist, w, x, y, {0.1f * (x % 3), 0, 0, 1});
        fields[padded] = Draw(reveal, w, h,
                              {{"curTex", Texture(w, h, copies[padded][1])},
                               {"prevTex", Texture(w, h, copies[padded][0])},
                               {"histTex", Texture(w, h, hist)}},
                              [&](ShaderProgram& p) {
                                  // One texel of the storage in use, 1 / 16 or 1 / 8 across, which
                                  // is the same distance on the picture in both runs.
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
            // Beyond the picture the nearest edge texel is expected: storage texel (12, 3) must
            // equal picture texel (7, 3).
            const int px = std::min(x, kPicW - 1), py = std::min(y, kPicH - 1);
            for (int frame = 0; frame < 2; ++frame)
                ExpectRgba(At(copies[1][frame], kStorage, x, y), At(copies[0][frame], kPicW, px, py), 1e-5f);
            // The reveal field is compared inside the picture only, since beyond it the pass may
            // leave what it likes.
            if (x < kPicW && y < kPicH) ExpectRgba(At(fields[1], kStorage, x, y), At(fields[0], kPicW, x, y), 1e-5f);
        }
}

// Test that srcPM of a plain clamp-to-edge input is exactly the border clamp
// it replaces (texture at clamp(p, 0, 1) x maxUV), inside the picture and
// outside it, and that a padded GL_REPEAT input gives the same values.
TEST_F(AuxShaderTest, SourceReadIsTheEdgeClampAndIgnoresStorage) {
    // p runs from -0.25 to 1.25 across the target
    const char* const kMain = "\nvoid main() { fragColor = EXPR( i_uv / maxUV * 1.5 - 0.25 ); }\n";
    // Puts the name of the function under test into the shared main, so both programs evaluate the
    // same coordinates. The 4 is the length of the placeholder.
    auto withExpression = [&](const std::string& expression) {
        std::string main = kMain;
        main.replace(main.find("EXPR"), 4, expression);
        return main;
    };
    ShaderProgram& srcPM = LibraryProgram(withExpression("srcPM"));
    // The reference is a helper defined ahead of the same main and built through the same library,
    // so the two programs differ only in how they read the input.
    ShaderProgram& borderClamp = LibraryProgram(
        "\nvec4 borderClamp( vec2 p ) { return texture( inputTexture, clamp( p, 0.0, 1.0 ) * maxUV ); }" +
        withExpression("borderClamp"));
    ASSERT_TRUE(srcPM.IsReady());
    ASSERT_TRUE(borderClamp.IsReady());
    const std::vector<float> picture = EdgePicture();
    // p advances by 1.5 / 45 = 1 / 30 across and 1.5 / 33 = 1 / 22 up, far finer than the 8 x 6
    // picture, so reads fall between texels as well as outside the picture.
    const int w = 45, h = 33;
    auto draw = [&](ShaderProgram& program, int storage) {
        const float u = storage ? float(kPicW) / storage : 1.0f, v = storage ? float(kPicH) / storage : 1.0f;
        return Draw(program, w, h, {{"inputTexture", Stored(kPicW, kPicH, picture, storage)}},
                    [&](ShaderProgram& p) { p.SetVec2("maxUV", u, v); });
    };
    const std::vector<float> before = draw(borderClamp, 0), now = draw(srcPM, 0), stored = draw(srcPM, kStorage);
    // Compared without tolerance, as both programs must give the same floats for a plain input.
    // Draws that failed would return NaN, which is unequal even to itself.
    EXPECT_EQ(now, before);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            SCOPED_TRACE(x * 100 + y);
            // A padded texture has other texture coordinates and so other rounding, which calls
            // for a small tolerance here.
            ExpectRgba(At(stored, w, x, y), At(now, w, x, y), 1e-4f);
        }
}

}  // namespace
