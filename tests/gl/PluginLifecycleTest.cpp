// The instance lifecycle and per-frame uniforms of the plugin layer, driven
// in-process with a small test effect whose shader writes what it received.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/Plugin.h"
#include "runtime/RenderTarget.h"
#include "runtime/ScopedBindings.h"
#include "tests/gl/GLContextFixture.h"

namespace {

// Pixel 0: frame, bpm, phase, resolution.x. Pixel 1: resolution.y, Fire, On, Choice.
// Pixel 2: Glow (HSBA group as RGBA). Pixel 3: Tint (RGB group), 1.
const char* kProbeBody = R"(
void main()
{
	int x = int( gl_FragCoord.x );
	if( x == 0 ) fragColor = vec4( float( frame ), bpm, phase, resolution.x );
	else if( x == 1 ) fragColor = vec4( resolution.y, Fire ? 1.0 : 0.0, On ? 1.0 : 0.0, Choice );
	else if( x == 2 ) fragColor = Glow;
	else fragColor = vec4( Tint, 1.0 );
}
)";

// Puts host-fed values and parameter values into the pixels of a 4x1 target, so a test can read
// back what the shader received. The constructor can also swap in another fragment body or make
// Init fail, to drive the failure paths of InitGL.
class ProbeEffect : public ffglqs::Effect {
public:
    explicit ProbeEffect(const char* body = kProbeBody, bool failInit = false)
        : ffglqs::Effect(false), failInit(failInit) {
        // The order of registration fixes the indices the tests pass to SetFloatParameter: Fire is
        // 0, On is 1, Choice is 2. Adding a parameter before these shifts them.
        AddParam(std::make_shared<ffglqs::ParamTrigger>("Fire"));
        AddParam(std::make_shared<ffglqs::ParamBool>("On"));
        AddParam(ffglqs::ParamOption::Create("Choice", {"A", "B", "C", "D"}, 0));
        AddHueColorParam("Glow", 1.0f / 3.0f, 1.0f, 0.5f, 0.75f);
        AddRGBColorParam("Tint", 0.1f, 0.2f, 0.3f);
        fragmentBody = body;
    }
    FFResult Init() override { return failInit ? FF_FAIL : FF_SUCCESS; }
    FFResult Render(ProcessOpenGLStruct* frame) override {
        // Sampled before the base class renders, because a trigger reads 0 again once the frame is
        // over.
        fireDuringRender = GetParam("Fire")->GetValue();
        return ffglqs::Effect::Render(frame);
    }
    // Starts at -1, a value neither a resting (0) nor a fired (1) trigger has, so a Render that
    // never ran stands out.
    float fireDuringRender = -1.0f;

private:
    bool failInit;
};

class PluginLifecycleTest : public GLContextTest {
protected:
    void SetUp() override {
        GLContextTest::SetUp();
        // Float storage keeps values above 1, such as a bpm of 140 or a width of 640, from being
        // clamped. Four pixels give each branch of the probe shader one.
        ASSERT_TRUE(output.Initialise(4, 1, GL_RGBA32F));
        ASSERT_TRUE(input.Initialise(4, 1, GL_RGBA8));
    }
    void TearDown() override {
        // The targets own GL objects, so they go before the base class destroys the context. Its
        // error check then covers these releases too.
        output.Release();
        input.Release();
        GLContextTest::TearDown();
    }

    // One host frame into the 4x1 float target; answers the four pixels.
    std::vector<float> Frame(ffglqs::Plugin& plugin) {
        FFGLTextureStruct texture = input.GetTextureInfo();
        FFGLTextureStruct* textures[] = {&texture};
        ProcessOpenGLStruct frame{1, textures, output.GetFramebuffer()};
        glBindFramebuffer(GL_FRAMEBUFFER, output.GetFramebuffer());
        glViewport(0, 0, 4, 1);
        lastResult = plugin.ProcessOpenGL(&frame);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Sixteen floats come back, with channel c of pixel p at index 4 * p + c: Choice, the
        // alpha of pixel 1, is px[7].
        return ReadFloats(output.GetFramebuffer(), 4, 1);
    }

    RenderTarget output;
    RenderTarget input;
    FFResult lastResult = FF_FAIL;
    FFGLViewportStruct viewport{0, 0, 4, 1};
};

TEST_F(PluginLifecycleTest, FirstFrameAndHostStateDefaults) {
    ProbeEffect effect;
    ASSERT_EQ(effect.InitGL(&viewport), FF_SUCCESS);
    std::vector<float> px = Frame(effect);
    EXPECT_EQ(lastResult, FF_SUCCESS);
    EXPECT_EQ(px[0], 1.0f);    // frame
    EXPECT_EQ(px[1], 120.0f);  // bpm
    EXPECT_EQ(px[2], 0.0f);    // phase
    EXPECT_EQ(px[3], 4.0f);    // resolution.x
    EXPECT_EQ(px[4], 1.0f);    // resolution.y
    px = Frame(effect);
    EXPECT_EQ(px[0], 2.0f);
    effect.DeInitGL();
}

