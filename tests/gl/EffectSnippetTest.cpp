// An effect on the framework that includes the runtime's snippets: its main
// program holds them next to the framework's own shader library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/FXBase.h"
#include "runtime/Snippets.h"
#include "tests/gl/GLContextFixture.h"

namespace {

class SnippetEffect : public FXBase {
public:
    SnippetEffect(const std::vector<int>& snippets, const char* body) {
        for (int id : snippets) Include(id);
        SetupEffect(body, EffectSetup{});
    }
};

class EffectSnippetTest : public GLContextTest {};

// Test that the main program compiles with the snippets in front of the
// library: the simplex noise the noise snippet and the library both carry is
// defined once, and the body can call the snippets' functions and the
// library's alike.
TEST_F(EffectSnippetTest, MainProgramCompilesWithTheSnippetsBesideTheLibrary) {
    const struct {
        const char* name;
        std::vector<int> snippets;
        const char* body;
    } cases[] = {
        {"noise",
         {SnippetNoise},
         "void main() { fragColor = vec4(vec3(0.5 + 0.5 * simplex3d(vec3(fxUV * 4.0, 1.0))), 1.0); }\n"},
        {"every snippet",
         {SnippetRandom, SnippetMap, SnippetNoise},
         "void main() { fragColor = vec4(fractal_noise(vec3(fxUV, 0.5), 3), snoise(vec3(fxUV, 1.0)),\n"
         "    random(7u), map(0.5, 0.0, 1.0, 0.0, 2.0)); }\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SnippetEffect effect(c.snippets, c.body);
        FFGLViewportStruct viewport{0, 0, 16, 16};
        testing::internal::CaptureStdout();
        const FFResult result = effect.InitGL(&viewport);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, FF_SUCCESS) << log;
        EXPECT_EQ(log.find("error"), std::string::npos) << log;
        EXPECT_NE(effect.GetShader().GetGLID(), 0u);
        effect.DeInitGL();
    }
}

}  // namespace
