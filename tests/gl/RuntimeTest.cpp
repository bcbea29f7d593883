// Shader programs, the program registry, render targets, the quad and the
// scoped bindings, in a real GL context.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "EmbeddedShaders.h"
#include "runtime/RenderTarget.h"
#include "runtime/ScopedBindings.h"
#include "runtime/ScreenQuad.h"
#include "runtime/ShaderProgram.h"
#include "tests/gl/GLContextFixture.h"

namespace {

// The quad supplies positions at location 0 and texture coordinates at location 1, so these
// numbers must agree with ScreenQuad. The vec2 output uv is what the link failure shader below
// contradicts.
const char* kVS = R"(#version 410 core
layout(location = 0) in vec4 vPosition;
layout(location = 1) in vec2 vUV;
out vec2 uv;
void main() { gl_Position = vPosition; uv = vUV; }
)";

// The uv term is multiplied by 0 and adds nothing to the colour. colour does affect the output, so
// it stays an active uniform that a lookup can find.
const char* kFS = R"(#version 410 core
in vec2 uv;
out vec4 fragColor;
uniform vec4 colour;
void main() { fragColor = colour + vec4(uv, 0.0, 0.0) * 0.0; }
)";

// Writes the interpolated uv into red and green, so a pixel read back tells where on the quad it
// was drawn. It also serves as a second, different source for the sharing test.
const char* kUVFS = R"(#version 410 core
in vec2 uv;
out vec4 fragColor;
void main() { fragColor = vec4(uv, 0.25, 1.0); }
)";

// The missing semicolon after vec4(1.0) is deliberate and makes compilation fail.
const char* kBrokenFS = R"(#version 410 core
out vec4 fragColor;
void main() { fragColor = vec4(1.0) }
)";

// Compiles alone but declares an input no vertex output feeds with a
// mismatched type, which fails at link time.
const char* kLinkFailFS = R"(#version 410 core
in vec3 uv;
out vec4 fragColor;
void main() { fragColor = vec4(uv, 1.0); }
)";

using RuntimeTest = GLContextTest;

TEST_F(RuntimeTest, IdenticalSourcesShareOneProgramUntilTheLastRelease) {
    // Counts are compared with this starting value, so the test does not depend on the registry
    // being empty.
    const size_t entriesBefore = ProgramRegistryEntryCount();
    ShaderProgram a, b, c;
    ASSERT_TRUE(a.Compile(kVS, nullptr, kFS));
    ASSERT_TRUE(b.Compile(kVS, nullptr, kFS));
    ASSERT_TRUE(c.Compile(kVS, nullptr, kUVFS));
    EXPECT_EQ(a.GetGLID(), b.GetGLID());
    EXPECT_NE(a.GetGLID(), c.GetGLID());
    // Three objects add two entries, because a and b have the same sources and share one.
    EXPECT_EQ(ProgramRegistryEntryCount(), entriesBefore + 2);

    // Kept in a local because Release sets the object's own ID to 0, and the program must still be
    // queried afterwards.
    const GLuint shared = a.GetGLID();
    a.Release();
    EXPECT_EQ(a.GetGLID(), 0u);
    EXPECT_TRUE(glIsProgram(shared));
    b.Release();
    // glDeleteProgram merely marks a program that is current and deletes it later, so this check
    // also relies on the shared program not being in use.
    EXPECT_FALSE(glIsProgram(shared));
    c.Release();
    EXPECT_EQ(ProgramRegistryEntryCount(), entriesBefore);
    a.Release();  // releasing an empty object is harmless
}

