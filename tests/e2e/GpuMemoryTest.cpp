// The GPU memory a plugin holds, as the host counts it standing between the
// plugin and the driver: known allocations byte for byte, and one instance of
// ours within its budget at 1080p and 4K.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "player/session/HostSession.h"
#include "player/interposer/GLInterposer.h"
#include "player/interposer/Hazards.h"
#include "player/media/TestPicture.h"
#include "player/settings/ParameterText.h"

namespace {

using vadaz::interposer::Counted;
using vadaz::interposer::GpuMemory;

// Counting on for a test, off again however it ends.
struct Counting {
    Counting() { vadaz::interposer::StartCounting(); }
    ~Counting() { vadaz::interposer::StopCounting(); }
};

// Test that the fixture's history target (two GL_RGBA16F textures at the
// instance's size) is counted exactly when made, re-specified by a resize and
// deleted with the instance, and that the host's own input and output are not.
TEST(GpuMemoryCountTest, FollowsATargetMadeResizedAndDeleted) {
    ASSERT_TRUE(vadaz::interposer::Available());
    vadaz::HostSession session;
    ASSERT_TRUE(session.Load(VADAZ_FIXTURE_PLUGIN_PATH)) << session.Error();
    ASSERT_TRUE(session.StartGL()) << session.Error();
    const Counting counting;
    ASSERT_TRUE(session.CreateInstance(64, 32)) << session.Error();
    EXPECT_EQ(Counted().textureBytes, 2u * 64 * 32 * 8);
    EXPECT_EQ(Counted().textures, 2);
    ASSERT_TRUE(session.ProcessFrame(vadaz::MakeTestPicture(64, 32, 0, vadaz::TestPictureKind::Figure).data()));
    EXPECT_EQ(Counted().textureBytes, 2u * 64 * 32 * 8);

    const FFGLViewportStruct larger = {0, 0, 200, 100};
    ASSERT_TRUE(session.Host().Resize(session.Instance(), larger));
    EXPECT_EQ(Counted().textureBytes, 2u * 200 * 100 * 8);
    EXPECT_EQ(Counted().textures, 2);

    ASSERT_TRUE(session.DestroyInstance());
    const GpuMemory after = Counted();
    EXPECT_EQ(after.textureBytes, 0u);
    EXPECT_EQ(after.textures, 0);
    EXPECT_EQ(after.renderbufferBytes + after.bufferBytes, 0u);
    EXPECT_EQ(session.TakeGLErrors(), "");
}

// Test that each kind of storage is counted by its level 0, its samples and
// its faces, through the entry points a plugin reaches (GLEW's look-ups and
// the GL 1.1 calls alike), and only inside a plugin call.
TEST(GpuMemoryCountTest, CountsEachKindOfStorage) {
    vadaz::HostSession session;
    ASSERT_TRUE(session.StartGL()) << session.Error();
    struct Row {
        const char* what;
        std::function<void()> allocate;
        std::uint64_t textureBytes, renderbufferBytes, bufferBytes;
    };
    GLuint texture = 0, renderbuffer = 0, buffer = 0;
    const Row rows[] = {
        {"glTexImage2D GL_RGBA8, level 0 only",
         [&] {
             glBindTexture(GL_TEXTURE_2D, texture);
             glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 30, 20, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
             glTexImage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 15, 10, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
         },
         30 * 20 * 4, 0, 0},
        {"glTexImage2D unsized GL_RGBA float",
         [&] {
             glBindTexture(GL_TEXTURE_2D, texture);
             glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_FLOAT, nullptr);
         },
         8 * 8 * 16, 0, 0},
        {"glTexStorage2D GL_R16F",
         [&] {
             glBindTexture(GL_TEXTURE_2D, texture);
             glTexStorage2D(GL_TEXTURE_2D, 3, GL_R16F, 40, 10);
         },
         40 * 10 * 2, 0, 0},
        {"glTexStorage2D cube map GL_RGBA8",
         [&] {
             glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
             glTexStorage2D(GL_TEXTURE_CUBE_MAP, 1, GL_RGBA8, 16, 16);
         },
         6 * 16 * 16 * 4, 0, 0},
        {"glTexImage3D GL_RG8 array",
         [&] {
             glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
             glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RG8, 10, 10, 3, 0, GL_RG, GL_UNSIGNED_BYTE, nullptr);
         },
         10 * 10 * 3 * 2, 0, 0},
        {"glRenderbufferStorageMultisample 4 x GL_RGBA16F",
         [&] {
             glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
             glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA16F, 32, 16);
         },
         0, 4 * 32 * 16 * 8, 0},
        {"glBufferData",
         [&] {
             glBindBuffer(GL_ARRAY_BUFFER, buffer);
             glBufferData(GL_ARRAY_BUFFER, 1000, nullptr, GL_STATIC_DRAW);
             glBindBuffer(GL_ARRAY_BUFFER, 0);
         },
         0, 0, 1000},
    };
    for (const Row& row : rows) {
        const Counting counting;
        glGenTextures(1, &texture);
        glGenRenderbuffers(1, &renderbuffer);
        glGenBuffers(1, &buffer);
        row.allocate();  // the host's own: not counted
        EXPECT_EQ(Counted().StorageBytes() + Counted().bufferBytes, 0u) << row.what;
        glDeleteTextures(1, &texture);
        glDeleteRenderbuffers(1, &renderbuffer);
        glDeleteBuffers(1, &buffer);
        glGenTextures(1, &texture);
        glGenRenderbuffers(1, &renderbuffer);
        glGenBuffers(1, &buffer);
        {
            const vadaz::interposer::PluginCall inPlugin;
            row.allocate();
        }
        const GpuMemory made = Counted();
        EXPECT_EQ(made.textureBytes, row.textureBytes) << row.what;
        EXPECT_EQ(made.renderbufferBytes, row.renderbufferBytes) << row.what;
        EXPECT_EQ(made.bufferBytes, row.bufferBytes) << row.what;
        glDeleteTextures(1, &texture);
        glDeleteRenderbuffers(1, &renderbuffer);
        glDeleteBuffers(1, &buffer);
        const GpuMemory left = Counted();
        EXPECT_EQ(left.StorageBytes() + left.bufferBytes, 0u) << row.what;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    EXPECT_EQ(session.TakeGLErrors(), "");
}

