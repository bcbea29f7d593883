// The auxiliary passes' shared fixture: tiny float textures drawn into tiny
// float targets and read back, and the CPU references the passes are checked
// against. One test file per pass family includes it.
#pragma once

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

namespace auxtest {

using Rgba = std::array<float, 4>;

// ---- CPU references -------------------------------------------------------

inline float Smooth(float a, float b, float x) {
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The field stabiliser's blend of one channel.
inline float FieldStabBlend(float prev, float cur, float amin) {
    const float k = std::clamp(amin + Smooth(0.06f, 0.35f, std::fabs(cur - prev)), 0.0f, 1.0f);
    return prev + (cur - prev) * k;
}

// Gaussian blur of a line with clamp-to-edge reads, as the blur pass samples it.
inline std::vector<float> BlurLine(const std::vector<float>& line, int radius, float twoSigmaSq, int stride) {
    const int n = static_cast<int>(line.size());
    std::vector<float> out(line.size());
    for (int x = 0; x < n; ++x) {
        double sum = 0.0, weights = 0.0;
        for (int i = -radius; i <= radius; ++i) {
            const double w = std::exp(-static_cast<double>(i * i) / twoSigmaSq);
            sum += w * line[static_cast<size_t>(std::clamp(x + i * stride, 0, n - 1))];
            weights += w;
        }
        out[static_cast<size_t>(x)] = static_cast<float>(sum / weights);
    }
    return out;
}

inline Rgba At(const std::vector<float>& pixels, int w, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * w + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

inline void ExpectRgba(const Rgba& got, const Rgba& want, float tolerance) {
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(got[c], want[c], tolerance) << "channel "
                                                << "rgba"[c];
}

inline std::vector<float> Filled(int w, int h, const Rgba& value) {
    std::vector<float> pixels;
    pixels.reserve(static_cast<size_t>(w) * h * 4);
    for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), value.begin(), value.end());
    return pixels;
}

inline void Put(std::vector<float>& pixels, int w, int x, int y, const Rgba& value) {
    std::copy(value.begin(), value.end(), pixels.begin() + static_cast<long>((static_cast<size_t>(y) * w + x) * 4));
}

// ---- Fixture ----------------------------------------------------------------

class AuxShaderTest : public GLContextTest {
protected:
    struct Input {
        const char* sampler;
        GLuint texture;
    };

    void SetUp() override {
        GLContextTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(quad.Initialise(false));
        ready = true;
    }

    void TearDown() override {
        if (ready) {
            for (auto& program : programs) program->Release();
            for (GLuint texture : textures) glDeleteTextures(1, &texture);
            quad.Release();
        }
        programs.clear();
        textures.clear();
        GLContextTest::TearDown();
    }

    // An auxiliary pass's program, assembled as the pipeline assembles it.
    ShaderProgram& Program(const char* fragmentSource) {
        sources.push_back(AssemblePassSource(fragmentSource));
        return Compiled(kQuadVS, sources.back().c_str());
    }

    ShaderProgram& Compiled(const char* vertexSource, const char* fragmentSource) {
        programs.push_back(std::make_unique<ShaderProgram>());
        programs.back()->Compile(vertexSource, nullptr, fragmentSource);
        return *programs.back();
    }

    // A main over the common library, built as the effect programs are; the
    // effect vertex shader gives it i_uv = quad coordinate x maxUV.
    ShaderProgram& LibraryProgram(const std::string& main) {
        std::string source = kStandardFragmentHeader;
        source += kEffectFragmentAdditions;
        source +=
            "uniform float Scope;\nuniform float Mask_Source;\nuniform float Luma_Key;\n"
            "uniform float Inertia;\nvec2 fxUV;\nvec2 fxUV0;\n";
        source += kSafeMath;
        source += RewriteSafeMath(EffectLibrarySource() + main);
        sources.push_back(source);
        return Compiled(kEffectVS, sources.back().c_str());
    }

