// The debris passes on the GPU: chosen piece states are written into the state
// textures, one simulation step (or the render pass) runs, and the result is
// read back.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "debris/DebrisMaterial.h"
#include "debris/DebrisSystem.h"
#include "effects/Ravi_ZevavAviriz.h"
#include "runtime/ScopedBindings.h"
#include "runtime/RenderTarget.h"
#include "runtime/ScreenQuad.h"
#include "tests/gl/GLContextFixture.h"

namespace {

enum Row { kFragment, kSolid, kLeafPaper, kWater, kViscous, kGasFire, kLight, kSparks, kSandDust, kDigital };

using Vec4 = std::array<float, 4>;

// The four stages of one piece.
struct Piece {
    Vec4 s0{};  // position, velocity
    Vec4 s1{};  // life, gravity, angle, spin
    Vec4 s2{};  // size, phase seed, spawned, life-time scale
    Vec4 s3{};  // z, vz, tilt, tilt speed
    float x() const { return s0[0]; }
    float y() const { return s0[1]; }
    float vx() const { return s0[2]; }
    float vy() const { return s0[3]; }
    float life() const { return s1[0]; }
};

Piece Alive(float x, float y, float vx, float vy, float gravity, float size, float life = 0.8f, float z = 0.0f) {
    Piece p;
    p.s0 = {x, y, vx, vy};
    p.s1 = {life, gravity, 0.0f, 0.0f};
    p.s2 = {size, 10.0f, 0.0f, 1.0f};
    p.s3 = {z, 0.0f, 0.0f, 0.0f};
    return p;
}

// count pieces spread over the frame, each with its own speed, size (from
// minSize over sizeRange), life from 0.05 to 1, depth from -1.1 to 3, angle,
// phase seed and tilt.
std::vector<Piece> ScatteredPieces(int count, float minSize, float sizeRange) {
    std::vector<Piece> pieces;
    for (int i = 0; i < count; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(count);
        Piece p = Alive(std::fmod(t * 7.3f, 1.0f), 0.05f + std::fmod(t * 3.1f, 0.9f), std::sin(t * 20.0f),
                        std::cos(t * 13.0f), 4.9f, minSize + sizeRange * std::fmod(t * 5.7f, 1.0f), 0.05f + 0.95f * t,
                        -1.1f + 4.1f * std::fmod(t * 2.3f, 1.0f));
        p.s1[2] = t * 9.0f;   // angle
        p.s2[1] = t * 97.0f;  // phase seed
        p.s3[2] = t * 4.0f;   // tilt
        pieces.push_back(p);
    }
    return pieces;
}

float MidSize(Row row) { return 0.5f * (kDebrisMaterials[row].mSizeMin + kDebrisMaterials[row].mSizeMax); }

constexpr int kFieldSize = 32;

class DebrisSimTest : public GLContextTest {
protected:
    void SetUp() override {
        GLContextTest::SetUp();
        ASSERT_TRUE(quad.Initialise());
        ASSERT_TRUE(debris.CompilePrograms());
        ASSERT_TRUE(debris.CreateTargets());
        for (RenderTarget* t : {&fx, &field, &phys, &motion})
            ASSERT_TRUE(t->Initialise(kFieldSize, kFieldSize, GL_RGBA32F));
        // Defaults: no body, nothing visible, no motion.
        Fill(fx, [](float, float) { return Vec4{0, 0, 0, 0}; });
        Fill(field, [](float, float) { return Vec4{0, 0, 0, 0}; });
        Fill(phys, [](float, float) { return Vec4{0, 0, 0, 0}; });
        Fill(motion, [](float, float) { return Vec4{0, 0, 0, 1}; });
        in.fxTex = fx.GetColourTexture();
        in.fieldTex = field.GetColourTexture();
        in.physTex = phys.GetColourTexture();
        in.motionTex = motion.GetColourTexture();
        in.aspect = 1.0f;
        in.useMotion = 1.0f;
        in.amount = 1.0f;
    }
    void TearDown() override {
        debris.ReleaseSimulation();
        debris.ReleaseRender();
        for (RenderTarget* t : {&fx, &field, &phys, &motion}) t->Release();
        quad.Release();
        GLContextTest::TearDown();
    }

    static void Fill(RenderTarget& t, const std::function<Vec4(float, float)>& at) {
        const int w = static_cast<int>(t.GetWidth()), h = static_cast<int>(t.GetHeight());
        std::vector<float> data(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Vec4 v = at((x + 0.5f) / w, (y + 0.5f) / h);
                for (int c = 0; c < 4; ++c) data[(static_cast<size_t>(y) * w + x) * 4 + c] = v[c];
            }
        glBindTexture(GL_TEXTURE_2D, t.GetColourTexture());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, data.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    // Writes pieces 0..n-1 into the current state; every other piece is dead.
    void WriteState(const std::vector<Piece>& pieces) {
        for (int stage = 0; stage < 4; ++stage) {
            std::vector<float> data(kDebrisPieceCount * 4, 0.0f);
            for (size_t i = 0; i < pieces.size(); ++i) {
                const Piece& p = pieces[i];
                const Vec4& v = stage == 0 ? p.s0 : stage == 1 ? p.s1 : stage == 2 ? p.s2 : p.s3;
                for (int c = 0; c < 4; ++c) data[i * 4 + c] = v[c];
            }
            glBindTexture(GL_TEXTURE_2D, debris.Stage(stage, debris.debrisIndex).GetColourTexture());
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kDebrisPieceCount, 1, GL_RGBA, GL_FLOAT, data.data());
            glBindTexture(GL_TEXTURE_2D, 0);
        }
    }

    std::vector<Piece> ReadState() {
        std::vector<Piece> pieces(kDebrisPieceCount);
        for (int stage = 0; stage < 4; ++stage) {
            const std::vector<float> data =
                ReadFloats(debris.Stage(stage, debris.debrisIndex).GetFramebuffer(), kDebrisPieceCount, 1);
            for (int i = 0; i < kDebrisPieceCount; ++i) {
                Vec4& v = stage == 0   ? pieces[i].s0
                          : stage == 1 ? pieces[i].s1
                          : stage == 2 ? pieces[i].s2
                                       : pieces[i].s3;
                for (int c = 0; c < 4; ++c) v[c] = data[static_cast<size_t>(i) * 4 + c];
            }
        }
        return pieces;
    }

    std::vector<Piece> Step(Row row, int steps = 1) {
        in.material = &kDebrisMaterials[row];
        for (int s = 0; s < steps; ++s) {
            in.seed = DebrisSeed(++frame);
            debris.Simulate(in, quad);
        }
        return ReadState();
    }