// ---- what a card does: garbage in new storage, feedback loops ----------------------

// Hazards on for a test, off again however it ends.
struct Hazards {
    explicit Hazards(vadaz::interposer::Garbage fill) { vadaz::interposer::StartHazards(fill); }
    ~Hazards() { vadaz::interposer::StopHazards(); }
};

// Test that storage made without data inside a plugin call holds the garbage
// of the run (every level of a texture's storage, every face, a buffer), and
// that storage given data, storage whose data come from an unpack buffer, and
// the host's own are left as they are; that the plugin's unpack state and
// pending GL error survive the fill.
TEST(DriverHazardsTest, NewStorageHoldsGarbage) {
    vadaz::HostSession session;
    ASSERT_TRUE(session.StartGL()) << session.Error();
    struct Row {
        const char* what;
        GLenum target;  // the new texture is bound there
        bool inPlugin;
        std::function<void()> allocate;
        std::function<float()> read;  // one channel of what the storage holds
        float expected;
    };
    GLuint texture = 0, buffer = 0, unpack = 0;
    auto readTexture = [&](GLenum target, GLint level, GLenum face) {
        return [&texture, target, level, face] {
            std::vector<float> texels(4 * 64 * 64, -1.0f);
            glBindTexture(target, texture);
            glGetTexImage(face, level, GL_RGBA, GL_FLOAT, texels.data());
            return texels[0];
        };
    };
    const std::uint8_t data[4 * 4 * 4] = {51, 51, 51, 51};
    const Row rows[] = {
        {"glTexImage2D GL_RGBA16F without data", GL_TEXTURE_2D, true,
         [&] { glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, 8, 4, 0, GL_RGBA, GL_HALF_FLOAT, nullptr); },
         readTexture(GL_TEXTURE_2D, 0, GL_TEXTURE_2D), 60000.0f},
        {"glTexImage2D GL_RGBA8 without data: the large value saturates", GL_TEXTURE_2D, true,
         [&] { glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); },
         readTexture(GL_TEXTURE_2D, 0, GL_TEXTURE_2D), 1.0f},
        {"glTexImage2D level 1 without data", GL_TEXTURE_2D, true,
         [&] { glTexImage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, 4, 2, 0, GL_RGBA, GL_FLOAT, nullptr); },
         readTexture(GL_TEXTURE_2D, 1, GL_TEXTURE_2D), 60000.0f},
        {"glTexStorage2D, its last level", GL_TEXTURE_2D, true,
         [&] { glTexStorage2D(GL_TEXTURE_2D, 3, GL_R32F, 8, 8); }, readTexture(GL_TEXTURE_2D, 2, GL_TEXTURE_2D),
         60000.0f},
        {"glTexStorage2D cube map, its last face", GL_TEXTURE_CUBE_MAP, true,
         [&] { glTexStorage2D(GL_TEXTURE_CUBE_MAP, 1, GL_RGBA16F, 4, 4); },
         readTexture(GL_TEXTURE_CUBE_MAP, 0, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z), 60000.0f},
        {"glTexImage3D array, all layers", GL_TEXTURE_2D_ARRAY, true,
         [&] { glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA16F, 2, 2, 3, 0, GL_RGBA, GL_HALF_FLOAT, nullptr); },
         [&] {
             std::vector<float> texels(4 * 2 * 2 * 3, -1.0f);
             glGetTexImage(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA, GL_FLOAT, texels.data());
             return texels.back();
         },
         60000.0f},
        {"glTexImage2D with data: kept", GL_TEXTURE_2D, true,
         [&] { glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, data); },
         readTexture(GL_TEXTURE_2D, 0, GL_TEXTURE_2D), 0.2f},
        {"glTexImage2D from an unpack buffer: kept", GL_TEXTURE_2D, true,
         [&] {
             glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack);
             glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
             glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
         },
         readTexture(GL_TEXTURE_2D, 0, GL_TEXTURE_2D), 0.2f},
        {"the host's own glTexImage2D: left alone", GL_TEXTURE_2D, false,
         [&] { glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, 8, 4, 0, GL_RGBA, GL_HALF_FLOAT, nullptr); },
         readTexture(GL_TEXTURE_2D, 0, GL_TEXTURE_2D), 0.0f},
        {"glBufferData without data", GL_TEXTURE_2D, true,
         [&] {
             glBindBuffer(GL_ARRAY_BUFFER, buffer);
             glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
         },
         [&] {
             float value = -1.0f;
             glBindBuffer(GL_ARRAY_BUFFER, buffer);
             glGetBufferSubData(GL_ARRAY_BUFFER, 60, 4, &value);
             glBindBuffer(GL_ARRAY_BUFFER, 0);
             return value;
         },
         60000.0f},
    };
    for (const Row& row : rows) {
        glGenTextures(1, &texture);
        glGenBuffers(1, &buffer);
        glGenBuffers(1, &unpack);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, sizeof(data), data, GL_STATIC_DRAW);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glBindTexture(row.target, texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        GLenum pending = GL_NO_ERROR;
        {
            const Hazards hazards(vadaz::interposer::Garbage::Large);
            glBindTexture(row.target, 12345678);  // not a name: an error the plugin has not read yet
            glBindTexture(row.target, texture);
            if (row.inPlugin) {
                const vadaz::interposer::PluginCall inPlugin;
                row.allocate();
                pending = glGetError();
            } else {
                row.allocate();
                pending = glGetError();
            }
        }
        GLint alignment = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(alignment, 1) << row.what;
        EXPECT_EQ(pending, static_cast<GLenum>(GL_INVALID_OPERATION)) << row.what;
        EXPECT_NEAR(row.read(), row.expected, 0.01f) << row.what;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glDeleteTextures(1, &texture);
        glDeleteBuffers(1, &buffer);
        glDeleteBuffers(1, &unpack);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << row.what;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    session.TakeGLErrors();  // the deliberate bad binding
}

