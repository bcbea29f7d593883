// The debris presets and the per-frame rules of the debris system.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <set>
#include <string>

#include "debris/DebrisMaterial.h"

namespace {

// Test that None and Auto give the effect's default, the ten named presets
// their own row, and anything beyond the list the last row.
TEST(DebrisMaterialTest, ResolvesTheOptionIndexToARow) {
    struct Case {
        int index;
        int defaultMaterial;
        int row;
    } cases[] = {
        {0, 0, 0},  {1, 0, 0},  {0, 4, 4},  {1, 7, 7},  {2, 5, 0},  {3, 0, 1},       {11, 0, 9},
        {12, 0, 9}, {99, 3, 9}, {-3, 0, 0}, {1, -2, 0}, {0, 15, 9}, {INT_MAX, 0, 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveDebrisMaterial(c.index, c.defaultMaterial), c.row)
            << "index " << c.index << " default " << c.defaultMaterial;
}

// Test that the Material option lists None and Auto first, then every preset
// exactly once under a label of its own: a row listed twice or missing would
// make a preset unreachable from the host.
TEST(DebrisMaterialTest, OptionListsEveryPresetOnce) {
    EXPECT_EQ(kMaterialOptions[0].row, kMaterialNone);
    EXPECT_EQ(kMaterialOptions[1].row, kMaterialAuto);
    std::set<int> rows;
    std::set<std::string> labels;
    for (const MaterialOption& option : kMaterialOptions) {
        labels.insert(option.label);
        if (option.row >= 0) rows.insert(option.row);
        EXPECT_LT(option.row, kDebrisMaterialCount) << option.label;
    }
    EXPECT_EQ(rows.size(), static_cast<size_t>(kDebrisMaterialCount));
    EXPECT_EQ(labels.size(), static_cast<size_t>(kMaterialOptionCount));
}

// Test the properties the behaviour hangs on: only Light passes through
// everything, only Water and Viscous drip, only Gas Fire rises, only Digital
// snaps to a grid, and every row has its own shape except the two drops.
TEST(DebrisMaterialTest, PresetsCarryTheirDefiningTraits) {
    std::set<int> shapes;
    for (int row = 0; row < kDebrisMaterialCount; ++row) {
        const DebrisMaterial& m = kDebrisMaterials[row];
        SCOPED_TRACE(row);
        EXPECT_EQ(m.mCollide == 0.0f, row == 6);
        EXPECT_EQ(m.mDrip > 0.0f, row == 3 || row == 4);
        EXPECT_EQ(m.mG < 0.0f, row == 5);
        EXPECT_EQ(m.mQuant > 0.5f, row == 9);
        EXPECT_GT(m.mTau, 0.0f);
        EXPECT_GT(m.mLife, 0.0f);
        EXPECT_LT(m.mSizeMin, m.mSizeMax);
        EXPECT_GE(m.mShape, 0);
        EXPECT_LE(m.mShape, 8);
        shapes.insert(m.mShape);
    }
    EXPECT_EQ(shapes.size(), 9u);
    EXPECT_EQ(kDebrisMaterials[3].mShape, kDebrisMaterials[4].mShape);
    // Fragment drifts (gravity in [0, 0.5) selects the weak random drift).
    EXPECT_GE(kDebrisMaterials[0].mG, 0.0f);
    EXPECT_LT(kDebrisMaterials[0].mG, 0.5f);
}

// Test that the system switches on only for a Material other than None and a
// Debris amount strictly above 0.001, with the option index rounded.
TEST(DebrisMaterialTest, SwitchesOnAboveTheThreshold) {
    struct Case {
        float material;
        float debris;
        bool on;
    } cases[] = {
        {2.0f, 0.001f, false}, {2.0f, 0.0011f, true}, {0.0f, 1.0f, false},  {0.0f, 0.35f, false}, {0.49f, 1.0f, false},
        {0.5f, 1.0f, true},    {1.0f, 0.35f, true},   {11.0f, 0.0f, false}, {-0.4f, 1.0f, false},
    };
    for (const Case& c : cases) EXPECT_EQ(DebrisWanted(c.material, c.debris), c.on) << c.material << " " << c.debris;
}

// Test that the first debris frame has seed 1.61803, that every frame gets a
// new seed, and that the sequence repeats after 9973 frames, also across the
// point where the frame counter would overflow.
TEST(DebrisMaterialTest, SeedChangesEveryFrameAndRepeatsAfter9973) {
    int frame = NextDebrisFrame(0);
    EXPECT_EQ(frame, 1);
    EXPECT_FLOAT_EQ(DebrisSeed(frame), 1.61803f);
    std::set<float> seen;
    for (int n = 1; n <= 9973; ++n) seen.insert(DebrisSeed(n));
    EXPECT_EQ(seen.size(), 9973u);
    for (int n : {1, 17, 9972}) EXPECT_EQ(DebrisSeed(n), DebrisSeed(n + 9973));
    EXPECT_EQ(DebrisSeed(9973), 1.0f);

    const int wrapped = NextDebrisFrame(INT_MAX);
    EXPECT_GE(wrapped, 0);
    EXPECT_EQ(wrapped % 9973, static_cast<int>((static_cast<long long>(INT_MAX) + 1) % 9973));
    EXPECT_EQ(DebrisSeed(NextDebrisFrame(wrapped)), DebrisSeed(wrapped + 1));
}

// Test that the debris clock advances by the frame step and wraps at 4096 s,
// and that the aspect falls back when there is no height.
TEST(DebrisMaterialTest, ClockWrapsAndAspectFallsBack) {
    EXPECT_FLOAT_EQ(NextDebrisTime(0.0f, 1.0f / 60.0f), 1.0f / 60.0f);
    EXPECT_NEAR(NextDebrisTime(4095.99f, 1.0f / 15.0f), 4095.99f + 1.0f / 15.0f - 4096.0f, 1e-3);
    EXPECT_LT(NextDebrisTime(4095.99f, 1.0f / 15.0f), 1.0f);
    EXPECT_FLOAT_EQ(DebrisAspect(1920, 1080), 1920.0f / 1080.0f);
    EXPECT_FLOAT_EQ(DebrisAspect(64, 64), 1.0f);
    EXPECT_FLOAT_EQ(DebrisAspect(100, 0), 1.7778f);
    EXPECT_FLOAT_EQ(DebrisAspect(100, -5), 1.7778f);
}

}  // namespace
