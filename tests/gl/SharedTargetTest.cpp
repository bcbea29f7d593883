// The process-wide cache of shared scratch targets, and two effect instances
// on one context sharing their scaled output.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "effects/Ravi_ZevavAviriz.h"
#include "framework/SharedTargetCache.h"
#include "runtime/ScopedBindings.h"
#include "tests/gl/GLContextFixture.h"

namespace {

using SharedTargetTest = GLContextTest;

TEST_F(SharedTargetTest, HoldersOfOneSizeShareAnEntryUntilTheLastRelease) {
    const size_t before = SharedTargetCount();
    SharedTargetSlot a = nullptr, b = nullptr;
    ASSERT_TRUE(AcquireSharedTarget(a, 32, 16));
    ASSERT_TRUE(AcquireSharedTarget(b, 32, 16));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->referenceCount, 2);
    EXPECT_EQ(SharedTargetCount(), before + 1);
    ASSERT_TRUE(AcquireSharedTarget(a, 32, 16));  // same size again: nothing changes
    EXPECT_EQ(b->referenceCount, 2);

    ASSERT_TRUE(AcquireSharedTarget(a, 16, 16));  // moves to another entry
    EXPECT_NE(a, b);
    EXPECT_EQ(b->referenceCount, 1);
    EXPECT_EQ(SharedTargetCount(), before + 2);

    const GLuint texture = b->target.GetColourTexture();
    ReleaseSharedTarget(b);
    EXPECT_EQ(b, nullptr);
    EXPECT_FALSE(glIsTexture(texture));
    ReleaseSharedTarget(a);
    ReleaseSharedTarget(a);  // an empty slot: nothing happens
    EXPECT_EQ(SharedTargetCount(), before);
}

TEST_F(SharedTargetTest, EntriesAreKeptApartPerContext) {
    SharedTargetSlot a = nullptr, b = nullptr;
    ASSERT_TRUE(AcquireSharedTarget(a, 8, 8));
    {
        vadaz::GLContext other;
        ASSERT_TRUE(other.Create());
        ASSERT_TRUE(AcquireSharedTarget(b, 8, 8));
        EXPECT_NE(a, b);
        ReleaseSharedTarget(b);
        other.Destroy();
    }
    ASSERT_TRUE(context.MakeCurrent());
    EXPECT_EQ(a->referenceCount, 1);
    ReleaseSharedTarget(a);
}

TEST_F(SharedTargetTest, ImpossibleSizesLeaveTheSlotEmpty) {
    SharedTargetSlot slot = nullptr;
    EXPECT_FALSE(AcquireSharedTarget(slot, 0, 8));
    EXPECT_EQ(slot, nullptr);
}

// Two instances of the effect at 50% on one context keep one scaled target
// between them; tearing both down frees it.
TEST_F(SharedTargetTest, TwoInstancesShareOneScaledTarget) {
    const size_t before = SharedTargetCount();
    const FFGLViewportStruct viewport{0, 0, 64, 64};
    Ravi_ZevavAviriz a, b;
    ASSERT_EQ(a.InitGL(&viewport), FF_SUCCESS);
    ASSERT_EQ(b.InitGL(&viewport), FF_SUCCESS);
    a.SetFloatParameter(22, 3.0f);  // Render_Scale 50%
    b.SetFloatParameter(22, 3.0f);

    RenderTarget input, output;
    ASSERT_TRUE(input.Initialise(64, 64, GL_RGBA8));
    ASSERT_TRUE(output.Initialise(64, 64, GL_RGBA8));
    FFGLTextureStruct texture = input.GetTextureInfo();
    FFGLTextureStruct* textures[] = {&texture};
    ProcessOpenGLStruct frame{1, textures, output.GetFramebuffer()};
    glBindFramebuffer(GL_FRAMEBUFFER, output.GetFramebuffer());
    glViewport(0, 0, 64, 64);
    EXPECT_EQ(a.ProcessOpenGL(&frame), FF_SUCCESS);
    EXPECT_EQ(b.ProcessOpenGL(&frame), FF_SUCCESS);
    EXPECT_EQ(SharedTargetCount(), before + 1);

    a.DeInitGL();
    EXPECT_EQ(SharedTargetCount(), before + 1);
    EXPECT_EQ(b.ProcessOpenGL(&frame), FF_SUCCESS);
    b.DeInitGL();
    EXPECT_EQ(SharedTargetCount(), before);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    input.Release();
    output.Release();
}

// After a teardown the instance holds no GL object: every name it made is gone.
TEST_F(SharedTargetTest, TeardownReleasesEveryObject) {
    auto liveTextures = [] {
        int n = 0;
        for (GLuint name = 1; name < 512; ++name) n += glIsTexture(name) ? 1 : 0;
        return n;
    };
    auto liveFramebuffers = [] {
        int n = 0;
        for (GLuint name = 1; name < 512; ++name) n += glIsFramebuffer(name) ? 1 : 0;
        return n;
    };
    RenderTarget input, output;
    ASSERT_TRUE(input.Initialise(48, 32, GL_RGBA8));
    ASSERT_TRUE(output.Initialise(48, 32, GL_RGBA8));
    const int textures = liveTextures(), framebuffers = liveFramebuffers();

    const FFGLViewportStruct viewport{0, 0, 48, 32};
    Ravi_ZevavAviriz effect;
    ASSERT_EQ(effect.InitGL(&viewport), FF_SUCCESS);
    effect.SetFloatParameter(9, 1.0f);   // Motion
    effect.SetFloatParameter(8, 1.0f);   // Motion_Mode: reveal on
    effect.SetFloatParameter(22, 2.0f);  // 75%: the scaled path too
    FFGLTextureStruct texture = input.GetTextureInfo();
    FFGLTextureStruct* list[] = {&texture};
    ProcessOpenGLStruct frame{1, list, output.GetFramebuffer()};
    glBindFramebuffer(GL_FRAMEBUFFER, output.GetFramebuffer());
    glViewport(0, 0, 48, 32);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(effect.ProcessOpenGL(&frame), FF_SUCCESS);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_GT(liveTextures(), textures);
    effect.DeInitGL();
    EXPECT_EQ(liveTextures(), textures);
    EXPECT_EQ(liveFramebuffers(), framebuffers);
    GLint program = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, 0);
    input.Release();
    output.Release();
}

}  // namespace

// Test that instances on two threads, a context each, take and give back
// shared targets at once without corrupting the process-wide list (run under
// ThreadSanitizer by the linux-tsan preset, which picks tests named *Thread*).
TEST(SharedTargetThreadTest, TwoContextsOnTwoThreadsShareTheListSafely) {
    const size_t before = SharedTargetCount();
    bool ok[2] = {false, false};
    std::atomic<int> ready{0};
    auto run = [&ok, &ready](int i) {
        vadaz::GLContext own;
        ok[i] = own.Create();
        // Both contexts made before either starts: the rounds overlap.
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        for (int round = 0; round < 300 && ok[i]; ++round) {
            SharedTargetSlot slot = nullptr;
            ok[i] = AcquireSharedTarget(slot, 8 + round % 3, 8 + i);
            ReleaseSharedTarget(slot);
        }
        ok[i] = ok[i] && own.ErrorCount() == 0;
        own.Destroy();
    };
    std::thread first(run, 0);
    std::thread second(run, 1);
    first.join();
    second.join();
    EXPECT_TRUE(ok[0] && ok[1]);
    EXPECT_EQ(SharedTargetCount(), before);
}
