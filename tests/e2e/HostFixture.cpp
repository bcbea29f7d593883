/*
 * Runs one test's plugin session: SetUp creates the GL context and then loads the plugin, and
 * TearDown undoes both in reverse. Instances made through CreateInstance are kept in a list that
 * TearDown empties. RenderFrame generates a picture and hands it to RenderPixels, which builds the
 * input texture and output framebuffer and passes them to Process, where the host state is
 * captured on both sides of the plugin call.
 */
#include "tests/e2e/HostFixture.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdlib>

#ifndef VADAZ_PLUGIN_PATH
#define VADAZ_PLUGIN_PATH ""
#endif

// Outside the picture, or when nothing was read back, the answer is four zeros. In a 64-wide
// frame, pixel (3, 2) starts at byte (2 * 64 + 3) * 4 = 524.
std::array<std::uint8_t, 4> PluginTest::Frame::At(int x, int y) const {
    std::array<std::uint8_t, 4> pixel = {0, 0, 0, 0};
    if (x < 0 || y < 0 || x >= width || y >= height || pixels.empty()) return pixel;
    const std::size_t offset = (static_cast<std::size_t>(y) * width + x) * 4;
    std::copy(pixels.begin() + static_cast<std::ptrdiff_t>(offset),
              pixels.begin() + static_cast<std::ptrdiff_t>(offset + 4), pixel.begin());
    return pixel;
}

std::string PluginTest::PluginPath() {
    const char* overridePath = std::getenv("VADAZ_PLUGIN_PATH");
    // A variable that is set but empty counts as unset.
    if (overridePath != nullptr && overridePath[0] != '\0') return overridePath;
    return VADAZ_PLUGIN_PATH;
}

void PluginTest::SetUp() {
    ASSERT_TRUE(context.Create()) << context.CreationError();
    ASSERT_TRUE(host.Load(PluginPath())) << host.LoadError();
}

void PluginTest::TearDown() {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so there may be no context
    // here.
    if (context.IsValid()) context.MakeCurrent();
    for (FFInstanceID instance : liveInstances) {
        // Calls the host directly, because the fixture's own DestroyInstance would erase from the
        // list this loop is walking.
        EXPECT_TRUE(host.DestroyInstance(instance)) << "code 19 failed in TearDown";
    }
    liveInstances.clear();
    // Unload while the context is still current: the library may release GL
    // objects as it goes.
    host.Unload();
    // Comes after Unload so that errors raised while unloading count too, and before Destroy
    // because the context holds the record.
    ExpectNoGLErrors("during the test");
    context.Destroy();
}

FFInstanceID PluginTest::CreateInstance(int width, int height) {
    FFInstanceID instance = host.CreateInstance(width, height);
    if (instance != nullptr) liveInstances.push_back(instance);
    return instance;
}

bool PluginTest::DestroyInstance(FFInstanceID instance) {
    // Forgotten before the call, so TearDown does not destroy it a second time even if this
    // attempt fails.
    liveInstances.erase(std::remove(liveInstances.begin(), liveInstances.end(), instance), liveInstances.end());
    return host.DestroyInstance(instance);
}

PluginTest::Frame PluginTest::Process(FFInstanceID instance, const vadaz::InputTexture* input,
                                      const vadaz::HostFramebuffer& output) {
    Frame frame;
    frame.width = output.Width();
    frame.height = output.Height();
    host.BindOutput(output);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);  // a host's own, which the frame must leave as it was
    frame.before = vadaz::HostGLState::Capture();
    frame.result = host.ProcessBound(instance, input, output.Framebuffer());
    frame.after = vadaz::HostGLState::Capture();
    // Read back only after the second capture, so the readback cannot show up as a state change.
    frame.pixels = output.ReadRGBA8();
    return frame;
}

PluginTest::Frame PluginTest::RenderFrame(FFInstanceID instance, int width, int height, int frameIndex,
                                          vadaz::TestPictureKind kind) {
    return RenderPixels(instance, width, height, vadaz::MakeTestPicture(width, height, frameIndex, kind));
}

PluginTest::Frame PluginTest::RenderPixels(FFInstanceID instance, int width, int height,
                                           const std::vector<std::uint8_t>& rgba, int hardwareWidth, int hardwareHeight,
                                           int outWidth, int outHeight) {
    vadaz::InputTexture input;
    vadaz::HostFramebuffer output;
    Frame frame;
    // An 80 x 48 picture needs 15360 bytes. Each early return gives a default Frame, whose result
    // is FF_FAIL.
    if (rgba.size() < static_cast<std::size_t>(width) * height * 4) {
        ADD_FAILURE() << "RenderPixels: " << rgba.size() << " bytes for a " << width << "x" << height << " picture";
        return frame;
    }
    if (!input.Create(width, height, rgba.data(), hardwareWidth, hardwareHeight)) {
        ADD_FAILURE() << "cannot create a " << width << "x" << height << " input texture";
        return frame;
    }
    if (!output.Create(outWidth > 0 ? outWidth : width, outHeight > 0 ? outHeight : height)) {
        ADD_FAILURE() << "cannot create the host framebuffer";
        return frame;
    }
    return Process(instance, &input, output);
}

void PluginTest::ExpectNoGLErrors(const std::string& where) {
    if (context.ErrorCount() == 0) return;
    ADD_FAILURE() << "GL errors " << where << ":\n" << context.ErrorReport();
    // Cleared so that a later check reports only newer errors.
    context.ClearErrors();
}