TEST_F(RuntimeTest, ProgramsAreNotSharedAcrossContexts) {
    ShaderProgram a;
    ASSERT_TRUE(a.Compile(kVS, nullptr, kFS));
    const GLuint first = a.GetGLID();
    {
        // Creating the second context makes it current, so b is compiled there. GL names belong to
        // a context and both programs may have the same number, which is why the two IDs are not
        // compared.
        vadaz::GLContext other;
        ASSERT_TRUE(other.Create());
        ShaderProgram b;
        ASSERT_TRUE(b.Compile(kVS, nullptr, kFS));
        EXPECT_TRUE(glIsProgram(b.GetGLID()));
        EXPECT_EQ(ProgramRegistryEntryCount() >= 2, true);
        // b has to be released while its own context is current, before Destroy.
        b.Release();
        EXPECT_EQ(other.ErrorCount(), 0u) << other.ErrorReport();
        other.Destroy();
    }
    // GL calls act on the current context, so the fixture's one must be current again before first
    // is queried and a is released.
    ASSERT_TRUE(context.MakeCurrent());
    EXPECT_TRUE(glIsProgram(first));
    a.Release();
}

TEST_F(RuntimeTest, CompileErrorIsReportedOnceWithItsStagePrefix) {
    // The third row compiles both stages and fails at link time, yet its message is expected under
    // the fragment prefix too.
    struct Case {
        const char* vs;
        const char* fs;
        const char* prefix;
    } cases[] = {
        {kVS, kBrokenFS, "Fragment Shader error: "},
        {"#version 410 core\nvoid main() { gl_Position = vec4(0) }\n", kFS, "Vertex Shader error: "},
        {kVS, kLinkFailFS, "Fragment Shader error: "},
    };
    for (const Case& c : cases) {
        ShaderProgram program;
        // Output is captured around Compile alone, so the text examined below holds what that one
        // call printed.
        testing::internal::CaptureStdout();
        const bool ok = program.Compile(c.vs, nullptr, c.fs);
        const std::string out = testing::internal::GetCapturedStdout();
        context.ClearErrors();  // Mesa also reports a failed compile as a debug error
        EXPECT_FALSE(ok);
        EXPECT_EQ(program.GetGLID(), 0u);
        // rfind with position 0 can match at the start alone, so this means "begins with the
        // prefix".
        EXPECT_EQ(out.rfind(c.prefix, 0), 0u) << out;
        size_t messages = 0;
        // Looks for the part both prefixes share, so a second message from the other stage would
        // be counted as well.
        for (size_t p = out.find("Shader error: "); p != std::string::npos; p = out.find("Shader error: ", p + 1))
            ++messages;
        EXPECT_EQ(messages, 1u) << out;
        // The extra 1 allows for a newline: the fragment prefix has 23 characters, so 24 would be
        // a prefix and a line end with no log text.
        EXPECT_GT(out.size(), std::string(c.prefix).size() + 1) << "the log follows the prefix";
    }
}

TEST_F(RuntimeTest, EmptySourcesAreRefusedWithoutReleasingTheHeldProgram) {
    ShaderProgram program;
    ASSERT_TRUE(program.Compile(kVS, nullptr, kFS));
    const GLuint held = program.GetGLID();
    // Empty and null vertex sources and an empty fragment source are refused, while null as the
    // second argument is accepted, as the first Compile shows. A refusal must come before the held
    // program is given up.
    EXPECT_FALSE(program.Compile("", nullptr, kFS));
    EXPECT_FALSE(program.Compile(nullptr, nullptr, kFS));
    EXPECT_FALSE(program.Compile(kVS, nullptr, ""));
    EXPECT_EQ(program.GetGLID(), held);
    EXPECT_TRUE(glIsProgram(held));
    program.Release();
}

TEST_F(RuntimeTest, DeadRegistryEntryIsNotReused) {
    ShaderProgram a;
    ASSERT_TRUE(a.Compile(kVS, nullptr, kFS));
    glDeleteProgram(a.GetGLID());  // destroyed behind the registry's back
    ShaderProgram b;
    ASSERT_TRUE(b.Compile(kVS, nullptr, kFS));
    // The GL may hand out the freed name again, so the test asks whether b's program is alive and
    // does not compare it with a's ID.
    EXPECT_TRUE(glIsProgram(b.GetGLID()));
    b.Release();
    a.Release();
}

