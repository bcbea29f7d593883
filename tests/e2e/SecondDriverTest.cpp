// The tools on a second OpenGL implementation, as a user's driver would be one
// we have not run: Mesa's softpipe, which gives no debug context and filters
// textures with float weights where llvmpipe uses 8-bit ones. The tools must
// work there (errors read with glGetError), and the plugin's looks must match
// llvmpipe's to the eye, by the validator's own picture rule. Softpipe is
// about 100 times slower than llvmpipe: a few small frames only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <GL/glew.h>

#include "player/media/PngFile.h"
#include "player/session/GLContext.h"
#include "player/validator/Verdicts.h"
#include "tests/common/TempPath.h"
#include "tests/common/ToolRun.h"

namespace vadaz {
namespace {

// The environment that selects each driver; FX_DEMO_CLOCK makes the plugin's
// time follow the host's, so both draw the same moment however slow they are.
const char kSoftpipe[] =
    "env GALLIUM_DRIVER=softpipe MESA_GL_VERSION_OVERRIDE=4.1FC MESA_GLSL_VERSION_OVERRIDE=410 FX_DEMO_CLOCK=1 ";
const char kLlvmpipe[] = "env GALLIUM_DRIVER=llvmpipe FX_DEMO_CLOCK=1 ";

std::string Tool() { return Quote(VADAZ_TOOL_PATH); }

// CI installs softpipe, so there a missing one fails instead of passing as a skip.
bool SoftpipeRequired() { return std::getenv("VADAZ_REQUIRE_SOFTPIPE") != nullptr; }

class SecondDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        const RunResult info = RunCaptured(kSoftpipe + Tool() + " info", TestTempPath(".info"));
        if (info.out.find("softpipe") == std::string::npos && info.err.find("softpipe") == std::string::npos) {
            if (SoftpipeRequired()) FAIL() << "softpipe is required here but missing: " << info.err;
            GTEST_SKIP() << "softpipe is not on this machine: " << info.err;
        }
        softpipeInfo = info;
    }
    RunResult softpipeInfo;
};

// Test that where the driver gives no debug context, an error raised in a
// plugin call is found by glGetError right after it and named so, and one the
// host's own check meets is found there; each once.
TEST(SecondDriverContextTest, ErrorsAreReadWithGlGetError) {
    // Each test runs in a process of its own under ctest: the driver is chosen
    // when the first context of the process is made.
    setenv("GALLIUM_DRIVER", "softpipe", 1);
    setenv("MESA_GL_VERSION_OVERRIDE", "4.1FC", 1);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "410", 1);
    GLContext context;
    const bool created = context.Create();
    unsetenv("GALLIUM_DRIVER");
    unsetenv("MESA_GL_VERSION_OVERRIDE");
    unsetenv("MESA_GLSL_VERSION_OVERRIDE");
    // Run beside other tests in one process, the driver already loaded stays;
    // InfoSaysHowErrorsAreFound makes the softpipe context in a fresh process.
    if (!created || context.Renderer().find("softpipe") == std::string::npos) {
        if (SoftpipeRequired())
            FAIL() << "softpipe is required here but not this process's driver: " << context.Renderer();
        GTEST_SKIP() << "softpipe is not this process's driver: " << context.Renderer() << context.CreationError();
    }
    EXPECT_FALSE(context.HasDebugOutput());
    EXPECT_NE(context.ErrorSource().find("glGetError"), std::string::npos);
    glBindTexture(GL_TEXTURE_2D, 987654);  // a name never generated: GL_INVALID_OPERATION in a core profile
    GLContext::PollAfterPluginCall(17);
    ASSERT_EQ(context.ErrorCount(), 1u) << context.ErrorReport();
    EXPECT_EQ(context.Errors()[0].text, "GL_INVALID_OPERATION (glGetError after plugin call 17)");
    context.ClearErrors();
    EXPECT_EQ(context.ErrorCount(), 0u);
    glBindTexture(GL_TEXTURE_2D, 987655);
    ASSERT_EQ(context.ErrorCount(), 1u) << context.ErrorReport();
    EXPECT_NE(context.Errors()[0].text.find("when the host checked"), std::string::npos) << context.ErrorReport();
    context.ClearErrors();
}

