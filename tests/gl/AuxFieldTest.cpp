// The field passes: field stabiliser, motion, physics and inertia smoothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/gl/AuxShaderFixture.h"

namespace {

using namespace auxtest;

// ---- Field stabiliser -------------------------------------------------------------

TEST_F(AuxShaderTest, FieldStabiliserDampsSmallChangesPerChannel) {
    // Both inputs are flat, so every case comes down to one blend per channel, mixed within a row
    // on purpose. In the first row red jumps by 0.35 and arrives whole, green moves by 0.1 and is
    // blended, blue stays put, so a weight shared between channels would fail.
    struct Row {
        const char* name;
        Rgba cur, prev;
        // amin is the lowest blend weight a small change may get. At 1 the previous field drops
        // out, and warm 0 has the same effect even with amin 0.
        float amin, warm;
        Rgba expected;
    };
    const Row rows[] = {
        {"a change of 0.35 passes at once even with no floor",
         {0.35f, 0.5f, 0.1f, 1.0f},
         {0.0f, 0.4f, 0.1f, 0.0f},
         0.0f,
         1.0f,
         {0.35f, FieldStabBlend(0.4f, 0.5f, 0.0f), 0.1f, 1.0f}},
        {"a small change is held at the floor",
         {0.5f, 0.2f, 0.3f, 0.9f},
         {0.4f, 0.25f, 0.3f, 0.8f},
         0.28f,
         1.0f,
         {FieldStabBlend(0.4f, 0.5f, 0.28f), FieldStabBlend(0.25f, 0.2f, 0.28f), 0.3f,
          FieldStabBlend(0.8f, 0.9f, 0.28f)}},
        {"floor 1 copies the current field",
         {0.5f, 0.2f, 0.3f, 0.9f},
         {0.45f, 0.25f, 0.3f, 0.8f},
         1.0f,
         1.0f,
         {0.5f, 0.2f, 0.3f, 0.9f}},
        {"warm-up outputs the current field",
         {0.5f, 0.2f, 0.3f, 0.9f},
         {0.45f, 0.25f, 0.3f, 0.8f},
         0.0f,
         0.0f,
         {0.5f, 0.2f, 0.3f, 0.9f}},
    };
    ShaderProgram& stab = Program(kFieldStabFS);
    ASSERT_TRUE(stab.IsReady());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<float> out =
            Draw(stab, 4, 2, {{"curTex", Uniform(4, 2, row.cur)}, {"prevTex", Uniform(4, 2, row.prev)}},
                 [&](ShaderProgram& p) {
                     p.SetVec2("maxUV", 1, 1);
                     p.SetFloat("amin", row.amin);
                     p.SetFloat("warm", row.warm);
                 });
        // One texel stands for the whole target because both inputs are uniform.
        ExpectRgba(At(out, 4, 1, 1), row.expected, 1e-5f);
    }
    // The worked example: a 0.1 step at the 60 fps floor of Edge_Smooth 0.8.
    EXPECT_NEAR(FieldStabBlend(0.4f, 0.5f, 0.28f), 0.43318f, 1e-4f);
}

// ---- Motion -------------------------------------------------------------------------

