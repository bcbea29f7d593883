// The safe-math and common shader library on the GPU: each row wraps one expression
// in a tiny program built the way the assembler builds one, draws it into a 1x1 float
// target over uniform input and mask-field textures, and reads the value back.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "EmbeddedShaders.h"
#include "framework/ShaderAssembly.h"
#include "runtime/RenderTarget.h"
#include "runtime/ScopedBindings.h"
#include "runtime/ScreenQuad.h"
#include "runtime/ShaderProgram.h"
#include "runtime/Snippets.h"
#include "tests/gl/GLContextFixture.h"

namespace {

using Rgba = std::array<float, 4>;

// Uses floor like the GLSL fract, so a negative input still lands in 0 to 1: -0.25 gives 0.75.
float Fract(float x) { return x - std::floor(x); }

// CPU references of the hashes, in float like the shader.
std::array<float, 3> Hash32(float x, float y) {
    // The three multipliers differ, so the two values built from x are not equal. The steps must
    // stay the same as the shader's hash32, or the row that compares them fails.
    float q[3] = {Fract(x * 0.1031f), Fract(y * 0.1030f), Fract(x * 0.0973f)};
    // This is dot(q, q.yxz + 33.33) written out. It is computed before the loop changes q, since
    // the sum needs the old values.
    const float d = q[0] * (q[1] + 33.33f) + q[1] * (q[0] + 33.33f) + q[2] * (q[2] + 33.33f);
    for (float& v : q) v += d;
    return {Fract((q[0] + q[1]) * q[2]), Fract((q[0] + q[2]) * q[1]), Fract((q[1] + q[2]) * q[0])};
}

// Unlike Hash32 it uses one multiplier throughout and the component order yzx in the dot product,
// so the two functions cannot share that code.
float Hash21(float x, float y) {
    float q[3] = {Fract(x * 0.1031f), Fract(y * 0.1031f), Fract(x * 0.1031f)};
    const float d = q[0] * (q[1] + 33.33f) + q[1] * (q[2] + 33.33f) + q[2] * (q[0] + 33.33f);
    for (float& v : q) v += d;
    return Fract((q[0] + q[1]) * q[2]);
}

// What the textures and mask uniforms hold for one evaluation. Rows fill it by position, so the
// order of the members matters; an empty pair of braces means empty textures, full frame and alpha
// source.
struct Scene {
    Rgba input{0, 0, 0, 0};  // premultiplied, the same everywhere
    Rgba field{0, 0, 0, 0};  // mask field, the same everywhere
    float scope = 0;         // 0 full frame, 1 person
    float maskSource = 0;    // 0 alpha, 1 luma key
};

// expression is pasted into a generated main inside vec4(...), and expected is compared channel by
// channel.
struct Row {
    const char* name;
    const char* expression;  // a vec4 expression
    Rgba expected;
    Scene scene;
};

class ShaderLibraryTest : public GLContextTest {
protected:
    void SetUp() override {
        GLContextTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the failure has
        // to be checked here before any GL call.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(quad.Initialise(false));
        ready = true;
    }

    // Runs even when SetUp failed, so ready guards the GL calls. The objects are deleted before
    // the base class is torn down, while the context is still there.
    void TearDown() override {
        if (ready) {
            for (GLuint texture : textures) glDeleteTextures(1, &texture);
            quad.Release();
        }
        textures.clear();
        GLContextTest::TearDown();
    }

    // Makes a 4x4 texture with the same value in all 16 texels, so neither the coordinate nor
    // linear filtering changes what is read. The name is kept in textures and deleted in TearDown,
    // not by the caller.
    GLuint Uniform(const Rgba& value) {
        std::vector<float> pixels;
        for (int i = 0; i < 16; ++i) pixels.insert(pixels.end(), value.begin(), value.end());
        GLuint texture = 0;
        glGenTextures(1, &texture);
        textures.push_back(texture);
        ffglex::Scoped2DTextureBinding binding(texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 4, 4, 0, GL_RGBA, GL_FLOAT, pixels.data());
        // The default minifying filter needs mipmaps. Just level 0 is uploaded, so without this
        // line the texture would be incomplete and not sample its value.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return texture;
    }