    // A float texture, linear and clamp-to-edge like the pipeline's targets;
    // row 0 is the bottom row, as the targets are read back.
    GLuint Texture(int w, int h, const std::vector<float>& rgba) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        textures.push_back(texture);
        ffglex::Scoped2DTextureBinding binding(texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, rgba.data());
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
        if (storage == 0) return Texture(w, h, picture);
        std::vector<float> texels = Filled(storage, storage, {1, 0, 1, 1});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) Put(texels, storage, x, y, At(picture, w, x, y));
        const GLuint texture = Texture(storage, storage, texels);
        ffglex::Scoped2DTextureBinding binding(texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        return texture;
    }

    // Draws one pass into a fresh w x h RGBA32F target; inputs go to units 0, 1, 2 ...
    std::vector<float> Draw(ShaderProgram& program, int w, int h, const std::vector<Input>& inputs,
                            const std::function<void(ShaderProgram&)>& uniforms = {}) {
        return DrawOutputs(program, w, h, inputs, uniforms, 1)[0];
    }

    // The same for a pass with outputs 0 .. count-1, each into its own target.
    std::vector<std::vector<float>> DrawOutputs(ShaderProgram& program, int w, int h, const std::vector<Input>& inputs,
                                                const std::function<void(ShaderProgram&)>& uniforms, int count) {
        const std::vector<float> nan(static_cast<size_t>(w) * h * 4, std::numeric_limits<float>::quiet_NaN());
        std::vector<std::vector<float>> failed(static_cast<size_t>(count), nan);
        if (!program.IsReady()) {
            ADD_FAILURE() << "program did not compile";
            return failed;
        }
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
            ScopedFBOBinding fboBinding(target.GetFramebuffer(), true);
            glViewport(0, 0, w, h);
            ScopedShaderBinding shaderBinding(program.GetGLID());
            for (size_t unit = 0; unit < inputs.size(); ++unit) {
                glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
                glBindTexture(GL_TEXTURE_2D, inputs[unit].texture);
                program.SetInt(inputs[unit].sampler, static_cast<GLint>(unit));
            }
            if (uniforms) uniforms(program);
            quad.Draw();
            for (size_t unit = 0; unit < inputs.size(); ++unit) {
                glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
                glBindTexture(GL_TEXTURE_2D, 0);
            }
            glActiveTexture(GL_TEXTURE0);
        }
        std::vector<std::vector<float>> pixels;
        for (int i = 0; i < count; ++i) pixels.push_back(ReadFloats(targets[i].GetFramebuffer(), w, h));
        target.Release();
        for (int i = 0; i < count; ++i) targets[i].Release();
        return pixels;
    }

    // One physics step as the pipeline draws it: the flow's inputs (with their
    // margin) first, then the physics program; outputs 0 and 1 of the step.
    std::vector<std::vector<float>> DrawPhysics(int w, int h, GLuint field, GLuint physTex, GLuint physVTex, float dt,
                                                float warm, float inertia) {
        ShaderProgram& prep = Program(kFlowPrepFS);
        ShaderProgram& phys = Program(kPhysFS);
        const int m = kFlowMargin, fw = w + 2 * m, fh = h + 2 * m;
        const std::vector<float> flow =
            Draw(prep, fw, fh, {{"fieldTex", field}, {"physVTex", physVTex}}, [&](ShaderProgram& p) {
                p.SetVec2("fieldTexel", 1.0f / w, 1.0f / h);
                p.SetFloat("margin", static_cast<float>(m));
            });
        return DrawOutputs(
            phys, w, h,
            {{"fieldTex", field}, {"physTex", physTex}, {"physVTex", physVTex}, {"flowTex", Texture(fw, fh, flow)}},
            [&](ShaderProgram& p) {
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
    bool ready = false;
    std::vector<std::unique_ptr<ShaderProgram>> programs;
    std::vector<GLuint> textures;
    std::vector<std::string> sources;
};

}  // namespace auxtest
