// PluginTest: a fixture for tests that drive the built plugin through its
// exports in a real GL 4.1 core debug context.
//
// Each test gets a fresh context (current on the test thread) and a fresh load
// of the plugin from VADAZ_PLUGIN_PATH (the environment variable of that name
// overrides the path compiled in). TearDown destroys the instances the test
// left behind and fails the test if any GL_DEBUG_TYPE_ERROR was reported
// during it.
//
//   TEST_F(PluginTest, FrameKeepsHostState) {
//       FFInstanceID instance = CreateInstance(64, 32);
//       const Frame frame = RenderFrame(instance, 64, 32);
//       EXPECT_EQ(frame.result, FF_SUCCESS);
//       EXPECT_EQ(frame.before, frame.after) << frame.after.Describe();
//   }
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "player/session/GLContext.h"
#include "player/session/HostFramebuffer.h"
#include "player/session/HostGLState.h"
#include "player/session/InputTexture.h"
#include "player/session/PluginHost.h"
#include "player/media/TestPicture.h"

class PluginTest : public ::testing::Test {
protected:
    // The result of one processed frame.
    struct Frame {
        FFUInt32 result = FF_FAIL;         // what code 17 answered
        std::vector<std::uint8_t> pixels;  // host framebuffer, RGBA8 rows bottom-up
        int width = 0;
        int height = 0;
        vadaz::HostGLState before;  // host state just before code 17
        vadaz::HostGLState after;   // and just after it

        // RGBA of pixel (x, y), y = 0 being the bottom row.
        std::array<std::uint8_t, 4> At(int x, int y) const;
    };

    static std::string PluginPath();

    void SetUp() override;
    void TearDown() override;

    // Code 18 with a viewport of width x height; the instance is destroyed in
    // TearDown unless the test destroys it first with DestroyInstance.
    FFInstanceID CreateInstance(int width = 64, int height = 64);
    bool DestroyInstance(FFInstanceID instance);

    // Processes one frame of the built-in test picture (frame index frame) of
    // width x height through instance into a fresh width x height host
    // framebuffer cleared to transparent black, and reads it back.
    Frame RenderFrame(FFInstanceID instance, int width, int height, int frame = 0,
                      vadaz::TestPictureKind kind = vadaz::TestPictureKind::Figure);
    // Same with given RGBA8 pixels stored in a hardwareWidth x hardwareHeight
    // texture (0 = the picture size), into an output of outWidth x outHeight
    // (0 = the picture size).
    Frame RenderPixels(FFInstanceID instance, int width, int height, const std::vector<std::uint8_t>& rgba,
                       int hardwareWidth = 0, int hardwareHeight = 0, int outWidth = 0, int outHeight = 0);
    // Processes into a given framebuffer with a given input (may be null).
    Frame Process(FFInstanceID instance, const vadaz::InputTexture* input, const vadaz::HostFramebuffer& output);

    // Adds a failure listing the GL errors recorded so far (where names the
    // checkpoint) and clears them. TearDown does this once more at the end.
    void ExpectNoGLErrors(const std::string& where = "");

    vadaz::GLContext context;
    vadaz::PluginHost host;

private:
    std::vector<FFInstanceID> liveInstances;
};

// The effect's layout follows its frame clock; with the host's time driving
// it, instances rendered one after another give comparable pictures.
class HostClockPluginTest : public PluginTest {
protected:
    void SetUp() override {
        setenv("FX_DEMO_CLOCK", "1", 1);
        PluginTest::SetUp();
    }
    void TearDown() override {
        PluginTest::TearDown();
        unsetenv("FX_DEMO_CLOCK");
    }
};