TEST_F(RuntimeTest, UniformLocationsAreCachedIncludingMisses) {
    ShaderProgram program;
    ASSERT_TRUE(program.Compile(kVS, nullptr, kFS));
    EXPECT_GE(program.FindUniform("colour"), 0);
    EXPECT_EQ(program.FindUniform("absent"), -1);
    // Asked twice on purpose: the second call must give -1 again from the remembered miss.
    EXPECT_EQ(program.FindUniform("absent"), -1);
    // glUniform calls act on the current program, so it must be bound before the setters run. End
    // unbinds it again before Release.
    ScopedShaderBinding binding(program.GetGLID());
    program.SetVec4("colour", 1, 0, 0, 1);
    program.SetFloat("absent", 1.0f);  // ignored by the GL, no error
    binding.End();
    program.Release();
}

TEST_F(RuntimeTest, QuadDrawsTheFullTargetWithBottomLeftOrigin) {
    ShaderProgram program;
    ASSERT_TRUE(program.Compile(kVS, nullptr, kUVFS));
    ScreenQuad quad;
    ASSERT_TRUE(quad.Initialise(false));
    RenderTarget target;
    // Width and height differ so that swapped axes would show, and the float format keeps the
    // coordinates from being rounded to 8 bits.
    ASSERT_TRUE(target.Initialise(4, 2, GL_RGBA32F));
    {
        ScopedFBOBinding fbo(target.GetFramebuffer(), true);
        // The viewport is context state and does not follow the framebuffer, so it has to be set
        // to the target's size by hand.
        glViewport(0, 0, 4, 2);
        ScopedShaderBinding shader(program.GetGLID());
        quad.Draw();
    }
    const std::vector<float> px = ReadFloats(target.GetFramebuffer(), 4, 2);
    // Pixel (x, y) centre: uv = ((x + 0.5) / 4, (y + 0.5) / 2).
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Four floats per pixel, bottom row first. Pixel (1, 1) starts at index 20 and should
            // hold uv (0.375, 0.75).
            const float* p = &px[(y * 4 + x) * 4];
            EXPECT_NEAR(p[0], (x + 0.5f) / 4.0f, 1e-4) << x << "," << y;
            EXPECT_NEAR(p[1], (y + 0.5f) / 2.0f, 1e-4) << x << "," << y;
            EXPECT_NEAR(p[3], 1.0f, 1e-6);
        }
    }
    quad.Release();
    EXPECT_EQ(quad.GetVertexArray(), 0u);
    quad.Draw();  // empty quad draws nothing
    target.Release();
    program.Release();
}

TEST_F(RuntimeTest, RenderTargetFormatsAndRefusals) {
    for (GLenum format : {GL_RGBA8, GL_RGBA16F, GL_RGBA32F}) {
        RenderTarget target;
        ASSERT_TRUE(target.Initialise(3, 5, format)) << format;
        // The hardware size equals the picture size, so the texture has no padding.
        const FFGLTextureStruct info = target.GetTextureInfo();
        EXPECT_EQ(info.Width, 3u);
        EXPECT_EQ(info.HardwareWidth, 3u);
        EXPECT_EQ(info.Height, 5u);
        EXPECT_EQ(info.HardwareHeight, 5u);
        EXPECT_EQ(info.Handle, target.GetColourTexture());
        GLint internal = 0;
        glBindTexture(GL_TEXTURE_2D, target.GetColourTexture());
        // Asks the GL what it allocated instead of trusting the format the target reports about
        // itself.
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(static_cast<GLenum>(internal), format);

        const GLuint texture = target.GetColourTexture();
        EXPECT_FALSE(target.Initialise(8, 8, format));  // a ready target is not re-initialised
        EXPECT_EQ(target.GetColourTexture(), texture);
        EXPECT_EQ(target.GetWidth(), 3u);
        target.Release();
        EXPECT_EQ(target.GetFramebuffer(), 0u);
        EXPECT_EQ(target.GetColourTexture(), 0u);
        EXPECT_EQ(target.GetWidth(), 0u);
        // Release clears the names and the size but keeps the format. Calling it a second time, as
        // below, must do no harm.
        EXPECT_EQ(target.GetInternalFormat(), format);
        target.Release();
    }
}