TEST_F(AuxShaderTest, MotionRawResponseAndTrail) {
    // The limits come from thr = 0.076: the ramp ends at 2.5 x 0.076 + 0.02 = 0.21 and its middle
    // is (0.076 + 0.21) / 2 = 0.143, the step used by the half-way row.
    struct Row {
        const char* name;
        float luma, prevLuma, prevTrail, sens, decay, warm;
        float raw, trail;
    };
    // Sensitivity 0.5: threshold 0.076, full response from 0.21.
    const Row rows[] = {
        {"a static picture gives no raw motion and a decaying trail", 0.5f, 0.5f, 0.6f, 0.5f, 0.9f, 1, 0, 0.54f},
        {"a step of 2.5 thr + 0.02 gives full raw motion", 0.5f, 0.29f, 0, 0.5f, 0.9f, 1, 1, 1},
        {"a step of thr gives none", 0.5f, 0.424f, 0, 0.5f, 0.9f, 1, 0, 0},
        {"a step half-way up the ramp gives a half", 0.5f, 0.5f - 0.143f, 0, 0.5f, 0.9f, 1, 0.5f, 0.5f},
        {"full sensitivity responds fully to 0.05", 0.55f, 0.5f, 0, 1.0f, 0.9f, 1, 1, 1},
        {"darkening counts like brightening", 0.29f, 0.5f, 0, 0.5f, 0.9f, 1, 1, 1},
        {"warm-up reports no raw motion", 0.5f, 0.0f, 0.6f, 0.5f, 0.9f, 0, 0, 0.54f},
        {"decay 0 keeps only this frame's motion", 0.5f, 0.5f, 0.6f, 0.5f, 0.0f, 1, 0, 0},
    };
    ShaderProgram& motion = Program(kMotionFS);
    ASSERT_TRUE(motion.IsReady());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Grey input makes the luma equal to the channel value, so the rows can state luma
        // directly.
        const GLuint input = Uniform(4, 4, {row.luma, row.luma, row.luma, 1});
        // The state holds trail, raw motion and luma in that order. The 0.3 sits in the old raw
        // channel and appears in no expected value, so a pass that fed it back would fail.
        const GLuint prev = Uniform(4, 4, {row.prevTrail, 0.3f, row.prevLuma, 1});
        const std::vector<float> out =
            Draw(motion, 4, 4, {{"inputTexture", input}, {"prevTex", prev}}, [&](ShaderProgram& p) {
                p.SetVec2("maxUV", 1, 1);
                p.SetVec2("fieldTexel", 0.25f, 0.25f);
                p.SetFloat("sens", row.sens);
                p.SetFloat("decay", row.decay);
                p.SetFloat("warm", row.warm);
            });
        // A uniform trail is unchanged by spreading, since the weights (a half for the texel, an
        // eighth for each of four neighbours) sum to 1. Only decay is left: 0.6 x 0.9 = 0.54. The
        // third channel must carry the current luma, which the next frame compares against.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) ExpectRgba(At(out, 4, x, y), {row.trail, row.raw, row.luma, 1}, 1e-4f);
    }
}

// Isolates the spreading: current and stored luma are both 0.5, so raw motion is zero and whatever
// the output trail holds came from the single lit texel.
TEST_F(AuxShaderTest, MotionTrailSpreadsToNeighboursAndFades) {
    std::vector<float> prev = Filled(5, 5, {0, 0, 0.5f, 1});
    Put(prev, 5, 2, 2, {1, 0, 0.5f, 1});
    ShaderProgram& motion = Program(kMotionFS);
    ASSERT_TRUE(motion.IsReady());
    const std::vector<float> out =
        Draw(motion, 5, 5, {{"inputTexture", Uniform(5, 5, {0.5f, 0.5f, 0.5f, 1})}, {"prevTex", Texture(5, 5, prev)}},
             [](ShaderProgram& p) {
                 p.SetVec2("maxUV", 1, 1);
                 // One texel of the 5 x 5 field. A wrong step would sample the neighbours at other
                 // places and change the weights checked below.
                 p.SetVec2("fieldTexel", 0.2f, 0.2f);
                 p.SetFloat("sens", 0.5f);
                 p.SetFloat("decay", 0.9f);
                 p.SetFloat("warm", 1);
             });
    EXPECT_NEAR(At(out, 5, 2, 2)[0], 0.45f, 1e-5f);    // half of itself
    EXPECT_NEAR(At(out, 5, 3, 2)[0], 0.1125f, 1e-5f);  // a quarter of the neighbour's half
    EXPECT_NEAR(At(out, 5, 2, 1)[0], 0.1125f, 1e-5f);
    EXPECT_NEAR(At(out, 5, 3, 3)[0], 0.0f, 1e-5f);  // diagonals are not neighbours
    // Two texels away stays dark because one pass carries the trail a single texel.
    EXPECT_NEAR(At(out, 5, 4, 2)[0], 0.0f, 1e-5f);
}