// Beat and size set between two frames show up in the second. Resize changes only the reported
// resolution here: Frame sets the GL viewport to 4x1 itself, so all four pixels are still drawn at
// 640x360.
TEST_F(PluginLifecycleTest, HostStateReachesTheNextFrameOnly) {
    ProbeEffect effect;
    ASSERT_EQ(effect.InitGL(&viewport), FF_SUCCESS);
    Frame(effect);
    effect.SetBeatInfo(140.0f, 0.5f);
    const FFGLViewportStruct resized{0, 0, 640, 360};
    effect.Resize(&resized);
    const std::vector<float> px = Frame(effect);
    EXPECT_EQ(px[1], 140.0f);
    EXPECT_EQ(px[2], 0.5f);
    EXPECT_EQ(px[3], 640.0f);
    EXPECT_EQ(px[4], 360.0f);
    effect.DeInitGL();
}

TEST_F(PluginLifecycleTest, ParameterUniformsFollowTheirKinds) {
    ProbeEffect effect;
    ASSERT_EQ(effect.InitGL(&viewport), FF_SUCCESS);
    effect.SetFloatParameter(1, 0.3f);  // bool: any non-zero value is true
    effect.SetFloatParameter(2, 2.0f);  // option index
    const std::vector<float> px = Frame(effect);
    EXPECT_EQ(px[6], 1.0f);
    EXPECT_EQ(px[7], 2.0f);
    // Glow: hue 1/3, saturation 1, brightness 0.5 -> (0, 0.5, 0), alpha 0.75.
    EXPECT_NEAR(px[8], 0.0f, 1e-5);
    EXPECT_NEAR(px[9], 0.5f, 1e-5);
    EXPECT_NEAR(px[10], 0.0f, 1e-5);
    EXPECT_NEAR(px[11], 0.75f, 1e-5);
    EXPECT_NEAR(px[12], 0.1f, 1e-5);
    EXPECT_NEAR(px[13], 0.2f, 1e-5);
    EXPECT_NEAR(px[14], 0.3f, 1e-5);
    // The four options have indices 0 to 3.
    effect.SetFloatParameter(2, 7.0f);  // outside the list: first option
    EXPECT_EQ(Frame(effect)[7], 0.0f);
    effect.DeInitGL();
}

// The trigger is seen as 1 by both Render and the shader in the frame after it is set, then reads
// 0 without the host resetting it.
TEST_F(PluginLifecycleTest, TriggerLastsOneFrame) {
    ProbeEffect effect;
    ASSERT_EQ(effect.InitGL(&viewport), FF_SUCCESS);
    effect.SetFloatParameter(0, 1.0f);
    EXPECT_EQ(Frame(effect)[5], 1.0f);
    EXPECT_EQ(effect.fireDuringRender, 1.0f);
    EXPECT_EQ(effect.GetFloatParameter(0), 0.0f);
    EXPECT_EQ(Frame(effect)[5], 0.0f);
    effect.DeInitGL();
}

TEST_F(PluginLifecycleTest, FrameLeavesNoProgramAndUnitZero) {
    ProbeEffect effect;
    ASSERT_EQ(effect.InitGL(&viewport), FF_SUCCESS);
    glActiveTexture(GL_TEXTURE0);
    Frame(effect);
    GLint program = -1, unit = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    EXPECT_EQ(program, 0);
    EXPECT_EQ(unit, GL_TEXTURE0);

    // A frame without input fails and still unbinds the program.
    ProcessOpenGLStruct empty{0, nullptr, output.GetFramebuffer()};
    EXPECT_EQ(effect.ProcessOpenGL(&empty), FF_FAIL);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, 0);
    effect.DeInitGL();
}

// One case fails in the shader compiler (the statement lacks its semicolon), the other has a valid
// body but an Init that fails. DeInitGL is not called, so InitGL itself must undo what it had
// built.
TEST_F(PluginLifecycleTest, FailedSetUpLeavesNothingBehind) {
    struct Case {
        const char* body;
        bool failInit;
    } cases[] = {{"void main() { fragColor = vec4(1) }", false}, {kProbeBody, true}};
    for (const Case& c : cases) {
        ProbeEffect effect(c.body, c.failInit);
        // Captured only to keep the failure output out of the test log; the text is discarded.
        testing::internal::CaptureStdout();
        EXPECT_EQ(effect.InitGL(&viewport), FF_FAIL);
        testing::internal::GetCapturedStdout();
        // Without this, the fixture's TearDown would fail the test, as it expects an error count
        // of zero.
        context.ClearErrors();  // the broken body's compile error
        EXPECT_EQ(effect.GetShader().GetGLID(), 0u);
        EXPECT_EQ(effect.GetQuad().GetVertexArray(), 0u);
        EXPECT_EQ(effect.GetQuad().GetVertexBuffer(), 0u);
        EXPECT_EQ(effect.GetViewport().width, 0u);  // stored only on success
    }
}

}  // namespace