TEST_F(RuntimeTest, RenderTargetRefusesSizesTheGLCannotAllocate) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // Zero width, zero height, and one texel over the limit: where the maximum is 16384, the last
    // row asks for 16385.
    const GLuint sizes[][2] = {{0, 4}, {4, 0}, {static_cast<GLuint>(maxSize) + 1, 4}};
    for (const auto& s : sizes) {
        RenderTarget target;
        EXPECT_FALSE(target.Initialise(s[0], s[1], GL_RGBA8));
        EXPECT_EQ(target.GetFramebuffer(), 0u);
        EXPECT_EQ(target.GetColourTexture(), 0u);
    }
}

TEST_F(RuntimeTest, IncompleteRenderTargetIsReleasedAndBindingsRestored) {
    RenderTarget host;
    ASSERT_TRUE(host.Initialise(2, 2, GL_RGBA8));
    // A framebuffer other than 0 is bound first, so putting the caller's binding back can be told
    // apart from simply unbinding.
    glBindFramebuffer(GL_FRAMEBUFFER, host.GetFramebuffer());
    RenderTarget target;
    // A depth format cannot be a colour attachment: the framebuffer is incomplete.
    // (Allocating it with GL_RGBA data is itself an error, so clear that one.)
    const bool ok = target.Initialise(2, 2, GL_DEPTH_COMPONENT32F);
    context.ClearErrors();
    EXPECT_FALSE(ok);
    EXPECT_EQ(target.GetFramebuffer(), 0u);
    EXPECT_EQ(target.GetColourTexture(), 0u);
    GLint draw = 0, read = 0;
    // Draw and read bindings are separate state, so each is queried by itself.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    EXPECT_EQ(static_cast<GLuint>(draw), host.GetFramebuffer());
    EXPECT_EQ(static_cast<GLuint>(read), host.GetFramebuffer());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    host.Release();
}

TEST_F(RuntimeTest, ScopedBindingsUndoThemselvesOnce) {
    RenderTarget a, b;
    ASSERT_TRUE(a.Initialise(2, 2, GL_RGBA8));
    ASSERT_TRUE(b.Initialise(2, 2, GL_RGBA8));
    // Draw and read get different framebuffers, so restoring one of them, or setting both to the
    // same one, would be noticed.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, a.GetFramebuffer());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, b.GetFramebuffer());
    auto bound = [](GLenum which) {
        GLint name = 0;
        glGetIntegerv(which, &name);
        return static_cast<GLuint>(name);
    };
    {
        ScopedFBOBinding restoring(b.GetFramebuffer(), true);
        EXPECT_EQ(bound(GL_DRAW_FRAMEBUFFER_BINDING), b.GetFramebuffer());
    }
    EXPECT_EQ(bound(GL_DRAW_FRAMEBUFFER_BINDING), a.GetFramebuffer());
    EXPECT_EQ(bound(GL_READ_FRAMEBUFFER_BINDING), b.GetFramebuffer());
    {
        // With false, ending the binding goes to framebuffer 0 and not back to a, which was bound
        // before.
        ScopedFBOBinding plain(b.GetFramebuffer(), false);
        plain.End();
        EXPECT_EQ(bound(GL_DRAW_FRAMEBUFFER_BINDING), 0u);
        // Binding a after End makes a second undo visible: if the destructor acted again, the
        // binding would drop to 0.
        glBindFramebuffer(GL_FRAMEBUFFER, a.GetFramebuffer());
    }  // ended already: the destructor does nothing more
    EXPECT_EQ(bound(GL_DRAW_FRAMEBUFFER_BINDING), a.GetFramebuffer());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    {
        ScopedSamplerActivation unit(5);
        EXPECT_EQ(bound(GL_ACTIVE_TEXTURE), static_cast<GLuint>(GL_TEXTURE5));
        // Declared after the unit activation and so destroyed before it, while unit 5 is still
        // active. In the other order the texture would be unbound on unit 0 and stay on unit 5.
        ffglex::Scoped2DTextureBinding texture(a.GetColourTexture());
        EXPECT_EQ(bound(GL_TEXTURE_BINDING_2D), a.GetColourTexture());
    }
    EXPECT_EQ(bound(GL_ACTIVE_TEXTURE), static_cast<GLuint>(GL_TEXTURE0));
    // Texture bindings belong to a unit, so unit 5 must be active again to see that its binding
    // was cleared.
    glActiveTexture(GL_TEXTURE5);
    EXPECT_EQ(bound(GL_TEXTURE_BINDING_2D), 0u);
    glActiveTexture(GL_TEXTURE0);
    a.Release();
    b.Release();
}