// ---- Physics ------------------------------------------------------------------------

constexpr float kStiffness = 101.0f;
// Critical damping for unit mass is 2 x sqrt(stiffness). This is 0.35 of it, about 7.03, so the
// spring overshoots before it settles.
const float kDamping = 2.0f * 0.35f * std::sqrt(kStiffness);

// Expected outputs of both stages for a flat field and flat previous state, where
// the flow has nothing to track and the neighbours all carry the previous velocity.
struct FlatPhysics {
    float fieldG, fieldA;
    // pp is the previous physics pair: flow velocity in the first two channels, displacement in
    // the last two. vp is the previous velocity pair: spring velocity first, then the stored field
    // signal.
    Rgba pp, vp;
    float dt, warm, inertia;

    // warm clears the spring velocity but not the signal. The frame after a warm-up needs a stored
    // field to compare with, or it would see false motion.
    Rgba Stage0() const {
        const auto sv = SpringVelocity();
        return {sv[0] * warm, sv[1] * warm, fieldG, fieldA};
    }
    // The displacement is advanced with the spring velocity just computed, not the previous one,
    // then limited to 0.08 per axis. Stage 1 therefore depends on the same values that stage 0
    // writes.
    Rgba Stage1() const {
        const auto v = Velocity();
        const auto sv = SpringVelocity();
        const float dx = std::clamp(pp[2] + sv[0] * dt, -0.08f, 0.08f);
        const float dy = std::clamp(pp[3] + sv[1] * dt, -0.08f, 0.08f);
        return {v[0], v[1], dx * warm, dy * warm};
    }
    // Decay is a rate per second, 4 outside the body and 1.5 inside, so it does not depend on the
    // frame rate. At 1/60 s that gives exp(-4/60) = 0.936 and exp(-1.5/60) = 0.975.
    float Keep() const { return std::exp(-dt * (4.0f + (1.5f - 4.0f) * Smooth(0.3f, 0.7f, fieldG))); }
    std::array<float, 2> Velocity() const { return {pp[0] * Keep() * warm, pp[1] * Keep() * warm}; }
    std::array<float, 2> SpringVelocity() const {
        const auto v = Velocity();
        std::array<float, 2> sv{};
        for (int c = 0; c < 2; ++c) {
            // The drive is the change of flow velocity over the frame, limited to 6 either way. dt
            // must not be zero here.
            const float acc = std::clamp((v[c] - pp[c]) / dt, -6.0f, 6.0f);
            // The drive is subtracted, so the displacement lags behind an accelerating flow. For
            // the spring row, x goes from 0.3 to 0.3 + (-101 x 0.04 - 7.03 x 0.3) / 30, about
            // 0.095.
            sv[c] = vp[c] + (-kStiffness * pp[2 + c] - kDamping * vp[c] - 3.0f * inertia * acc) * dt;
        }
        return sv;
    }
};

