// The parameters the framework declares (SetupEffect, its parameter table) and
// its passes read: one name each, and the values a pass falls back to when an
// effect declared the parameter away or under its own name.
#pragma once

namespace fxparam {

constexpr char kMotionMode[] = "Motion_Mode";  // option: "No Motion", "Motion"
constexpr char kMotion[] = "Motion";
constexpr char kMotionSens[] = "Motion_Sens";  // an effect declaring its own takes motion over
constexpr char kMotionDecay[] = "Motion_Decay";
constexpr char kStudio3D[] = "Studio_3D";
constexpr char kDebris[] = "Debris";
constexpr char kCollide[] = "Collide";
constexpr char kGround[] = "Ground";
constexpr char kMaterial[] = "Material";  // option: the rows of kMaterialOptions
constexpr char kEdgeSmooth[] = "Edge_Smooth";
constexpr char kInertia[] = "Inertia";
constexpr char kScope[] = "Scope";             // option: "Full Frame", "Person"
constexpr char kMaskSource[] = "Mask_Source";  // option: "Alpha (VovOzuri)", "Luma Key"
constexpr char kLumaKey[] = "Luma_Key";
constexpr char kRenderScale[] = "Render_Scale";  // option: the rows of kRenderScaleOptions
constexpr char kDelay[] = "Delay";               // an effect's own: the history's capture interval, s

// Declared defaults that a pass also falls back to.
constexpr float kMotionSensDefault = 0.6f;
constexpr float kMotionDecayDefault = 0.92f;
constexpr float kEdgeSmoothDefault = 0.8f;
constexpr float kLumaKeyDefault = 0.12f;
constexpr float kInertiaDefault = 1.0f;

// Where Motion_Sens or Motion_Decay is missing (an effect switched a pass on
// without the framework's motion parameters), the reveal pass falls back to
// the declared defaults and the motion field pass to its own softer values:
// the two passes are tuned apart, so each keeps its own.
constexpr float kMotionPassSensFallback = 0.5f;
constexpr float kMotionPassDecayFallback = 0.9f;

}  // namespace fxparam