    // The value of a vec4 expression, compiled after the safe-math and common library
    // with the same rewrite the effect programs get. `zero` is a uniform 0 the
    // expression can use to keep the compiler from folding it. snippets go where
    // the runtime puts a plugin's included snippets: after the declarations.
    Rgba Evaluate(const std::string& expression, const Scene& scene, const std::string& snippets = "") {
        // The order matters: declarations first, then snippets, then the safe-math functions, then
        // the library and main that call them. The rewrite is applied to the library and the
        // expression alone; the snippets and the safe-math source go in as they are.
        std::string source = kStandardFragmentHeader;
        source += kEffectFragmentAdditions;
        source +=
            "uniform float Scope;\nuniform float Mask_Source;\nuniform float Luma_Key;\n"
            "uniform float Inertia;\nuniform float zero;\nvec2 fxUV;\nvec2 fxUV0;\n";
        source += snippets;
        source += kSafeMath;
        source += RewriteSafeMath(EffectLibrarySource() + "\nvoid main() { fragColor = vec4(" + expression + "); }\n");
        ShaderProgram program;
        // A comparison with NaN is false, so returning this makes each channel check fail and a
        // broken expression cannot pass by chance.
        const Rgba failed{NAN, NAN, NAN, NAN};
        if (!program.Compile(kEffectVS, nullptr, source.c_str())) {
            ADD_FAILURE() << "does not compile: " << expression;
            return failed;
        }
        RenderTarget target;
        if (!target.Initialise(1, 1, GL_RGBA32F)) {
            // The program is already held at this point, so the early return has to release it as
            // well.
            program.Release();
            ADD_FAILURE() << "no target";
            return failed;
        }
        // Pairs a sampler name with its texture; the position in the array below becomes the
        // texture unit. The textures are made before any unit is filled, because Uniform binds and
        // unbinds on the active unit.
        struct Unit {
            const char* sampler;
            GLuint texture;
        };
        // echo textures hold their own index so a read shows which one it came from
        const Unit units[] = {{"inputTexture", Uniform(scene.input)}, {"maskField", Uniform(scene.field)},
                              {"physField", Uniform({0, 0, 0, 0})},   {"echoTex0", Uniform({0, 0, 0, 1})},
                              {"echoTex1", Uniform({1, 0, 0, 1})},    {"echoTex2", Uniform({2, 0, 0, 1})},
                              {"echoTex3", Uniform({3, 0, 0, 1})}};
        {
            ScopedFBOBinding fboBinding(target.GetFramebuffer(), true);
            glViewport(0, 0, 1, 1);
            ScopedShaderBinding shaderBinding(program.GetGLID());
            // Serves as the unit to activate and as the value of the sampler uniform. After the
            // loop it holds the number of units used, 7, which bounds the cleanup loop.
            GLint unit = 0;
            for (const Unit& u : units) {
                glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
                glBindTexture(GL_TEXTURE_2D, u.texture);
                program.SetInt(u.sampler, unit++);
            }
            program.SetVec2("maxUV", 1, 1);
            program.SetVec2("resolution", 64, 64);
            // One texel of the 4x4 field texture is 1/4 of its width.
            program.SetVec2("fieldTexel", 0.25f, 0.25f);
            program.SetFloat("Scope", scene.scope);
            program.SetFloat("Mask_Source", scene.maskSource);
            // The mask rows lie on both sides of this threshold, with grey 0.5 above it and 0.05
            // below.
            program.SetFloat("Luma_Key", 0.12f);
            program.SetFloat("Inertia", 1);
            program.SetFloat("zero", 0);
            quad.Draw();
            // Each unit used is unbound and unit 0 made active again, so the next evaluation does
            // not start with these textures in place.
            for (GLint u = 0; u < unit; ++u) {
                glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(u));
                glBindTexture(GL_TEXTURE_2D, 0);
            }
            glActiveTexture(GL_TEXTURE0);
        }
        const std::vector<float> pixels = ReadFloats(target.GetFramebuffer(), 1, 1);
        target.Release();
        program.Release();
        return {pixels[0], pixels[1], pixels[2], pixels[3]};
    }

    // Every row's value within tolerance of the one it expects.
    template <size_t N>
    void ExpectRows(const Row (&rows)[N], float tolerance, const std::string& snippets = "") {
        // Each row builds and draws its own program, so one failing row does not stop the rest,
        // and the trace names it.
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const Rgba got = Evaluate(row.expression, row.scene, snippets);
            // The tolerance is absolute. Indexing the literal "rgba" turns the channel number into
            // its letter for the message.
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(got[c], row.expected[c], tolerance) << "channel "
                                                                << "rgba"[c];
        }
    }

    ScreenQuad quad;
    // Set once the quad exists, and read by TearDown to decide whether there is anything to
    // delete.
    bool ready = false;
    std::vector<GLuint> textures;
};

// The field has the same value everywhere and so no slope, while its rgb is at full strength; the
// input is transparent.
const Scene kFlatFullField{{0, 0, 0, 0}, {1, 1, 1, 0.5f}};