// Two hosts with two contexts on two threads compile through the registry at
// once; run under ThreadSanitizer in CI.
TEST(ProgramRegistryThreadsTest, TwoContextsCompileConcurrently) {
    // The workers count problems here, and the test thread checks the total after joining them.
    std::atomic<int> failures{0};
    auto worker = [&failures](int seed) {
        // A context can be current on just one thread at a time, so each worker creates and
        // destroys its own.
        vadaz::GLContext ctx;
        if (!ctx.Create()) {
            ++failures;
            return;
        }
        for (int i = 0; i < 20; ++i) {
            ShaderProgram a, b;
            // The trailing comment changes the source text but not the shader. Seed 1 starts at
            // variant 2 and seed 2 at variant 4, so both threads cycle through the same five
            // sources out of step.
            const std::string fs = std::string(kFS) + "// variant " + std::to_string((seed * 7 + i) % 5) + "\n";
            if (!a.Compile(kVS, nullptr, fs.c_str()) || !b.Compile(kVS, nullptr, fs.c_str())) ++failures;
            if (a.GetGLID() != b.GetGLID()) ++failures;
            a.Release();
            b.Release();
        }
        if (ctx.ErrorCount() != 0) ++failures;
        ctx.Destroy();
    };
    // Read before the threads start and compared after both have joined, so each entry they added
    // must have been removed.
    const size_t before = ProgramRegistryEntryCount();
    std::thread t1(worker, 1), t2(worker, 2);
    t1.join();
    t2.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ProgramRegistryEntryCount(), before);
}

}  // namespace

// Test that in a build with GL_CHECK on (the linux-debug preset) a failing
// call is named with its file and line, and a good one says nothing.
TEST_F(RuntimeTest, GLCheckNamesTheFailingCall) {
#ifndef VADAZ_GL_CHECK
    GTEST_SKIP() << "GL_CHECK reports only in a VADAZ_GL_CHECK build (cmake --preset linux-debug)";
#else
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // Both the good and the failing call run inside the capture, so a message from the good one
    // would be caught as an extra line.
    testing::internal::CaptureStderr();
    GL_CHECK(glBindTexture(GL_TEXTURE_2D, texture));
    GL_CHECK(glBindTexture(GL_TEXTURE_2D, texture + 1000));  // never generated: GL_INVALID_OPERATION
    const std::string said = testing::internal::GetCapturedStderr();
    GL_CHECK(glBindTexture(GL_TEXTURE_2D, 0));
    glDeleteTextures(1, &texture);
    // The text in the message is the call as written in the source, so editing that call means
    // editing this string too. The search stops at the colon after the file name, which leaves the
    // line number free to change.
    EXPECT_NE(said.find("GL error 0x0502 after glBindTexture(GL_TEXTURE_2D, texture + 1000) (" __FILE__ ":"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "only the failing call: " << said;
    context.ClearErrors();  // the deliberate error, also seen by the debug context
#endif
}