    ScreenQuad quad;
    DebrisSystem debris;
    RenderTarget fx, field, phys, motion;
    DebrisSimInputs in;
    int frame = 0;
};

// ---------------------------------------------------------------------------
// Live pieces: drag, floor, walls, exit box, body
// ---------------------------------------------------------------------------

// Test that one step follows the exact solution of linear drag with gravity,
// for a heavy slow piece, a light piece at the step clamp (no overshoot past
// the terminal velocity) and a piece thrown upward.
TEST_F(DebrisSimTest, OneStepFollowsTheExactDragSolution) {
    in.ground = 0.0f;
    in.dt = 1.0f / 15.0f;
    struct Case {
        Row row;
        float size, gravity, vx, vy;
    } cases[] = {
        {kSolid, MidSize(kSolid), 4.9f, 0.3f, 0.0f},
        {kLeafPaper, 0.4f * kDebrisMaterials[kLeafPaper].mSizeMin, 4.9f, 0.0f, -3.0f},
        {kLeafPaper, 2.0f * kDebrisMaterials[kLeafPaper].mSizeMax, 5.0f, -0.2f, 1.0f},
    };
    for (const Case& c : cases) {
        WriteState({Alive(0.5f, 0.9f, c.vx, c.vy, c.gravity, c.size)});
        const Piece p = Step(c.row)[0];
        const DebrisMaterial& m = kDebrisMaterials[c.row];
        const double tau = m.mTau * std::clamp(c.size / MidSize(c.row), 0.35f, 2.8f);
        const double k = std::exp(-in.dt / tau);
        const double gv = -c.gravity * tau;
        EXPECT_NEAR(p.vx(), c.vx * k, 1e-4);
        EXPECT_NEAR(p.vy(), gv + (c.vy - gv) * k, 1e-4);
        EXPECT_NEAR(p.x(), 0.5 + c.vx * tau * (1 - k), 1e-4);
        EXPECT_NEAR(p.y(), 0.9 + gv * in.dt + (c.vy - gv) * tau * (1 - k), 1e-4);
        // Never beyond the terminal velocity, from either side.
        EXPECT_LE(std::min<double>(c.vy, gv) - 1e-5, p.vy());
        EXPECT_GE(std::max<double>(c.vy, gv) + 1e-5, p.vy());
    }
}

// Test that falling pieces approach the terminal velocity -gravity x tau from
// below and from above.
TEST_F(DebrisSimTest, DragApproachesTerminalVelocity) {
    in.ground = 0.0f;
    in.dt = 1.0f / 30.0f;
    const float size = MidSize(kLeafPaper);
    const float gravity = 4.9f;
    WriteState(
        {Alive(0.3f, 1.3f, 0.0f, 0.0f, gravity, size, 1.0f), Alive(0.7f, 1.3f, 0.0f, -2.0f, gravity, size, 1.0f)});
    const std::vector<Piece> pieces = Step(kLeafPaper, 20);
    const float terminal = -gravity * kDebrisMaterials[kLeafPaper].mTau;
    for (int i = 0; i < 2; ++i) {
        EXPECT_GT(pieces[i].life(), 0.0f);
        EXPECT_NEAR(pieces[i].vy(), terminal, 0.01f * std::fabs(terminal)) << "piece " << i;
    }
}

// Test that a falling piece comes to rest on the floor at 0.03 + size/2, that
// a bounce slower than 0.06 stops while a fast one bounces, and which pieces
// use the floor at all.
TEST_F(DebrisSimTest, FloorStopsFallingPieces) {
    in.dt = 1.0f / 60.0f;
    const float size = 0.02f;
    const float restY = 0.03f + size * 0.5f;

    // Settling from just above the floor.
    WriteState({Alive(0.5f, restY + 0.01f, 0.0f, 0.0f, 4.9f, size)});
    Piece p = Step(kSolid, 20)[0];
    EXPECT_FLOAT_EQ(p.y(), restY);
    EXPECT_EQ(p.vy(), 0.0f);

    struct Case {
        const char* what;
        Row row;
        float gravity, vy, ground, collide;
        bool landed;
        bool bounces;
    } cases[] = {
        {"slow bounce stops", kSolid, 4.9f, -0.02f, 1.0f, 1.0f, true, false},
        {"fast bounce", kSolid, 4.9f, -2.0f, 1.0f, 1.0f, true, true},
        {"Ground 0.5 is no floor", kSolid, 4.9f, -0.02f, 0.5f, 1.0f, false, false},
        {"Collide 0 is no floor", kSolid, 4.9f, -0.02f, 1.0f, 0.0f, false, false},
        {"Light never lands", kLight, 0.1f, -0.02f, 1.0f, 1.0f, false, false},
        {"Gas Fire rises", kGasFire, -0.9f, -0.02f, 1.0f, 1.0f, false, false},
        {"weak drift ignores the floor", kFragment, 0.04f, -0.02f, 1.0f, 1.0f, false, false},
        {"stronger drift lands", kFragment, 0.1f, -0.02f, 1.0f, 1.0f, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        in.ground = c.ground;
        in.collide = c.collide;
        WriteState({Alive(0.5f, restY - 0.002f, 0.0f, c.vy, c.gravity, size)});
        p = Step(c.row)[0];
        if (c.landed) {
            EXPECT_FLOAT_EQ(p.y(), restY);
            if (c.bounces) {
                EXPECT_GT(p.vy(), 0.5f);
            } else {
                EXPECT_EQ(p.vy(), 0.0f);
            }
        } else {
            EXPECT_LT(p.y(), restY - 0.001f);
        }
    }
}

// Test that the frame sides reflect pieces with the preset's restitution, and
// that Collide 0 and Light let them through.
TEST_F(DebrisSimTest, WallsReflectPieces) {
    in.ground = 0.0f;
    in.dt = 1.0f / 60.0f;
    struct Case {
        Row row;
        float collide, x, vx;
        bool reflected;
    } cases[] = {
        {kSolid, 1.0f, -0.005f, -0.5f, true},  {kSolid, 1.0f, 1.005f, 0.5f, true},
        {kSolid, 0.0f, -0.005f, -0.5f, false}, {kLight, 1.0f, 1.005f, 0.5f, false},
        {kSolid, 1.0f, -0.005f, 0.5f, false},  // already leaving the wall: untouched
    };
    for (const Case& c : cases) {
        in.collide = c.collide;
        WriteState({Alive(c.x, 0.6f, c.vx, 0.0f, 0.0f, MidSize(c.row))});
        const Piece p = Step(c.row)[0];
        const DebrisMaterial& m = kDebrisMaterials[c.row];
        const double k = std::exp(-in.dt / (m.mTau * std::clamp(MidSize(c.row) / MidSize(c.row), 0.35f, 2.8f)));
        SCOPED_TRACE(testing::Message() << "row " << c.row << " x " << c.x << " vx " << c.vx);
        if (c.reflected) {
            EXPECT_EQ(p.x(), c.x < 0.5f ? 0.0f : 1.0f);
            EXPECT_NEAR(p.vx(), -c.vx * k * m.mRest, 1e-4);
        } else {
            // Light's turbulence adds a small kick; the direction and the
            // unclamped path stay.
            EXPECT_NEAR(p.vx(), c.vx * k, 0.01);
            EXPECT_NEAR(p.x(), c.x + c.vx * in.dt, 0.001);
        }
    }
}

// Test that a piece leaving x in [-0.2, 1.2], y in [-0.2, 1.35] dies at once.
TEST_F(DebrisSimTest, PiecesLeavingTheExitBoxDie) {
    in.ground = 0.0f;
    in.collide = 0.0f;
    struct Case {
        float x, y;
        bool alive;
    } cases[] = {
        {-0.21f, 0.5f, false}, {-0.19f, 0.5f, true}, {1.21f, 0.5f, false}, {1.19f, 0.5f, true},
        {0.5f, -0.21f, false}, {0.5f, -0.19f, true}, {0.5f, 1.34f, true},  {0.5f, 1.36f, false},
    };
    std::vector<Piece> pieces;
    for (const Case& c : cases) pieces.push_back(Alive(c.x, c.y, 0.0f, 0.0f, 0.0f, 0.02f));
    WriteState(pieces);
    const std::vector<Piece> next = Step(kSolid);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(next[i].life() > 0.0f, cases[i].alive) << cases[i].x << ", " << cases[i].y;
}

// Test that a piece moving into the body is thrown back out, and that pieces
// too young, off the body's depth, with Collide 0 or of "Light" pass through.
TEST_F(DebrisSimTest, BodyThrowsBackOnlyPiecesThatCanCollide) {
    // Body on the left half; the large blur falls from 1 to 0 across x = 0.3 .. 0.7.
    Fill(field, [](float u, float) {
        const float inside = u < 0.5f ? 1.0f : 0.0f;
        return Vec4{inside, inside, std::clamp((0.7f - u) / 0.4f, 0.0f, 1.0f), 0.5f};
    });
    in.ground = 0.0f;
    struct Case {
        const char* what;
        Row row;
        float collide, life, z;
        bool thrownBack;
    } cases[] = {
        {"Solid", kSolid, 1.0f, 0.5f, 0.0f, true},
        {"Solid off the body's depth", kSolid, 1.0f, 0.5f, 0.3f, false},
        {"Solid just born", kSolid, 1.0f, 1.0f, 0.0f, false},
        {"Solid with Collide 0", kSolid, 0.0f, 0.5f, 0.0f, false},
        {"Light", kLight, 1.0f, 0.5f, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        in.collide = c.collide;
        WriteState({Alive(0.4f, 0.5f, -0.5f, 0.0f, 0.0f, MidSize(c.row), c.life, c.z)});
        const Piece p = Step(c.row)[0];
        if (c.thrownBack) {
            EXPECT_GT(p.vx(), 0.0f);
            EXPECT_GT(p.x(), 0.4f);
        } else {
            EXPECT_LT(p.vx(), 0.0f);
            EXPECT_LT(p.x(), 0.4f);
        }
    }
}

// ---------------------------------------------------------------------------
// Births
// ---------------------------------------------------------------------------

int CountBirths(const std::vector<Piece>& pieces) {
    int n = 0;
    for (const Piece& p : pieces) n += p.s2[2] > 0.5f ? 1 : 0;
    return n;
}

// Test that pieces are born only on a moving edge of the body where the
// effect output is opaque: here only its right half is, and every other
// condition taken away in turn stops all births.
TEST_F(DebrisSimTest, BirthsOnlyOnAMovingEdgeOfAnOpaqueEffectOutput) {
    auto setUpEdge = [&] {
        Fill(fx, [](float u, float v) { return u > 0.5f ? Vec4{u, v, 0.5f, 1.0f} : Vec4{0, 0, 0, 0}; });
        Fill(field, [](float, float) { return Vec4{0.5f, 0.5f, 0.5f, 0.5f}; });
        Fill(phys, [](float, float) { return Vec4{0.5f, 0.0f, 0.0f, 0.0f}; });
        Fill(motion, [](float, float) { return Vec4{1, 1, 0, 1}; });
        in.amount = 1.0f;
        in.useMotion = 1.0f;
    };
    setUpEdge();
    WriteState({});
    std::vector<Piece> pieces = Step(kSparks);
    const int births = CountBirths(pieces);
    EXPECT_GT(births, 20);
    const std::vector<float> atlas = ReadFloats(debris.Atlas(debris.debrisIndex).GetFramebuffer(),
                                                DebrisSystem::kAtlasWidth, DebrisSystem::kAtlasHeight);
    int atlasChecked = 0;
    for (int i = 0; i < kDebrisPieceCount; ++i) {
        const Piece& p = pieces[i];
        if (p.s2[2] < 0.5f) {
            EXPECT_EQ(p.life(), 0.0f);
            continue;
        }
        EXPECT_EQ(p.life(), 1.0f);
        EXPECT_GT(p.x(), 0.47f) << "born where the effect is transparent";
        EXPECT_GE(p.s2[0], 0.4f * kDebrisMaterials[kSparks].mSizeMin);
        EXPECT_LE(p.s2[0], 2.0f * kDebrisMaterials[kSparks].mSizeMax);
        EXPECT_GT(p.vx(), 0.0f) << "takes the body's motion along";
        // Its atlas tile holds the effect output around the birth point (away
        // from the effect's own edge, where the sample is a blend).
        if (p.x() > 0.55f && p.x() < 0.95f && p.y() > 0.05f && p.y() < 0.95f) {
            ++atlasChecked;
            const size_t centre =
                (static_cast<size_t>((i / 12) * 32 + 16) * DebrisSystem::kAtlasWidth + (i % 12) * 32 + 16) * 4;
            EXPECT_NEAR(atlas[centre + 0], p.x(), 0.01f);
            EXPECT_NEAR(atlas[centre + 1], p.y(), 0.01f);
            EXPECT_NEAR(atlas[centre + 2], 0.5f, 0.01f);
            EXPECT_NEAR(atlas[centre + 3], 1.0f, 0.01f);
        }
    }
    EXPECT_GT(atlasChecked, 0);
    // Born pieces are marked only in their first frame.
    pieces = Step(kSparks);
    for (int i = 0; i < kDebrisPieceCount; ++i) {
        if (pieces[i].life() < 1.0f && pieces[i].life() > 0.0f) {
            EXPECT_EQ(pieces[i].s2[2], 0.0f);
        }
    }

    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"still body", [&] { Fill(phys, [](float, float) {
                                 return Vec4{0, 0, 0, 0};
                             }); }},
        {"effect 50 % opaque", [&] { Fill(fx, [](float, float) {
                                         return Vec4{0.2f, 0.2f, 0.2f, 0.5f};
                                     }); }},
        {"no motion history", [&] { Fill(motion, [](float, float) {
                                        return Vec4{0.2f, 0, 0, 1};
                                    }); }},
        {"inside the body", [&] { Fill(field, [](float, float) {
                                      return Vec4{1, 1, 1, 1};
                                  }); }},
        {"amount 0", [&] { in.amount = 0.0f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setUpEdge();
        c.change();
        WriteState({});
        EXPECT_EQ(CountBirths(Step(kSparks, 3)), 0);
    }
}

// Test that a still body drips only with "Water" and "Viscous", only from a
// downward-facing edge, and that a drop falls straight down at 0.05.
TEST_F(DebrisSimTest, DripsOnlyForWaterAndViscous) {
    Fill(fx, [](float, float) { return Vec4{0.3f, 0.4f, 0.5f, 1.0f}; });
    Fill(motion, [](float, float) { return Vec4{1, 1, 0, 1}; });
    auto body = [&](bool above) {
        // Large blur rising toward the body: above the edge (its underside) or below.
        Fill(field, [above](float, float v) {
            const float b = above ? 0.2f + 0.6f * v : 0.8f - 0.6f * v;
            return Vec4{b, b, b, 0.5f};
        });
    };
    struct Case {
        Row row;
        bool underside;
        bool drips;
    } cases[] = {
        {kWater, true, true},  {kViscous, true, true},   {kFragment, true, false},
        {kSolid, true, false}, {kSandDust, true, false}, {kWater, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        body(c.underside);
        WriteState({});
        int births = 0;
        for (int s = 0; s < 4; ++s) {
            const std::vector<Piece> pieces = Step(c.row);
            for (const Piece& p : pieces) {
                if (p.s2[2] < 0.5f) continue;
                ++births;
                EXPECT_EQ(p.vx(), 0.0f);
                EXPECT_FLOAT_EQ(p.vy(), -0.05f);
                EXPECT_EQ(p.s3[1], 0.0f);
            }
        }
        if (c.drips) {
            EXPECT_GT(births, 0);
        } else {
            EXPECT_EQ(births, 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Render pass
// ---------------------------------------------------------------------------

class DebrisRenderTest : public DebrisSimTest {
protected:
    static constexpr int kW = 48;
    static constexpr int kH = 32;

    void SetUp() override {
        DebrisSimTest::SetUp();
        ASSERT_TRUE(output.Initialise(kW, kH, GL_RGBA32F));
        ASSERT_TRUE(effect.Initialise(kW, kH, GL_RGBA32F));
        // Premultiplied with partial alpha, one column whose colour exceeds its alpha.
        Fill(effect, [](float u, float v) {
            const float a = 0.25f + 0.5f * u;
            if (u < 0.03f) return Vec4{0.9f, 0.1f, 0.2f, a};
            return Vec4{0.8f * v * a, 0.5f * a, (1.0f - v) * a, a};
        });
        // The atlas holds something to cut pieces from.
        for (int side = 0; side < 2; ++side) {
            glBindFramebuffer(GL_FRAMEBUFFER, debris.Atlas(side).GetFramebuffer());
            glClearColor(0.9f, 0.6f, 0.3f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    void TearDown() override {
        output.Release();
        effect.Release();
        DebrisSimTest::TearDown();
    }

    std::vector<float> Render(Row row, float ptime = 0.3f) {
        DebrisRenderInputs r;
        r.fxTex = effect.GetColourTexture();
        r.materialRow = row;
        r.aspect = static_cast<float>(kW) / kH;
        r.lastDt = 1.0f / 60.0f;
        r.ptime = ptime;
        r.viewport[2] = kW;
        r.viewport[3] = kH;
        EXPECT_TRUE(debris.EnsureViewTargets(kW, kH, DebrisMaterialGlows(kDebrisMaterials[row])));
        glBindFramebuffer(GL_FRAMEBUFFER, output.GetFramebuffer());
        glViewport(0, 0, kW, kH);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        debris.Draw(r, quad);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return ReadFloats(output.GetFramebuffer(), kW, kH);
    }

    Vec4 EffectAt(int x, int y) const {
        const float u = (x + 0.5f) / kW, v = (y + 0.5f) / kH;
        const float a = 0.25f + 0.5f * u;
        if (u < 0.03f) return Vec4{0.9f, 0.1f, 0.2f, a};
        return Vec4{0.8f * v * a, 0.5f * a, (1.0f - v) * a, a};
    }

    RenderTarget output, effect;
};

// Test that every pixel no piece reaches shows the effect output with only the
// contact shadow added (colour clamped to alpha), for every material.
TEST_F(DebrisRenderTest, UnreachedPixelIsEffectPlusContactShadow) {
    const float aspect = static_cast<float>(kW) / kH;
    const std::vector<Piece> pieces = {
        Alive(0.5f, 0.07f, 0.0f, 0.0f, 4.9f, 0.06f, 0.9f),        // near the floor: casts a shadow
        Alive(0.2f, 0.6f, 0.0f, 0.0f, 4.9f, 0.05f, 0.9f, -0.5f),  // in front
        Alive(0.8f, 0.5f, 0.0f, 0.0f, 4.9f, 0.05f, 0.9f, 0.8f),   // behind
    };
    for (int row = 0; row < kDebrisMaterialCount; ++row) {
        SCOPED_TRACE(row);
        const DebrisMaterial& m = kDebrisMaterials[row];
        WriteState(pieces);
        const std::vector<float> out = Render(static_cast<Row>(row));
        int unreached = 0, shaded = 0, reached = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const float u = (x + 0.5f) / kW, v = (y + 0.5f) / kH;
                const float px = u * aspect, py = v;
                bool reachedHere = false;
                float shadow = 0.0f;
                for (const Piece& p : pieces) {
                    const float persp = 2.0f / std::max(2.0f + p.s3[0], 0.35f);
                    const float cx = aspect * 0.5f + (p.x() * aspect - aspect * 0.5f) * persp;
                    const float cy = 0.5f + (p.y() - 0.5f) * persp;
                    const float sz0 = p.s2[0] * persp;
                    const float ext = sz0 * (1.0f + m.mExpand) * 1.7f + m.mFlutA * 0.2f;
                    const float dx = px - cx, dy = py - cy;
                    // A margin keeps pixels at the very edge of a reach out of the comparison.
                    if (dx * dx + dy * dy <= ext * ext * 1.05f) reachedHere = true;
                    const float hgt = p.y() - 0.03f;
                    if (hgt < 0.2f && v < 0.08f) {
                        const float sy = (py - 0.03f) * 5.0f;
                        shadow = std::max(shadow, std::exp(-(dx * dx + sy * sy) / std::max(2.0f * sz0 * sz0, 1e-6f)) *
                                                      std::exp(-std::max(hgt, 0.0f) * 12.0f) * 0.5f);
                    }
                }
                if (reachedHere) {
                    ++reached;
                    continue;
                }
                ++unreached;
                if (shadow > 0.01f) ++shaded;
                const Vec4 f = EffectAt(x, y);
                const float a = std::clamp(f[3] + (1.0f - f[3]) * shadow, 0.0f, 1.0f);
                const float* o = &out[(static_cast<size_t>(y) * kW + x) * 4];
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(o[c], std::clamp(f[c], 0.0f, a), 2e-3f) << x << "," << y;
                EXPECT_NEAR(o[3], a, 2e-3f) << x << "," << y;
            }
        }
        EXPECT_GT(unreached, kW * kH / 2);
        // Growing and fluttering pieces reach over their whole shadow.
        if (m.mExpand == 0.0f && m.mFlutA == 0.0f) {
            EXPECT_GT(shaded, 0);
        }
        EXPECT_GT(reached, 0);
    }
}

// Test that the render draws every pixel of a viewport away from the origin,
// with a partial last row and column of tiles, and nothing outside it: tiles
// with pieces and tiles without are drawn by different quads.
TEST_F(DebrisRenderTest, TilesCoverTheViewportAndNothingElse) {
    constexpr int kTargetW = 100, kTargetH = 60;
    const GLint view[4] = {5, 3, 83, 50};
    RenderTarget target;
    ASSERT_TRUE(target.Initialise(kTargetW, kTargetH, GL_RGBA32F));
    for (const bool withPieces : {false, true}) {
        SCOPED_TRACE(withPieces ? "some tiles with pieces" : "no pieces");
        std::vector<Piece> pieces;
        if (withPieces) pieces = {Alive(0.3f, 0.6f, 0.0f, 0.0f, 4.9f, 0.08f, 0.9f, -0.5f)};
        WriteState(pieces);
        ASSERT_TRUE(debris.EnsureViewTargets(view[2], view[3], DebrisMaterialGlows(kDebrisMaterials[kSolid])));
        DebrisRenderInputs r;
        r.fxTex = effect.GetColourTexture();
        r.materialRow = kSolid;
        r.aspect = static_cast<float>(view[2]) / view[3];
        for (int i = 0; i < 4; ++i) r.viewport[i] = view[i];
        glBindFramebuffer(GL_FRAMEBUFFER, target.GetFramebuffer());
        glViewport(0, 0, kTargetW, kTargetH);
        glClearColor(-1, -1, -1, -1);  // a value the render never writes
        glClear(GL_COLOR_BUFFER_BIT);
        glViewport(view[0], view[1], view[2], view[3]);
        debris.Draw(r, quad);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const std::vector<float> out = ReadFloats(target.GetFramebuffer(), kTargetW, kTargetH);
        int gaps = 0, spills = 0, piecePixels = 0;
        for (int y = 0; y < kTargetH; ++y) {
            for (int x = 0; x < kTargetW; ++x) {
                const float* o = &out[(static_cast<size_t>(y) * kTargetW + x) * 4];
                const bool inside = x >= view[0] && x < view[0] + view[2] && y >= view[1] && y < view[1] + view[3];
                const bool drawn = o[3] >= 0.0f;
                gaps += inside && !drawn ? 1 : 0;
                spills += !inside && drawn ? 1 : 0;
                piecePixels += inside && o[3] > 0.8f ? 1 : 0;  // the effect's alpha stays below 0.75
            }
        }
        EXPECT_EQ(gaps, 0);
        EXPECT_EQ(spills, 0);
        EXPECT_EQ(piecePixels > 0, withPieces);
    }
    target.Release();
}

// Test that a material row outside the presets draws nothing at all: the row
// picks the render program, and none lies past either end of the table.
TEST_F(DebrisRenderTest, RowOutsideThePresetsDrawsNothing) {
    WriteState({Alive(0.5f, 0.5f, 0.0f, 0.0f, 4.9f, 0.15f, 0.9f, -0.5f)});
    ASSERT_TRUE(debris.EnsureViewTargets(kW, kH, true));
    for (const int row : {-1, kDebrisMaterialCount, 1000}) {
        SCOPED_TRACE(row);
        DebrisRenderInputs r;
        r.fxTex = effect.GetColourTexture();
        r.materialRow = row;
        r.aspect = static_cast<float>(kW) / kH;
        r.viewport[2] = kW;
        r.viewport[3] = kH;
        glBindFramebuffer(GL_FRAMEBUFFER, output.GetFramebuffer());
        glViewport(0, 0, kW, kH);
        glClearColor(-1, -1, -1, -1);  // a value the render never writes
        glClear(GL_COLOR_BUFFER_BIT);
        debris.Draw(r, quad);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const std::vector<float> out = ReadFloats(output.GetFramebuffer(), kW, kH);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == -1.0f; }));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

// Test that a piece flying at the camera covers even an opaque effect output,
// while a piece at the body's depth stays hidden behind it.
TEST_F(DebrisRenderTest, FrontPiecesCoverTheEffectBackPiecesHideBehindIt) {
    Fill(effect, [](float, float) { return Vec4{0.1f, 0.1f, 0.1f, 1.0f}; });
    for (float z : {-0.5f, 0.0f}) {
        WriteState({Alive(0.5f, 0.5f, 0.0f, 0.0f, 4.9f, 0.15f, 0.9f, z)});
        const std::vector<float> out = Render(kSolid);
        const float* centre = &out[(static_cast<size_t>(kH / 2) * kW + kW / 2) * 4];
        if (z < -0.05f) {
            EXPECT_GT(centre[0], 0.2f);
        } else {
            EXPECT_NEAR(centre[0], 0.1f, 1e-3f);
        }
        EXPECT_NEAR(centre[3], 1.0f, 1e-4f);
    }
}

// Test that with 96 pieces of every material, in front and behind, glowing
// or not, every output colour stays within its alpha and alpha within 0..1.
TEST_F(DebrisRenderTest, OutputColourNeverAboveAlpha) {
    const std::vector<Piece> pieces = ScatteredPieces(kDebrisPieceCount, 0.02f, 0.08f);
    for (int row = 0; row < kDebrisMaterialCount; ++row) {
        SCOPED_TRACE(row);
        WriteState(pieces);
        for (float ptime : {0.0f, 0.37f}) {
            const std::vector<float> out = Render(static_cast<Row>(row), ptime);
            int bad = 0;
            for (size_t p = 0; p < out.size(); p += 4) {
                const float a = out[p + 3];
                const bool ok = std::isfinite(a) && a >= 0.0f && a <= 1.0f && out[p] >= 0.0f && out[p] <= a &&
                                out[p + 1] >= 0.0f && out[p + 1] <= a && out[p + 2] >= 0.0f && out[p + 2] <= a;
                bad += ok ? 0 : 1;
            }
            EXPECT_EQ(bad, 0);
        }
    }
}

// Test that the per-tile piece lists never leave out a piece whose cull disc
// (never larger than its reach) touches a pixel of the tile or that shadows
// it, yet stay close to the pieces, for every
// material, pieces straddling tile edges and corners, tiny, fast, near and far
// pieces, pieces half off screen, a partial last row and column of tiles and a
// viewport away from the origin.
TEST_F(DebrisRenderTest, TileListsNameEveryPieceThatCanTouchTheTile) {
    constexpr int kTargetW = 100, kTargetH = 60;
    constexpr int kTile = DebrisSystem::kTileSize;
    RenderTarget target;
    ASSERT_TRUE(target.Initialise(kTargetW, kTargetH, GL_RGBA8));

    // x, y, vx, vy, size, life, z
    const std::vector<std::array<float, 7>> table = {
        {0.32f, 0.5333f, 0.0f, 0.0f, 0.02f, 0.9f, 0.0f},   // centre on a tile corner
        {0.481f, 0.27f, 0.0f, 0.0f, 0.0004f, 0.5f, 0.0f},  // tiny, next to a tile edge
        {0.7f, 0.8f, 3.0f, -2.0f, 0.01f, 0.7f, 0.0f},      // fast: stretch and shutter widen the reach
        {0.15f, 0.3f, 0.0f, 0.0f, 0.03f, 0.4f, -1.1f},     // flying at the camera, drawn larger
        {0.9f, 0.6f, 0.0f, 0.0f, 0.05f, 0.9f, 3.0f},       // far behind, drawn smaller
        {-0.04f, 0.95f, 0.0f, 0.0f, 0.03f, 0.9f, 0.0f},    // half off the left and top
        {0.995f, 0.02f, 0.0f, 0.0f, 0.02f, 0.9f, 0.0f},    // bottom right corner, in the floor band
        {0.55f, 0.06f, 0.2f, 0.0f, 0.01f, 0.9f, 0.0f},     // near the floor: shadows its whole band
        {0.25f, 0.1f, 0.0f, 0.0f, 0.01f, 0.0005f, 0.0f},   // alive but too faint to shadow
        {0.4f, 0.5f, 0.0f, 0.0f, 0.05f, 0.0f, 0.0f},       // dead: listed nowhere
    };
    std::vector<Piece> pieces;
    for (const auto& t : table) {
        Piece p = Alive(t[0], t[1], t[2], t[3], 4.9f, t[4], t[5], t[6]);
        pieces.push_back(p);
    }

    const GLint viewports[][4] = {{0, 0, kTargetW, kTargetH}, {5, 3, 83, 50}};
    for (const auto& view : viewports) {
        const int w = view[2], h = view[3];
        const int columns = (w + kTile - 1) / kTile, rows = (h + kTile - 1) / kTile;
        const float aspect = static_cast<float>(w) / h;
        for (int row = 0; row < kDebrisMaterialCount; ++row) {
            SCOPED_TRACE(::testing::Message() << "material " << row << ", viewport " << w << "x" << h);
            const DebrisMaterial& m = kDebrisMaterials[row];
            WriteState(pieces);
            ASSERT_TRUE(debris.EnsureViewTargets(w, h, DebrisMaterialGlows(kDebrisMaterials[row])));
            DebrisRenderInputs r;
            r.fxTex = effect.GetColourTexture();
            r.materialRow = row;
            r.aspect = aspect;
            r.ptime = 0.3f;
            for (int i = 0; i < 4; ++i) r.viewport[i] = view[i];
            glBindFramebuffer(GL_FRAMEBUFFER, target.GetFramebuffer());
            debris.Draw(r, quad);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);

            ASSERT_EQ(static_cast<int>(debris.TileLists().GetWidth()), columns);
            ASSERT_EQ(static_cast<int>(debris.TileLists().GetHeight()), rows);
            std::vector<GLuint> masks(static_cast<size_t>(columns) * rows * 4);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, debris.TileLists().GetFramebuffer());
            glReadPixels(0, 0, columns, rows, GL_RGBA_INTEGER, GL_UNSIGNED_INT, masks.data());
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);

            // Row 4 of the piece values: the cull disc's centre and radius.
            const std::vector<float> values =
                ReadFloats(debris.PieceValues().GetFramebuffer(), kDebrisPieceCount, DebrisSystem::kPieceRows);
            int listed = 0;
            for (size_t i = 0; i < pieces.size(); ++i) {
                const Piece& p = pieces[i];
                const float persp = 2.0f / std::max(2.0f + p.s3[0], 0.35f);
                const float vx = p.vx() * aspect * persp, vy = p.vy() * persp;
                const float spd = std::sqrt(vx * vx + vy * vy);
                const float ext = p.s2[0] * persp * (1.0f + m.mStretch * spd * 8.0f) * (1.0f + m.mExpand) * 1.7f +
                                  m.mFlutA * 0.2f + spd * r.lastDt * 1.5f;
                const bool shadows = p.life() >= 0.001f && p.y() - 0.03f < 0.2f;
                const float* disc = &values[(4 * static_cast<size_t>(kDebrisPieceCount) + i) * 4];
                const float radius = disc[2];
                if (p.life() > 0.0f) {
                    EXPECT_LE(radius, ext * 1.0001f + 1e-6f) << "piece " << i << " culled beyond its reach";
                }
                for (int ty = 0; ty < rows; ++ty) {
                    for (int tx = 0; tx < columns; ++tx) {
                        const GLuint word = masks[(static_cast<size_t>(ty) * columns + tx) * 4 + i / 32];
                        const bool inList = (word >> (i % 32)) & 1u;
                        listed += inList ? 1 : 0;
                        // Nearest pixel centre of the tile to the piece, and whether any pixel is reached or shadowed.
                        bool reaches = false, inBand = false;
                        float nearest = 1e9f;
                        for (int py = ty * kTile; py < std::min((ty + 1) * kTile, h); ++py) {
                            for (int px = tx * kTile; px < std::min((tx + 1) * kTile, w); ++px) {
                                const float u = (px + 0.5f) / w, v = (py + 0.5f) / h;
                                const float dx = u * aspect - disc[0], dy = v - disc[1];
                                const float d2 = dx * dx + dy * dy;
                                nearest = std::min(nearest, std::sqrt(d2));
                                reaches = reaches || (p.life() > 0.0f && d2 <= radius * radius);
                                inBand = inBand || v < 0.08f;
                            }
                        }
                        const bool needed = reaches || (shadows && inBand);
                        if (needed) {
                            EXPECT_TRUE(inList) << "piece " << i << " left out of tile " << tx << "," << ty;
                        }
                        // Lists stay tight: a listed piece comes within a pixel and a half of the tile, or shadows it.
                        if (inList && !(shadows && inBand)) {
                            EXPECT_GT(p.life(), 0.0f) << "dead piece " << i << " listed";
                            EXPECT_LE(nearest, radius + 1.5f / h)
                                << "piece " << i << " listed far from tile " << tx << "," << ty;
                        }
                    }
                }
            }
            EXPECT_GT(listed, 0);
            EXPECT_LT(listed, columns * rows * static_cast<int>(pieces.size()) / 2) << "the lists cull little";
        }
    }
    target.Release();
}

// Test that culling each piece to the disc where its coverage can show draws
// exactly what culling to its reach draws, for every material and pieces young,
// melting, fading, fast, fluttering, near and far, and that it culls: the
// young pieces' discs come out smaller than their reach.
TEST_F(DebrisRenderTest, CoverageCullDrawsWhatReachCullDraws) {
    const std::vector<Piece> pieces = ScatteredPieces(48, 0.05f, 0.25f);
    for (int row = 0; row < kDebrisMaterialCount; ++row) {
        SCOPED_TRACE(::testing::Message() << "material " << row);
        std::vector<float> drawn[2];
        for (const bool coverage : {false, true}) {
            debris.coverageCull = coverage;
            WriteState(pieces);
            drawn[coverage ? 1 : 0] = Render(static_cast<Row>(row), 0.37f);
        }
        debris.coverageCull = true;
        int differ = 0;
        for (size_t c = 0; c < drawn[0].size(); ++c) differ += drawn[0][c] != drawn[1][c] ? 1 : 0;
        EXPECT_EQ(differ, 0) << "channels that differ";
        const int shape = kDebrisMaterials[row].mShape;
        // The glow point's halo has no edge to cull to; a spark's tail reaches past its reach.
        if (shape != 5 && shape != 6) {
            const std::vector<float> values =
                ReadFloats(debris.PieceValues().GetFramebuffer(), kDebrisPieceCount, DebrisSystem::kPieceRows);
            int tighter = 0;
            for (size_t i = 0; i < pieces.size(); ++i)
                tighter += values[(4 * kDebrisPieceCount + i) * 4 + 2] < values[i * 4 + 3] ? 1 : 0;
            EXPECT_GT(tighter, 0) << "no disc smaller than the reach";
        }
    }
}

// Test that drawing the pieces band by band gives exactly the picture of one
// band over the whole viewport, for every material, with bands of one tile row
// (the last one partial) on a viewport away from the origin; and that the
// layers of a band stay within their budget at every size, 4K included.
TEST_F(DebrisRenderTest, BandsDrawWhatOneBandDraws) {
    constexpr int kTargetW = 100, kTargetH = 110;
    const GLint view[4] = {5, 3, 83, 100};
    RenderTarget target;
    ASSERT_TRUE(target.Initialise(kTargetW, kTargetH, GL_RGBA32F));
    const std::vector<Piece> pieces = ScatteredPieces(kDebrisPieceCount, 0.02f, 0.12f);
    for (int row = 0; row < kDebrisMaterialCount; ++row) {
        SCOPED_TRACE(::testing::Message() << "material " << row);
        std::vector<float> drawn[2];
        for (const int limit : {0, DebrisSystem::kTileSize}) {
            debris.bandRowLimit = limit;
            WriteState(pieces);
            ASSERT_TRUE(debris.EnsureViewTargets(view[2], view[3], DebrisMaterialGlows(kDebrisMaterials[row])));
            EXPECT_EQ(static_cast<int>(debris.Layer(0).GetHeight()), limit ? limit : view[3]);
            DebrisRenderInputs r;
            r.fxTex = effect.GetColourTexture();
            r.materialRow = row;
            r.aspect = static_cast<float>(view[2]) / view[3];
            r.ptime = 0.37f;
            for (int i = 0; i < 4; ++i) r.viewport[i] = view[i];
            glBindFramebuffer(GL_FRAMEBUFFER, target.GetFramebuffer());
            glViewport(0, 0, kTargetW, kTargetH);
            glClearColor(-1, -1, -1, -1);
            glClear(GL_COLOR_BUFFER_BIT);
            glViewport(view[0], view[1], view[2], view[3]);
            debris.Draw(r, quad);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            drawn[limit ? 1 : 0] = ReadFloats(target.GetFramebuffer(), kTargetW, kTargetH);
        }
        debris.bandRowLimit = 0;
        int differ = 0, pieceChannels = 0;
        for (size_t c = 0; c < drawn[0].size(); ++c) {
            differ += drawn[0][c] != drawn[1][c] ? 1 : 0;
            pieceChannels += drawn[0][c] > 0.8f ? 1 : 0;  // the effect's alpha stays below 0.75
        }
        EXPECT_EQ(differ, 0) << "channels that differ";
        if (!DebrisMaterialGlows(kDebrisMaterials[row])) {
            EXPECT_GT(pieceChannels, 0) << "no piece drawn";
        }
    }
    target.Release();

    // width, height, layer scale, rows of a layer
    const int sizes[][4] = {{3840, 2160, 1, 128}, {1920, 1080, 1, 256}, {640, 360, 1, 360},   {7680, 4320, 1, 64},
                            {3840, 2160, 2, 258}, {1920, 1080, 2, 542}, {1920, 1080, 3, 362}, {3840, 2160, 6, 362}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size[0] << "x" << size[1] << " at 1/" << size[2]);
        ASSERT_TRUE(debris.EnsureViewTargets(size[0], size[1], true, size[2]));
        long long bytes = 0;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(static_cast<int>(debris.Layer(i).GetHeight()), size[3]);
            bytes += static_cast<long long>(debris.Layer(i).GetWidth()) * debris.Layer(i).GetHeight() * 8;
        }
        EXPECT_LE(bytes, DebrisSystem::kLayerBudgetBytes);
    }
}

// Test that cloud puffs blended at reduced resolution and filtered up stay
// within two 8-bit steps of the full-resolution picture, on viewports where
// the layers hold 2 and 3 pixels a texel, with bands of several rows (the
// filter crosses band edges) and puffs young and old, near and far.
TEST_F(DebrisRenderTest, SoftPuffsAtReducedResolutionMatchFullResolution) {
    const DebrisMaterial& gas = kDebrisMaterials[kGasFire];
    const std::vector<Piece> pieces = ScatteredPieces(kDebrisPieceCount, 0.02f, 0.025f);
    // width, height, pixels a texel
    const int sizes[][3] = {{1280, 720, 2}, {1920, 1080, 3}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        ASSERT_EQ(DebrisLayerScale(gas, h), size[2]);
        RenderTarget target;
        ASSERT_TRUE(target.Initialise(w, h, GL_RGBA32F));
        std::vector<float> drawn[2];
        for (const bool soft : {false, true}) {
            debris.softLayers = soft;
            debris.bandRowLimit = 200;
            WriteState(pieces);
            ASSERT_TRUE(debris.EnsureViewTargets(w, h, true, soft ? size[2] : 1));
            DebrisRenderInputs r;
            r.fxTex = effect.GetColourTexture();
            r.materialRow = kGasFire;
            r.aspect = static_cast<float>(w) / h;
            r.ptime = 0.37f;
            r.viewport[2] = w;
            r.viewport[3] = h;
            glBindFramebuffer(GL_FRAMEBUFFER, target.GetFramebuffer());
            glViewport(0, 0, w, h);
            debris.Draw(r, quad);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            drawn[soft ? 1 : 0] = ReadFloats(target.GetFramebuffer(), w, h);
        }
        debris.softLayers = true;
        debris.bandRowLimit = 0;
        target.Release();
        float largest = 0.0f;
        long differ = 0;
        for (size_t c = 0; c < drawn[0].size(); ++c) {
            const float d = std::fabs(drawn[0][c] - drawn[1][c]) * 255.0f;
            largest = std::max(largest, d);
            differ += d >= 0.5f ? 1 : 0;
        }
        std::printf("  soft puffs at %dx%d: largest difference %.2f/255, %ld of %zu channels half a step or more\n", w,
                    h, largest, differ, drawn[0].size());
        EXPECT_LE(largest, 2.0f);
        EXPECT_LE(differ, static_cast<long>(drawn[0].size() / 100));
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Through the framework: routing, render scale, teardown
// ---------------------------------------------------------------------------

using DebrisLifecycleTest = GLContextTest;

int LiveTextures() {
    int n = 0;
    for (GLuint name = 1; name < 1024; ++name) n += glIsTexture(name) ? 1 : 0;
    return n;
}

int LiveFramebuffers() {
    int n = 0;
    for (GLuint name = 1; name < 1024; ++name) n += glIsFramebuffer(name) ? 1 : 0;
    return n;
}

// Test that with debris on and the render scale at 50 % the debris composite
// draws the whole host viewport (there is no blit), that a GL teardown gives
// back every debris object, and that a second GL lifetime starts debris again.
TEST_F(DebrisLifecycleTest, ScaledDebrisFillsTheViewportAndTeardownReleasesEverything) {
    constexpr int kW = 48, kH = 32;
    RenderTarget input, output;
    ASSERT_TRUE(input.Initialise(kW, kH, GL_RGBA8));
    ASSERT_TRUE(output.Initialise(kW, kH, GL_RGBA8));
    {
        ScopedFBOBinding fbo(input.GetFramebuffer(), true);
        glViewport(0, 0, kW, kH);
        glClearColor(0.2f, 0.4f, 0.6f, 1.0f);  // opaque everywhere
        glClear(GL_COLOR_BUFFER_BIT);
    }
    const int textures = LiveTextures(), framebuffers = LiveFramebuffers();

    const FFGLViewportStruct viewport{0, 0, kW, kH};
    Ravi_ZevavAviriz effect;
    ASSERT_TRUE(effect.GetParam("Material"));
    effect.GetParam("Debris")->SetValue(1.0f);
    effect.GetParam("Render_Scale")->SetValue(3.0f);  // 50 %
    FFGLTextureStruct texture = input.GetTextureInfo();
    FFGLTextureStruct* list[] = {&texture};
    ProcessOpenGLStruct frame{1, list, output.GetFramebuffer()};

    // Lifetime 0 without debris (the scaled output and its blit), then two
    // with it: the debris state, atlas, piece values, tile lists and the front
    // and back layers of a material without glow add fourteen targets.
    int texturesWithoutDebris = 0;
    for (int lifetime = 0; lifetime < 3; ++lifetime) {
        SCOPED_TRACE(lifetime);
        effect.GetParam("Material")->SetValue(lifetime == 0 ? 0.0f : 3.0f);  // None, then Solid
        ASSERT_EQ(effect.InitGL(&viewport), FF_SUCCESS);
        glBindFramebuffer(GL_FRAMEBUFFER, output.GetFramebuffer());
        glViewport(0, 0, kW, kH);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(effect.ProcessOpenGL(&frame), FF_SUCCESS);
        std::vector<unsigned char> pixels(static_cast<size_t>(kW) * kH * 4);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        int transparent = 0;
        for (size_t p = 3; p < pixels.size(); p += 4) transparent += pixels[p] < 250 ? 1 : 0;
        EXPECT_EQ(transparent, 0) << "the output must cover the whole host viewport";
        if (lifetime == 0)
            texturesWithoutDebris = LiveTextures();
        else
            EXPECT_EQ(LiveTextures(), texturesWithoutDebris + 14);

        effect.DeInitGL();
        EXPECT_EQ(LiveTextures(), textures);
        EXPECT_EQ(LiveFramebuffers(), framebuffers);
    }
    input.Release();
    output.Release();
}

}  // namespace