// Compares both outputs of one draw with the FlatPhysics model. Except in the warm-up row, the
// last two values of vp repeat fieldG and fieldA, so the signal has not changed in time and no
// flow arises.
TEST_F(AuxShaderTest, PhysicsOfAFlatFieldFollowsTheSpringAndPersistence) {
    struct Row {
        const char* name;
        FlatPhysics physics;
    };
    // The checks after the loop address rows by index, so a row inserted or moved here must be
    // matched there. In the last row the drive is cut to 6 and scaled by 3 x 1000, which moves the
    // spring about 5 in one frame, far past the 0.08 limit.
    const Row rows[] = {
        {"warm-up outputs rest and stores the signal",
         {0.6f, 0.3f, {0.5f, -0.3f, 0.05f, -0.02f}, {1.0f, 2.0f, 0.3f, 0.4f}, 1.0f / 60, 0, 1}},
        {"velocity inside the body keeps 0.975 per 60th",
         {0.8f, 0.2f, {0.5f, -0.25f, 0, 0}, {0, 0, 0.8f, 0.2f}, 1.0f / 60, 1, 1}},
        {"velocity outside the body keeps 0.936 per 60th",
         {0.2f, 0.2f, {0.5f, -0.25f, 0, 0}, {0, 0, 0.2f, 0.2f}, 1.0f / 60, 1, 1}},
        {"inertia 0 removes the acceleration drive",
         {0.8f, 0.2f, {0.5f, -0.25f, 0, 0}, {0, 0, 0.8f, 0.2f}, 1.0f / 60, 1, 0}},
        {"the spring pulls back and damps",
         {0.8f, 0.2f, {0, 0, 0.04f, -0.02f}, {0.3f, 0.1f, 0.8f, 0.2f}, 1.0f / 30, 1, 1}},
        {"a huge drive leaves the displacement at the limit",
         {0.8f, 0.2f, {40, -40, 0.079f, -0.079f}, {0, 0, 0.8f, 0.2f}, 1.0f / 60, 1, 1000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FlatPhysics& f = row.physics;
        // Red and blue hold values the model does not use. Only green and alpha form the signal.
        const GLuint field = Uniform(8, 8, {0.9f, f.fieldG, 0.4f, f.fieldA});
        const GLuint physTex = Uniform(8, 8, f.pp);
        const GLuint physVTex = Uniform(8, 8, f.vp);
        // One draw: output 0 for the velocity pair, output 1 for the physics pair.
        const std::vector<std::vector<float>> out =
            DrawPhysics(8, 8, field, physTex, physVTex, f.dt, f.warm, f.inertia);
        const Rgba stages[2] = {At(out[0], 8, 3, 4), At(out[1], 8, 3, 4)};
        const Rgba want0 = f.Stage0(), want1 = f.Stage1();
        for (int c = 0; c < 4; ++c) {
            // The tolerance grows with the expected value: the huge-drive row reaches a spring
            // velocity near 300, where a fixed 1e-4 would be about the size of float rounding.
            EXPECT_NEAR(stages[0][c], want0[c], 1e-4f * std::max(1.0f, std::fabs(want0[c]))) << "stage 0 channel " << c;
            EXPECT_NEAR(stages[1][c], want1[c], 1e-4f * std::max(1.0f, std::fabs(want1[c]))) << "stage 1 channel " << c;
        }
        EXPECT_LE(std::fabs(stages[1][2]), 0.08f);
        EXPECT_LE(std::fabs(stages[1][3]), 0.08f);
    }
    // The stated persistence figures and the limits the table leans on.
    EXPECT_NEAR(rows[1].physics.Keep(), 0.975f, 1e-3f);
    EXPECT_NEAR(rows[2].physics.Keep(), 0.936f, 1e-3f);
    // Exact zero is expected: with no displacement, no spring velocity and no inertia, every term
    // of the spring vanishes.
    EXPECT_EQ(rows[3].physics.SpringVelocity()[0], 0.0f);
    EXPECT_NEAR(rows[5].physics.Stage1()[2], 0.08f, 1e-6f);
    EXPECT_NEAR(rows[5].physics.Stage1()[3], -0.08f, 1e-6f);
}

TEST_F(AuxShaderTest, PhysicsFlowFollowsAMovingEdge) {
    // A soft-mask ramp of 0.25 per texel that moved by `shift` texels since the
    // stored signal. Inside the ramp the flow has a closed form: the gradient of
    // the signal is 0.75 x 0.25 x 16 = 3 per uv along the ramp, 0 across it.
    struct Row {
        const char* name;
        bool alongX;
        float shift;  // texels per frame
    };
    const Row rows[] = {
        {"moving right", true, 0.1f},
        {"moving left", true, -0.1f},
        {"moving up", false, 0.1f},
        {"moving down", false, -0.1f},
    };
    const int n = 16;
    const float dt = 1.0f / 60;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<float> field(static_cast<size_t>(n) * n * 4), stored(field.size());
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // The ramp is left unclamped, running below 0 and above 1, so its slope is the
                // same at every texel.
                const float g = 0.5f + 0.25f * ((row.alongX ? x : y) - 7.5f);
                Put(field, n, x, y, {1, g, g, 0});
                // A ramp that moved by shift had, at this texel, the value now found shift texels
                // further on, hence plus 0.25 x shift. Alpha is 0 in both, leaving 0.75 x green as
                // the signal.
                Put(stored, n, x, y, {0, 0, g + 0.25f * row.shift, 0});
            }
        // Index 1 picks the physics pair, whose first two channels are the flow velocity. The
        // previous velocity is zero, so nothing persisted adds to the flow.
        const std::vector<float> out =
            DrawPhysics(n, n, Texture(n, n, field), Uniform(n, n, {0, 0, 0, 0}), Texture(n, n, stored), dt, 1, 1)[1];

        double windowWeight = 0.0;
        // Gaussian weights of the 5 x 5 window sum to about 10.85. Gradient and time change are
        // constant on the ramp, so each windowed sum is just the product times this weight.
        for (int j = -2; j <= 2; ++j)
            for (int i = -2; i <= 2; ++i) windowWeight += std::exp(-(i * i + j * j) * 0.25);
        const double grad = 3.0;
        // Change of the signal per second. For shift 0.1 it is -1.125, and 1.125 / 3 = 0.375 uv
        // per second, the same as 0.1 texel x 60 / 16.
        const double t = -0.75 * 0.25 * row.shift / dt;
        const double sxx = grad * grad * windowWeight, sxt = grad * t * windowWeight;
        // The 2 percent term shrinks the solution slightly, 0.375 to about 0.368. The constant
        // keeps the division finite where there is no gradient.
        const double lambda = 0.02 * sxx + 0.001;
        double vn = -sxt / (sxx + lambda);
        vn *= Smooth(0.03f, 0.09f, static_cast<float>(std::fabs(vn)));
        // sxx is about 97.6, inside the 20 to 200 range, so this case also exercises the partial
        // weight given to gradients of middling strength.
        const double expected = 0.6 * Smooth(20.0f, 200.0f, static_cast<float>(sxx)) * vn;

        // Texel 8 keeps the window and its gradient reads, three texels each way, clear of the
        // field's border, where clamping would flatten the ramp.
        const Rgba centre = At(out, n, 8, 8);
        const float along = row.alongX ? centre[0] : centre[1];
        const float across = row.alongX ? centre[1] : centre[0];
        EXPECT_GT(along * row.shift, 0.0f) << "velocity follows the motion";
        EXPECT_NEAR(along, static_cast<float>(expected), 2e-3f);
        EXPECT_NEAR(across, 0.0f, 1e-4f);
    }
}

