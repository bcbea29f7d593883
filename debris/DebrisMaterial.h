// The debris presets and the small per-frame rules of the debris system, kept
// free of GL so they can be checked directly.
#pragma once

#include <cstdint>

// One preset: every physical and visual constant of the pieces. The field
// names are the uniforms that receive them.
struct DebrisMaterial {
    float mG;             // gravity, frame heights/s^2; < 0 rises, [0, 0.5) weak random drift
    float mTau;           // air-drag time constant of a middle-sized piece, s
    float mInherit;       // share of the body-surface velocity taken at birth
    float mPop;           // kick away from the body (and in depth) at birth
    float mSpin;          // spin rate scale at birth, rad/s
    float mFlutA;         // flutter amplitude
    float mFlutW;         // flutter angular frequency; 0 = none
    float mStretch;       // stretch along the velocity
    float mExpand;        // growth over the life
    float mTwinkle;       // brightness flicker
    float mAdditive;      // emissive share of the cloud shape
    float mLife;          // base life time, s
    float mSizeMin;       // smallest typical size, frame heights
    float mSizeMax;       // largest typical size, frame heights
    float mSpawn;         // spawn-rate multiplier
    float mDrip;          // > 0: drips from downward-facing edges of a still body
    float mQuant;         // > 0.5: centres snap to a grid of their own size
    float mTurb;          // random turbulence strength
    std::int32_t mShape;  // shape model 0..8
    float mSizeBy;        // -1..1: violent motion biases the size toward max (> 0) or min (< 0)
    float mRest;          // restitution
    float mFric;          // friction
    float mCollide;       // collision strength; 0 = no collisions at all
};

constexpr int kDebrisMaterialCount = 10;

// Rows of kDebrisMaterials.
enum DebrisMaterialRow : int {
    kDebrisFragment,
    kDebrisSolid,
    kDebrisLeafPaper,
    kDebrisWater,
    kDebrisViscous,
    kDebrisGasFire,
    kDebrisLight,
    kDebrisSparks,
    kDebrisSandDust,
    kDebrisDigital,
};

// The Material option, one row per choice in the order the host lists them:
// its label and the kDebrisMaterials row it selects, or one of the two choices
// that select no row of their own.
constexpr int kMaterialNone = -2;  // debris off
constexpr int kMaterialAuto = -1;  // the effect's default material
struct MaterialOption {
    const char* label;
    int row;
};
constexpr int kMaterialOptionCount = kDebrisMaterialCount + 2;
extern const MaterialOption kMaterialOptions[kMaterialOptionCount];

// The shape models of mShape, numbered as the debris shaders test them.
enum DebrisShape : std::int32_t {
    kShapeFlake,
    kShapePolygon,
    kShapeLeaf,
    kShapeDrop,
    kShapeCloudPuff,
    kShapeGlowPoint,
    kShapeSparkStreak,
    kShapeGrain,
    kShapePixelSquare,
};
constexpr int kDebrisPieceCount = 96;

// One row per material; kMaterialOptions names them.
extern const DebrisMaterial kDebrisMaterials[kDebrisMaterialCount];

// Row for a rounded Material index: the option's own row, the effect's
// default for None and Auto; an index past either end of the list counts as
// the nearest option.
int ResolveDebrisMaterial(int index, int defaultMaterial);

// The switch-on decision before the main pass (the targets still have to be
// made): a Material other than None and Debris above 0.001.
bool DebrisWanted(float materialValue, float debrisValue);

// Seed of debris frame n (n counted from 1): changes every frame, repeats
// every 9973 frames.
float DebrisSeed(int debrisFrame);

// debrisFrame + 1 without ever overflowing; the seed sequence runs on unbroken.
int NextDebrisFrame(int debrisFrame);

// debrisTime advanced by one frame, wrapping at 4096 s.
float NextDebrisTime(float debrisTime, float frameDt);

// Width / height of the debris render size, 1.7778 when there is no height.
float DebrisAspect(int width, int height);