GLuint SamplingProgram() {
    const char* vertex = "#version 410 core\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
    const char* fragment =
        "#version 410 core\nuniform sampler2D picture;\nout vec4 color;\n"
        "void main() { color = texture(picture, vec2(0.5)); }\n";
    const GLuint program = glCreateProgram();
    for (const auto& [type, source] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        glDeleteShader(shader);
    }
    glLinkProgram(program);
    return program;
}

// Test that a draw sampling a texture at a level its framebuffer draws into is
// seen, naming the texture, sampler and attachment, and that sampling another
// level (a mip chain built level by level), a texture attached but not drawn
// into, or drawing outside a plugin call is not.
TEST(DriverHazardsTest, SeesDrawsThatSampleWhatTheyDrawInto) {
    vadaz::HostSession session;
    ASSERT_TRUE(session.StartGL()) << session.Error();
    struct Row {
        const char* what;
        GLint attachedLevel;  // of the sampled texture, attached as colour 0
        GLint baseLevel;      // where its sampling starts
        bool drawBuffer;      // colour 0 is drawn into
        bool inPlugin;
        const char* seen;  // "" for none
    };
    const Row rows[] = {
        {"the level it draws into", 0, 0, true, true, "samples texture "},
        {"another level of a mip chain", 1, 0, true, true, ""},
        {"a level above the base, sampled from there", 1, 1, true, true, "at level 1, which framebuffer"},
        {"attached but not drawn into", 0, 0, false, true, ""},
        {"the host's own draw", 0, 0, true, false, ""},
    };
    const GLuint program = SamplingProgram();
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    for (const Row& row : rows) {
        GLuint texture = 0, framebuffer = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexStorage2D(GL_TEXTURE_2D, 2, GL_RGBA8, 4, 4);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, row.baseLevel);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, row.attachedLevel);
        const GLenum none = GL_NONE, colour = GL_COLOR_ATTACHMENT0;
        glDrawBuffers(1, row.drawBuffer ? &colour : &none);
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "picture"), 0);
        glBindVertexArray(vertexArray);
        std::vector<std::string> loops;
        {
            const Hazards hazards(vadaz::interposer::Garbage::None);
            if (row.inPlugin) {
                const vadaz::interposer::PluginCall inPlugin;
                glDrawArrays(GL_POINTS, 0, 1);
            } else {
                glDrawArrays(GL_POINTS, 0, 1);
            }
            loops = vadaz::interposer::FeedbackLoops();
        }
        if (row.seen[0] == '\0') {
            EXPECT_TRUE(loops.empty()) << row.what << ": " << loops.front();
        } else {
            ASSERT_EQ(loops.size(), 1u) << row.what;
            EXPECT_NE(loops[0].find(row.seen), std::string::npos) << row.what << ": " << loops[0];
            EXPECT_NE(loops[0].find("(sampler picture, unit 0)"), std::string::npos) << loops[0];
            EXPECT_NE(loops[0].find("(GL_COLOR_ATTACHMENT0)"), std::string::npos) << loops[0];
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
    }
    glUseProgram(0);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteProgram(program);
    session.TakeGLErrors();  // drawing into a framebuffer while sampling it is what the rows do
}

