// Once warmed up, a frame of the effect allocates nothing on the heap, asks the
// GL for no uniform location and reads no GPU result back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "effects/Ravi_ZevavAviriz.h"
#include "runtime/RenderTarget.h"
#include "tests/gl/GLContextFixture.h"

#include "tests/common/AllocationCounter.h"

namespace {

// GL entry points the plugin must not call in steady state, counted by
// swapping GLEW's pointers for the length of the measurement.
std::atomic<long> gLocationLookups{0};
// Both query wrappers below add to this one counter, so a read through either entry point counts
// as a GPU result read.
std::atomic<long> gResultReads{0};
// The real entry points are kept here while the wrappers are installed. The wrappers forward
// through them, so they have to be filled in before the swap or the first wrapped call would jump
// through null.
PFNGLGETUNIFORMLOCATIONPROC realGetUniformLocation = nullptr;
PFNGLGETQUERYOBJECTUI64VPROC realGetQueryObjectui64v = nullptr;
PFNGLGETQUERYOBJECTIVPROC realGetQueryObjectiv = nullptr;

// The signature and GLAPIENTRY have to match GLEW's pointer type. glGetUniformLocation is a GLEW
// macro that reads the pointer at every call, so code that uses it reaches this wrapper without
// being changed.
GLint GLAPIENTRY CountingGetUniformLocation(GLuint program, const GLchar* name) {
    ++gLocationLookups;
    return realGetUniformLocation(program, name);
}
void GLAPIENTRY CountingGetQueryObjectui64v(GLuint id, GLenum pname, GLuint64* params) {
    ++gResultReads;
    realGetQueryObjectui64v(id, pname, params);
}
void GLAPIENTRY CountingGetQueryObjectiv(GLuint id, GLenum pname, GLint* params) {
    ++gResultReads;
    realGetQueryObjectiv(id, pname, params);
}

class SteadyStateTest : public GLContextTest {
protected:
    // Target and viewport are set again for every frame, so no frame relies on the bindings the
    // previous one left behind.
    void Frame(ffglqs::Plugin& effect, ProcessOpenGLStruct& frame, GLuint fbo) {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, 96, 64);
        EXPECT_EQ(effect.ProcessOpenGL(&frame), FF_SUCCESS);
    }
};

TEST_F(SteadyStateTest, WarmFramesAllocateAndLookUpNothing) {
    const struct {
        const char* what;
        float renderScale;
        float motionMode;
        float material;
        float studio3D;  // 0: the default look or the reveal alone, drawn by a lean main program
    } cases[] = {{"full size at the default look", 1.0f, 0.0f, 0.0f, 0.0f},
                 {"full size", 1.0f, 0.0f, 0.0f, 0.5f},
                 {"full size with the motion reveal alone", 1.0f, 1.0f, 0.0f, 0.0f},
                 {"50% with the motion reveal", 3.0f, 1.0f, 0.0f, 0.5f},
                 {"debris Water on the person", 3.0f, 0.0f, 5.0f, 0.5f}};
    for (const auto& c : cases) {
        RenderTarget input, output;
        ASSERT_TRUE(input.Initialise(96, 64, GL_RGBA8));
        ASSERT_TRUE(output.Initialise(96, 64, GL_RGBA8));
        FFGLTextureStruct texture = input.GetTextureInfo();
        FFGLTextureStruct* list[] = {&texture};
        ProcessOpenGLStruct frame{1, list, output.GetFramebuffer()};

        const FFGLViewportStruct viewport{0, 0, 96, 64};
        Ravi_ZevavAviriz effect;
        ASSERT_EQ(effect.InitGL(&viewport), FF_SUCCESS);
        effect.SetFloatParameter(22, c.renderScale);
        effect.SetFloatParameter(8, c.motionMode);
        effect.SetFloatParameter(12, c.studio3D);
        effect.SetFloatParameter(16, c.material);
        effect.SetFloatParameter(19, c.material > 0.0f ? 1.0f : 0.0f);  // Scope Person: edges to tear from
        // Four uncounted frames give the effect time to finish its first-use work. Anything still
        // created or looked up after them shows up in the counts below.
        for (int i = 0; i < 4; ++i) Frame(effect, frame, output.GetFramebuffer());

        // Saving again in each case is sound only because the case before put the real pointers
        // back. Saving an installed wrapper would make it call itself without end.
        realGetUniformLocation = __glewGetUniformLocation;
        realGetQueryObjectui64v = __glewGetQueryObjectui64v;
        realGetQueryObjectiv = __glewGetQueryObjectiv;
        __glewGetUniformLocation = CountingGetUniformLocation;
        __glewGetQueryObjectui64v = CountingGetQueryObjectui64v;
        __glewGetQueryObjectiv = CountingGetQueryObjectiv;
        gLocationLookups = 0;
        gResultReads = 0;
        // Heap counting is switched on last and off first, so it covers little more than the five
        // frames. A failing EXPECT inside Frame builds a message and would itself be counted.
        gAllocations = 0;
        gCountAllocations = true;
        for (int i = 0; i < 5; ++i) Frame(effect, frame, output.GetFramebuffer());
        gCountAllocations = false;
        // Nothing between the swap and this point returns early: Frame checks with EXPECT, not
        // ASSERT, so a failed frame still gets here.
        __glewGetUniformLocation = realGetUniformLocation;
        __glewGetQueryObjectui64v = realGetQueryObjectui64v;
        __glewGetQueryObjectiv = realGetQueryObjectiv;

        EXPECT_EQ(gAllocations.load(), 0) << c.what;
        EXPECT_EQ(gLocationLookups.load(), 0) << c.what;
        EXPECT_EQ(gResultReads.load(), 0) << c.what;

        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        effect.DeInitGL();
        input.Release();
        output.Release();
    }
}

}  // namespace