TEST_F(AuxShaderTest, FlowInputsContinueTheClampedFieldIntoTheMargin) {
    // Every texel of a small non-square field differs, so a swapped axis, a
    // margin off by one or an unclamped edge shows in some texel.
    const int w = 6, h = 4, m = kFlowMargin, fw = w + 2 * m, fh = h + 2 * m;
    std::vector<float> field(static_cast<size_t>(w) * h * 4), stored(field.size());
    // Signal of the current field, with coordinates clamped so that texels outside repeat the
    // nearest edge texel, as the margin must.
    auto sig = [&](const std::vector<float>& t, int x, int y) {
        const Rgba v = At(t, w, std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1));
        return 0.75f * v[1] + 0.25f * v[3];
    };
    // The stored signal sits in blue and alpha instead of green and alpha, so it needs its own
    // reader.
    auto storedSig = [&](int x, int y) {
        const Rgba v = At(stored, w, std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1));
        return 0.75f * v[2] + 0.25f * v[3];
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The 9s fill channels that must not be read; one leaking in would swamp the small
            // values around it. The squared terms make the gradient vary from texel to texel.
            Put(field, w, x, y, {9, 0.1f * x + 0.37f * y * y, 9, 0.05f * x * x - 0.2f * y});
            Put(stored, w, x, y, {9, 9, 0.3f * y - 0.11f * x, 0.07f * x * y});
        }
    const std::vector<float> flow =
        Draw(Program(kFlowPrepFS), fw, fh, {{"fieldTex", Texture(w, h, field)}, {"physVTex", Texture(w, h, stored)}},
             [&](ShaderProgram& p) {
                 p.SetVec2("fieldTexel", 1.0f / w, 1.0f / h);
                 p.SetFloat("margin", static_cast<float>(m));
             });
    for (int ty = 0; ty < fh; ++ty)
        for (int tx = 0; tx < fw; ++tx) {
            const int x = tx - m, y = ty - m;  // field texel, outside the field in the margin
            // Central differences span two texels, so w / 2 and h / 2 turn them into change per
            // uv. At texel 0,0 the left read clamps to itself: (0.0875 - 0) x 6 / 2 = 0.2625. One
            // texel further out both reads hit the edge and the x gradient is 0.
            const Rgba want = {(sig(field, x + 1, y) - sig(field, x - 1, y)) * w / 2.0f,
                               (sig(field, x, y + 1) - sig(field, x, y - 1)) * h / 2.0f, sig(field, x, y),
                               storedSig(x, y)};
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            ExpectRgba(At(flow, fw, tx, ty), want, 1e-4f);
        }
}