// ---- the budget of one instance of ours ---------------------------------------

struct BudgetCase {
    const char* material;  // "None": the defaults, debris off
    double megabytes4K;    // at most, at 3840x2160
    double megabytes1080;  // at most, at 1920x1080
};

// What one instance holds after three frames of the moving figure, Scope
// "Person", Debris 1 and the material (or the defaults).
double HeldMegabytes(vadaz::HostSession& session, const BudgetCase& c, int width, int height) {
    const Counting counting;
    EXPECT_TRUE(session.CreateInstance(width, height)) << session.Error();
    if (std::string(c.material) != "None") {
        std::string error;
        EXPECT_TRUE(vadaz::SetParameterFromText(session, "Scope", "Person", error)) << error;
        EXPECT_TRUE(vadaz::SetParameterFromText(session, "Debris", "1", error)) << error;
        EXPECT_TRUE(vadaz::SetParameterFromText(session, "Material", c.material, error)) << error;
    }
    for (int frame = 0; frame < 3; ++frame) {
        session.SetClock(1.0 + frame / 30.0);
        EXPECT_TRUE(session.ProcessFrame(
            vadaz::MakeTestPicture(width, height, frame * 4, vadaz::TestPictureKind::Figure).data()))
            << session.Error();
    }
    const double megabytes = static_cast<double>(Counted().StorageBytes()) / 1e6;
    session.DestroyInstance();
    return megabytes;
}

class GpuMemoryBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

// Test that one instance stays within its GPU memory budget at 1080p and at
// 4K (a VJ stacks several on a card that also holds the clips), and print
// what it holds.
TEST_P(GpuMemoryBudgetTest, OneInstanceWithinBudget) {
    const BudgetCase& c = GetParam();
    vadaz::HostSession session;
    ASSERT_TRUE(session.Load(VADAZ_PLUGIN_PATH)) << session.Error();
    ASSERT_TRUE(session.StartGL()) << session.Error();
    const double held1080 = HeldMegabytes(session, c, 1920, 1080);
    const double held4K = HeldMegabytes(session, c, 3840, 2160);
    std::printf("GPU memory, Material %s: %.1f MB at 1920x1080, %.1f MB at 3840x2160\n", c.material, held1080, held4K);
    EXPECT_LE(held1080, c.megabytes1080) << c.material << " at 1920x1080";
    EXPECT_LE(held4K, c.megabytes4K) << c.material << " at 3840x2160";
    EXPECT_EQ(session.TakeGLErrors(), "");
}

// Every material at most 160 MB at 4K and 60 MB at 1080p; debris off at most 16 MB at 4K.
constexpr double kDebris4K = 160.0, kDebris1080 = 60.0, kOff = 16.0;
const BudgetCase kBudgets[] = {
    {"None", kOff, kDebris1080},          {"Fragment", kDebris4K, kDebris1080},
    {"Solid", kDebris4K, kDebris1080},    {"Leaf Paper", kDebris4K, kDebris1080},
    {"Water", kDebris4K, kDebris1080},    {"Viscous", kDebris4K, kDebris1080},
    {"Gas Fire", kDebris4K, kDebris1080}, {"Light", kDebris4K, kDebris1080},
    {"Sparks", kDebris4K, kDebris1080},   {"Sand Dust", kDebris4K, kDebris1080},
    {"Digital", kDebris4K, kDebris1080},
};

INSTANTIATE_TEST_SUITE_P(Materials, GpuMemoryBudgetTest, ::testing::ValuesIn(kBudgets),
                         [](const ::testing::TestParamInfo<BudgetCase>& info) {
                             std::string name = info.param.material;
                             for (char& ch : name) ch = ch == ' ' ? '_' : ch;
                             return name;
                         });

// Test that the budget table names every material the plugin offers.
TEST(GpuMemoryBudgetCoverageTest, EveryMaterialHasABudget) {
    vadaz::HostSession session;
    ASSERT_TRUE(session.Load(VADAZ_PLUGIN_PATH)) << session.Error();
    const auto index = FindParameter(session.Host(), "Material");
    ASSERT_TRUE(index.has_value());
    for (const std::string& name : session.Host().DescribeParameter(*index).elementNames) {
        if (name == "Auto") continue;  // the effect's own material: one of the others
        const bool budgeted = std::any_of(std::begin(kBudgets), std::end(kBudgets),
                                          [&](const BudgetCase& c) { return name == c.material; });
        EXPECT_TRUE(budgeted) << name;
    }
}

}  // namespace