// Test that info works where the driver refuses a debug context, and says
// that GL errors are found with glGetError there.
TEST_F(SecondDriverTest, InfoSaysHowErrorsAreFound) {
    EXPECT_EQ(softpipeInfo.status, 0) << softpipeInfo.err;
    EXPECT_NE(softpipeInfo.out.find("GL errors:    glGetError"), std::string::npos) << softpipeInfo.out;
    const RunResult llvmpipe = RunCaptured(kLlvmpipe + Tool() + " info", TestTempPath(".llvmpipe"));
    EXPECT_EQ(llvmpipe.status, 0) << llvmpipe.err;
    EXPECT_NE(llvmpipe.out.find("GL errors:    debug output"), std::string::npos) << llvmpipe.out;
}

// Test that the validator's first checks pass the plugin there, and say which
// way GL errors were found.
TEST_F(SecondDriverTest, ValidatorRunsWithoutADebugContext) {
    const std::string json = TestTempPath(".json");
    const RunResult run =
        RunCaptured(kSoftpipe + Tool() + " validate --only 'first frames' --json " + Quote(json), TestTempPath(".v"));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("GL errors from glGetError"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1 passed, 0 failed, 0 skipped"), std::string::npos) << run.out;
    EXPECT_NE(ReadFile(json).find("\"gl_errors\": \"glGetError"), std::string::npos);
    std::filesystem::remove(json);
}

// Test that a few looks, rendered small on both drivers, show no region a
// person would see differ (filtering and rounding differences, and a piece
// landing a pixel or two away where a threshold tips, are allowed).
TEST_F(SecondDriverTest, LooksMatchLlvmpipeToTheEye) {
    struct Look {
        const char* name;
        const char* sets;
    };
    const Look looks[] = {
        {"defaults", ""},
        {"studio light and volume", " --set Studio_3D=1 --set Volume_3D=0.6"},
        {"a 6x6 grid, full jitter", " --set Cols=6 --set Rows=6 --set Jitter=1"},
        {"sparks on a person", " --set Scope=Person --set Material=Sparks --set Debris=1"},
    };
    const validate::PictureRule rule;
    for (const Look& look : looks) {
        const std::string base = TestTempPath("_" + std::to_string(&look - looks));
        std::vector<std::vector<PngImage>> frames(2);
        const char* drivers[] = {kSoftpipe, kLlvmpipe};
        for (int d = 0; d < 2; ++d) {
            const std::string folder = base + (d == 0 ? "_softpipe/" : "_llvmpipe/");
            const RunResult render = RunCaptured(
                drivers[d] + Tool() + " render --size 96x54 --frames 2" + look.sets + " -o " + Quote(folder),
                base + "_render");
            ASSERT_EQ(render.status, 0) << look.name << ": " << render.err;
            // The sequence's files in order, whatever their numbering.
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path());
            std::sort(names.begin(), names.end());
            ASSERT_EQ(names.size(), 2u) << look.name;
            for (const std::string& name : names) {
                PngImage image;
                std::string error;
                ASSERT_TRUE(ReadPng(name, image, true, error)) << error;
                frames[static_cast<std::size_t>(d)].push_back(image);
            }
            std::filesystem::remove_all(folder);
        }
        for (int f = 0; f < 2; ++f) {
            const PngImage& soft = frames[0][static_cast<std::size_t>(f)];
            const PngImage& llvm = frames[1][static_cast<std::size_t>(f)];
            ASSERT_EQ(soft.width, llvm.width);
            ASSERT_EQ(soft.height, llvm.height);
            const validate::PictureDifference d =
                validate::ComparePictures(soft.rgba, llvm.rgba, soft.width, soft.height, rule);
            EXPECT_FALSE(d.Visible(rule))
                << look.name << ", frame " << f << ": a region of " << d.largestRegion << " pixels differs ("
                << d.differentPixels << " in all, up to " << d.worst << "/255) around (" << d.x << "," << d.y << ")";
            std::printf("%s, frame %d: largest region %d pixels (visible from %d), %d different, up to %d/255\n",
                        look.name, f, d.largestRegion, rule.visibleRegion, d.differentPixels, d.worst);
        }
    }
}

}  // namespace
}  // namespace vadaz