TEST_F(ShaderLibraryTest, GuardedMathAndHelpersGiveTheirDefinedValues) {
    // Computed with the same arguments, (3, 7), as the hash row below.
    const auto h = Hash32(3, 7);
    // The divisors in the log row are the logarithms of 1e-30, so the log of 0 is expected to act
    // as if the input were 1e-30. In the last row outPM gives (0, 0.8, 0.4, 0.8); half of that
    // shows through an alpha of 0.5, so green is 0.4, blue 0.2 and alpha 0.5 + 0.4 = 0.9.
    const Row rows[] = {
        {"safePM limits rgb to alpha", "safePM(vec4(0.8, 0.2, 0.2, 0.5))", {0.5f, 0.2f, 0.2f, 0.5f}, {}},
        // the NaN is built at run time: 0.0 / zero would be folded to 0
        {"safePM of a NaN channel is transparent black",
         "safePM(vec4(uintBitsToFloat(0x7FC00000u + uint(zero)), 0.2, 0.2, 0.5))",
         {0, 0, 0, 0},
         {}},
        {"safePM of an infinite channel is transparent black",
         "safePM(vec4(0.3, 1.0 / zero, 0.2, 0.5))",
         {0, 0, 0, 0},
         {}},
        {"safePM clamps out-of-range values", "safePM(vec4(-0.5, 2.0, 0.3, 1.5))", {0, 1, 0.3f, 1}, {}},
        {"smoothstep with equal edges is a step at the edge",
         "vec4(smoothstep(0.3, 0.3, 0.2999 + zero), smoothstep(0.3, 0.3, 0.3 + zero), "
         "smoothstep(0.3, 0.3, 0.31 + zero), smoothstep(vec2(0.3), vec2(0.3), vec2(0.1 + zero)).x)",
         {0, 1, 1, 0},
         {}},
        {"normalize of zero faces the viewer, atan of the origin is 0",
         "vec4(normalize(vec3(zero)), atan(zero, zero))",
         {0, 0, 1, 0},
         {}},
        {"pow of a negative base and sqrt of a negative are about 0",
         "vec4(pow(-2.0 + zero, 2.0), sqrt(-1.0 + zero), normalize(vec2(zero)))",
         {0, 0, 0, 0},
         {}},
        {"log and log2 of 0 stay finite", "vec4(log(zero) / -69.0776, log2(zero) / -99.6578, 0, 0)", {1, 1, 0, 0}, {}},
        {"hex splits a 24-bit colour", "vec4(hex(0xFF8000), 0)", {1, 128.0f / 255.0f, 0, 0}, {}},
        {"hash32 and hash21",
         "vec4(hash32(vec2(3.0, 7.0)), hash21(vec2(3.0, 7.0)))",
         {h[0], h[1], h[2], Hash21(3, 7)},
         {}},
        {"rot2 turns anticlockwise",
         "vec4(rot2(1.5707963) * vec2(1, 0), rot2(1.5707963) * vec2(0, 1))",
         {0, 1, -1, 0},
         {}},
        {"grad4 runs through its stops",
         "vec4(grad4(0.5, vec3(0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)), grad4(2.0, vec3(0), vec3(0), "
         "vec3(0), vec3(0.25)).z)",
         {0.5f, 0.5f, 0, 0.25f},
         {}},
        {"echoAt beyond the third frame reads the oldest",
         "vec4(echoAt(0, vec2(0.5)).r, echoAt(2, vec2(0.5)).r, echoAt(3, vec2(0.5)).r, echoAt(7, vec2(0.5)).r)",
         {0, 2, 3, 3},
         {}},
        {"over and outPM", "over(vec4(0.2, 0, 0, 0.5), outPM(vec3(0, 1.5, 0.5), 0.8))", {0.2f, 0.4f, 0.2f, 0.9f}, {}},
    };
    // About half of one 8-bit step, which is 1/255.
    ExpectRows(rows, 2e-3f);
}

