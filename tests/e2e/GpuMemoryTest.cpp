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
