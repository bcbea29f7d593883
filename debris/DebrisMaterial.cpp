#include "debris/DebrisMaterial.h"

#include <algorithm>
#include <climits>
#include <cmath>

const MaterialOption kMaterialOptions[kMaterialOptionCount] = {
    {"None", kMaterialNone},     {"Auto", kMaterialAuto},          {"Fragment", kDebrisFragment},
    {"Solid", kDebrisSolid},     {"Leaf Paper", kDebrisLeafPaper}, {"Water", kDebrisWater},
    {"Viscous", kDebrisViscous}, {"Gas Fire", kDebrisGasFire},     {"Light", kDebrisLight},
    {"Sparks", kDebrisSparks},   {"Sand Dust", kDebrisSandDust},   {"Digital", kDebrisDigital},
};

// clang-format off
// Columns: mG mTau mInherit mPop mSpin | mFlutA mFlutW mStretch mExpand mTwinkle mAdditive |
//          mLife mSizeMin mSizeMax mSpawn mDrip mQuant mTurb | mShape mSizeBy mRest mFric mCollide
const DebrisMaterial kDebrisMaterials[kDebrisMaterialCount] = {
    // 0 Fragment: irregular flake
    {0.03f, 0.3f, 2.0f, 0.13f, 3.5f,   0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
     1.8f, 0.012f, 0.034f, 1.0f, 0.0f, 0.0f, 0.0f,    0, 0.3f, 0.25f, 0.4f, 1.0f},
    // 1 Solid: faceted polygon
    {4.9f, 2.5f, 1.2f, 0.35f, 6.0f,    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
     2.2f, 0.012f, 0.03f, 1.0f, 0.0f, 0.0f, 0.0f,     1, 1.0f, 0.45f, 0.3f, 1.0f},
    // 2 Leaf Paper: leaf
    {4.9f, 0.09f, 1.4f, 0.2f, 1.5f,    0.28f, 5.0f, 0.0f, 0.0f, 0.0f, 0.0f,
     3.0f, 0.016f, 0.032f, 1.0f, 0.0f, 0.0f, 0.0f,    2, 0.5f, 0.1f, 0.6f, 1.0f},
    // 3 Water: drop
    {4.9f, 1.5f, 1.3f, 0.45f, 0.0f,    0.0f, 0.0f, 0.12f, 0.0f, 0.0f, 0.0f,
     1.4f, 0.004f, 0.012f, 2.2f, 1.0f, 0.0f, 0.0f,    3, -1.0f, 0.05f, 0.25f, 1.0f},
    // 4 Viscous: drop
    {4.9f, 0.9f, 0.9f, 0.15f, 0.0f,    0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f,
     1.6f, 0.008f, 0.022f, 1.0f, 1.0f, 0.0f, 0.0f,    3, -0.5f, 0.0f, 0.9f, 1.0f},
    // 5 Gas Fire: cloud puff
    {-0.9f, 0.45f, 0.8f, 0.1f, 0.8f,   0.0f, 0.0f, 0.0f, 2.2f, 0.0f, 0.5f,
     2.0f, 0.02f, 0.045f, 1.2f, 0.0f, 0.0f, 0.25f,    4, 1.0f, 0.0f, 0.05f, 1.0f},
    // 6 Light: glow point
    {0.0f, 0.35f, 0.7f, 0.08f, 0.0f,   0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f,
     1.0f, 0.006f, 0.016f, 1.6f, 0.0f, 0.0f, 0.05f,   5, 0.0f, 0.0f, 0.0f, 0.0f},
    // 7 Sparks: spark streak
    {2.2f, 0.7f, 1.6f, 0.3f, 0.0f,     0.0f, 0.0f, 0.35f, 0.0f, 0.3f, 1.0f,
     0.9f, 0.004f, 0.01f, 2.0f, 0.0f, 0.0f, 0.0f,     6, -0.3f, 0.5f, 0.2f, 1.0f},
    // 8 Sand Dust: grain
    {4.9f, 0.22f, 1.1f, 0.15f, 0.0f,   0.0f, 0.0f, 0.05f, 0.0f, 0.0f, 0.0f,
     1.6f, 0.003f, 0.007f, 3.0f, 0.0f, 0.0f, 0.02f,   7, 0.0f, 0.2f, 0.5f, 1.0f},
    // 9 Digital: pixel square
    {3.0f, 0.6f, 1.0f, 0.12f, 0.0f,    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
     1.2f, 0.008f, 0.02f, 1.2f, 0.0f, 1.0f, 0.0f,     8, 0.5f, 0.3f, 0.3f, 1.0f},
};
// clang-format on

int ResolveDebrisMaterial(int index, int defaultMaterial) {
    const int row = kMaterialOptions[std::clamp(index, 0, kMaterialOptionCount - 1)].row;
    return std::clamp(row < 0 ? defaultMaterial : row, 0, kDebrisMaterialCount - 1);
}

bool DebrisWanted(float materialValue, float debrisValue) {
    // Option values arrive as floats; the index is rounded, halves away from zero.
    const long index = std::lround(materialValue);
    const bool none = index >= 0 && index < kMaterialOptionCount && kMaterialOptions[index].row == kMaterialNone;
    return !none && debrisValue > 0.001f;
}

float DebrisSeed(int debrisFrame) { return static_cast<float>(debrisFrame % 9973) * 0.61803f + 1.0f; }

int NextDebrisFrame(int debrisFrame) {
    if (debrisFrame < INT_MAX) return debrisFrame + 1;
    // Continue with the value INT_MAX + 1 has modulo 9973, so the seeds go on
    // exactly as if the counter had not stopped.
    return static_cast<int>((static_cast<long long>(INT_MAX) + 1) % 9973);
}

float NextDebrisTime(float debrisTime, float frameDt) { return std::fmod(debrisTime + frameDt, 4096.0f); }

float DebrisAspect(int width, int height) {
    if (height <= 0) return 1.7778f;
    return static_cast<float>(width) / static_cast<float>(height);
}