// Test that an effect may include the snippets next to the library: the
// simplex noise the noise snippet and the library both carry is defined once,
// and the snippet's noise is the library's.
TEST_F(ShaderLibraryTest, SnippetsBesideTheLibraryCompileAndShareItsNoise) {
    std::string noise, all;
    // One pass collects two sources: noise gets the noise snippet by itself, and all gets the
    // whole table in its own order.
    for (const auto& [id, text] : SnippetTable()) {
        all += text;
        if (id == SnippetNoise) noise = text;
    }
    // The first two rows subtract the two functions at the same point, so agreement shows as 0.
    // The constant 1 in alpha tells a drawn result from a blank one. The fbm3 row uses step to
    // turn each bound into 1 for held and 0 for broken.
    const Row rows[] = {
        {"simplex3d is snoise",
         "vec4(simplex3d(vec3(0.31, 1.7, 2.9) + zero) - snoise(vec3(0.31, 1.7, 2.9) + zero), "
         "simplex3d(vec3(-4.2, 0.5, 8.25) + zero) - snoise(vec3(-4.2, 0.5, 8.25) + zero), 0, 1)",
         {0, 0, 0, 1},
         {}},
        {"one octave of fractal_noise is half of snoise",
         "vec4(fractal_noise(vec3(0.31, 1.7, 2.9) + zero, 1) - 0.5 * snoise(vec3(0.31, 1.7, 2.9) + zero), 0, 0, 1)",
         {0, 0, 0, 1},
         {}},
        {"fbm3 of the library stays in 0..1",
         "vec4(step(0.0, fbm3(vec3(0.31, 1.7, 2.9) + zero)), step(fbm3(vec3(0.31, 1.7, 2.9) + zero), 1.0), 0, 1)",
         {1, 1, 0, 1},
         {}},
    };
    // Runs the rows with the noise snippet alone and then with the whole table, since another
    // snippet could clash with a library name. The addresses are compared just to choose the
    // label.
    for (const std::string* snippets : {&noise, &all}) {
        SCOPED_TRACE(snippets == &noise ? "noise snippet" : "every snippet");
        // Kept very tight, because both names should run the same noise code and the remaining
        // values are exact zeros and ones.
        ExpectRows(rows, 1e-6f, *snippets);
    }
}

TEST_F(ShaderLibraryTest, MaskFollowsScopeAndSource) {
    // The last two numbers of each scene are scope and mask source. The first row has scope 0 with
    // an empty input and the luma source, yet expects 1; the other mask rows use scope 1, where
    // the source decides.
    const Row rows[] = {
        {"full frame is 1 whatever the source", "vec4(maskAt(vec2(0.5)))", {1, 1, 1, 1}, {{0, 0, 0, 0}, {}, 0, 1}},
        {"alpha source reads alpha",
         "vec4(maskAt(vec2(0.5)))",
         {0.4f, 0.4f, 0.4f, 0.4f},
         {{0.1f, 0.1f, 0.1f, 0.4f}, {}, 1, 0}},
        {"luma key above the threshold", "vec4(maskAt(vec2(0.5)))", {1, 1, 1, 1}, {{0.5f, 0.5f, 0.5f, 1}, {}, 1, 1}},
        {"luma key below the threshold", "vec4(maskAt(vec2(0.5)))", {0, 0, 0, 0}, {{0.05f, 0.05f, 0.05f, 1}, {}, 1, 1}},
        {"luma key of a transparent bright pixel is 0",
         "vec4(maskAt(vec2(0.5)))",
         {0, 0, 0, 0},
         {{1, 1, 1, 0}, {}, 1, 1}},
        {"srcPM clamps outside the picture",
         "srcPM(vec2(-3.0, 7.0)) - srcPM(vec2(0.0, 1.0))",
         {0, 0, 0, 0},
         {{0.2f, 0.4f, 0.6f, 0.8f}, {}, 1, 0}},
    };
    ExpectRows(rows, 1e-3f);
}

TEST_F(ShaderLibraryTest, LooksLeaveFlatOrEmptyFieldsAlone) {
    // Full frame, with both the input and the mask field zero everywhere.
    const Scene empty{};
    // The first row has a full strength field without slope. The second has a field with mixed
    // values but an amount of 0.001, so it checks that a nearly zero amount leaves the colour as
    // it was.
    const Row rows[] = {
        {"vol3D over a flat full field returns its input",
         "vec4(vol3D(vec3(0.3, 0.6, 0.9), vec2(0.5), 1.0), 0)",
         {0.3f, 0.6f, 0.9f, 0},
         kFlatFullField},
        {"vol3D with amt 0.001 returns its input",
         "vec4(vol3D(vec3(0.3, 0.6, 0.9), vec2(0.5), 0.001), 0)",
         {0.3f, 0.6f, 0.9f, 0},
         Scene{{}, {0.5f, 0.2f, 0.7f, 0.1f}}},
        {"rimTube3 of width 0 is transparent",
         "rimTube3(vec2(0.5), 0.0, vec3(1), vec3(1), vec3(1), 0.9, 0.35, 0.55)",
         {0, 0, 0, 0},
         kFlatFullField},
        {"make3DPM of transparent colour over an empty field",
         "make3DPM(vec4(0), vec2(0.5), 0.9, 0.6, 0.7)",
         {0, 0, 0, 0},
         empty},
    };
    // Tighter than the tolerance for the helpers, because these rows expect the input back or
    // plain zero.
    ExpectRows(rows, 1e-4f);
}

}  // namespace
