// The player drives the built plugin end to end: identity, one instance, one
// frame, no GL error.
#include "tests/e2e/HostFixture.h"
#include "player/settings/ParameterText.h"

#include <GL/glew.h>

#include <cstring>
#include <thread>

namespace {

// Test that the player's context records a GL error as the plugin would cause
// it, so the fixture's check in TearDown can catch it.
TEST(PlayerContext, RecordsGLErrors) {
    vadaz::GLContext context;
    ASSERT_TRUE(context.Create()) << context.CreationError();
    EXPECT_EQ(context.ErrorCount(), 0u);
    glBindTexture(GL_TEXTURE_2D, 987654);  // a name never generated: GL_INVALID_OPERATION in a core profile
    ASSERT_EQ(context.ErrorCount(), 1u);
    EXPECT_FALSE(context.Errors()[0].text.empty());
    context.ClearErrors();
    EXPECT_EQ(context.ErrorCount(), 0u);
}

// Test that two contexts live on two threads at once and each records only
// its own errors.
TEST(PlayerContext, TwoContextsOnTwoThreads) {
    vadaz::GLContext contexts[2];
    bool created[2] = {false, false};
    std::size_t errors[2] = {0, 0};
    auto run = [&](int i) {
        created[i] = contexts[i].Create();
        if (!created[i]) return;
        vadaz::HostFramebuffer target;
        if (target.Create(8, 8)) target.Clear(1.0f, 0.0f, 0.0f, 1.0f);
        if (i == 1) glBindTexture(GL_TEXTURE_2D, 987654);
        target.Release();
        errors[i] = contexts[i].ErrorCount();
        contexts[i].ReleaseCurrent();
    };
    std::thread first(run, 0);
    std::thread second(run, 1);
    first.join();
    second.join();
    ASSERT_TRUE(created[0]) << contexts[0].CreationError();
    ASSERT_TRUE(created[1]) << contexts[1].CreationError();
    EXPECT_EQ(errors[0], 0u);
    EXPECT_EQ(errors[1], 1u);
}

TEST_F(PluginTest, IdentityIsVR01DedaVadazAvavir) {
    const auto info = host.Info();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(0, std::memcmp(info->PluginUniqueID, "VR01", 4));
    EXPECT_EQ(0, std::memcmp(info->PluginName, "Deda VadazAvavir", 16));
    EXPECT_EQ(info->APIMajorVersion, 2u);
    EXPECT_EQ(info->APIMinorVersion, 1u);
    EXPECT_EQ(info->PluginType, FF_EFFECT);
    EXPECT_EQ(host.PluginId(), "VR01");
    EXPECT_EQ(host.PluginName(), "Deda VadazAvavir");
}

// Test that an instance can be created, process a frame without moving the
// host's framebuffer, viewport, program or texture unit, and be destroyed.
TEST_F(PluginTest, InstanceProcessesOneFrameAndKeepsHostState) {
    FFInstanceID instance = CreateInstance(96, 64);
    ASSERT_NE(instance, nullptr);
    EXPECT_TRUE(host.SetTime(instance, 0.0));
    EXPECT_TRUE(host.SetBeat(instance, 120.0f, 0.0f));

    const Frame frame = RenderFrame(instance, 96, 64);
    EXPECT_EQ(frame.result, FF_SUCCESS);
    EXPECT_EQ(frame.before, frame.after) << "before: " << frame.before.Describe()
                                         << "\nafter:  " << frame.after.Describe();
    EXPECT_TRUE(DestroyInstance(instance));
    ExpectNoGLErrors("creating, processing and destroying an instance");
}

// Test that a picture smaller than its texture storage is processed too.
TEST_F(PluginTest, ProcessesPictureStoredInLargerTexture) {
    FFInstanceID instance = CreateInstance(80, 48);
    ASSERT_NE(instance, nullptr);
    const Frame frame = RenderPixels(instance, 80, 48, vadaz::MakeTestPicture(80, 48, 0), 128, 64);
    EXPECT_EQ(frame.result, FF_SUCCESS);
}

TEST_F(PluginTest, EveryParameterHasANameAndADisplayName) {
    FFInstanceID instance = CreateInstance();
    ASSERT_NE(instance, nullptr);
    const int count = host.NumParameters();
    ASSERT_GT(count, 0);
    for (int i = 0; i < count; ++i) {
        const vadaz::ParameterDescription p = host.DescribeParameter(static_cast<FFUInt32>(i), instance);
        SCOPED_TRACE("parameter " + std::to_string(i));
        EXPECT_FALSE(p.name.empty());
        EXPECT_FALSE(p.displayName.empty());
        EXPECT_EQ(FindParameter(host, p.name), std::optional<FFUInt32>(static_cast<FFUInt32>(i)));
    }
}

}  // namespace