// ---- Inertia smoothing -----------------------------------------------------------------

TEST_F(AuxShaderTest, InertiaSmoothingAveragesAGoldenAngleDisc) {
    // Displacement equal to the texel's own uv: linear filtering reproduces it
    // between texel centres and holds the edge value beyond them.
    const int n = 16;
    std::vector<float> phys(static_cast<size_t>(n) * n * 4);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) Put(phys, n, x, y, {5, -5, (x + 0.5f) / n, (y + 0.5f) / n});
    // Clamp-to-edge filtering returns the edge texel's value within half a texel of the border,
    // and here that value is the texel's own centre.
    auto sampled = [&](float u) { return std::clamp(u, 0.5f / n, (n - 0.5f) / n); };

    ShaderProgram& inertia = Program(kInertiaFS);
    ASSERT_TRUE(inertia.IsReady());
    const GLuint physTex = Texture(n, n, phys);
    // Only the horizontal offset is scaled by aspYX, so the second value tells a swapped or
    // missing aspect factor from a correct one.
    for (float aspYX : {1.0f, 0.5625f}) {
        SCOPED_TRACE(aspYX);
        const std::vector<float> out =
            Draw(inertia, n, n, {{"physTex", physTex}}, [&](ShaderProgram& p) { p.SetFloat("aspYX", aspYX); });
        // An interior texel, a corner and one on the right edge, so the disc is checked both whole
        // and cut off by the border.
        for (const auto& texel : {std::array<int, 2>{8, 8}, std::array<int, 2>{0, 0}, std::array<int, 2>{15, 3}}) {
            const float u = (texel[0] + 0.5f) / n, v = (texel[1] + 0.5f) / n;
            float sx = 0, sy = 0;
            for (int k = 0; k <= 8; ++k) {
                const float a = 2.39996f * k;
                // The square root spreads the taps evenly over the disc's area. The radius is 0.02
                // at k = 2 and reaches 0.04, or 0.64 of a texel, at k = 8.
                const float r = k == 0 ? 0.0f : 0.04f * std::sqrt(k / 8.0f);
                // The centre counts twice and the eight others once, which gives the total weight
                // of 10 divided out below.
                const float w = k == 0 ? 2.0f : 1.0f;
                sx += w * sampled(std::clamp(u + std::cos(a) * r * aspYX, 0.0f, 1.0f));
                sy += w * sampled(std::clamp(v + std::sin(a) * r, 0.0f, 1.0f));
            }
            SCOPED_TRACE(texel[0] * 100 + texel[1]);
            ExpectRgba(At(out, n, texel[0], texel[1]), {sx / 10, sy / 10, 0, 1}, 1e-3f);
        }
    }
}

}  // namespace
