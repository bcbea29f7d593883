// How an effect is declared on the framework: the parameters SetupEffect adds,
// the switches it sets and the sources it assembles.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/FXBase.h"

namespace {

class TestEffect : public FXBase {
public:
    // The order matters: the effect's own parameter and the pre and state switches come before
    // SetupEffect, which checks for an existing Motion_Sens and assembles sources only for what is
    // already switched on.
    TestEffect(const std::string& body, bool studio, int material, int maskPreset, bool ownSens = false,
               const char* ownName = "Motion_Sens", bool pre = false, bool state = false) {
        if (ownSens) AddParam(std::make_shared<ffglqs::ParamRange>(ownName, 0.5f, ffglqs::Range{0, 1}));
        if (pre) EnablePre();
        if (state) EnableState(1.0f, 3);
        EffectSetup setup;
        setup.studio3D = studio;
        setup.defaultMaterial = material;
        setup.mask = static_cast<EffectSetup::Mask>(maskPreset);  // 5: no preset of its own, so the first
        SetupEffect(body, setup);
    }
    const std::string& MainSource() const { return fragmentBody; }
    // Lists the names in index order, so a position here is the index FindParamInfo takes.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& p : GetParams()) names.push_back(p->GetName());
        return names;
    }
};

// Contains none of the inertia words, so generic inertia stays on for this body.
const char* kPlainBody = "void main() { fragColor = srcPM(fxUV / maxUV); }\n";

TEST(EffectSetupTest, FrameworkParametersFollowTheEffectsOwn) {
    TestEffect effect(kPlainBody, true, 0, 2);
    const std::vector<std::string> expected = {"Motion_Mode", "Motion",  "Motion_Sens", "Motion_Decay", "Studio_3D",
                                               "Debris",      "Collide", "Ground",      "Material",     "Edge_Smooth",
                                               "Inertia",     "Scope",   "Mask_Source", "Luma_Key",     "Render_Scale"};
    EXPECT_EQ(effect.Names(), expected);
    EXPECT_TRUE(effect.motionReveal);
    EXPECT_TRUE(effect.motionAnalysis);
    EXPECT_TRUE(effect.genericInertia);
    // Indices 4 and 14 are positions in the list above; the display name shows the underscore as a
    // space.
    EXPECT_EQ(effect.FindParamInfo(4)->displayName, "Studio 3D");
    EXPECT_EQ(effect.FindParamInfo(14)->displayName, "Render Scale");
    EXPECT_EQ(effect.FindParamInfo(0)->pendingEventFlags, 0u);  // set without notifying the host
}

// An existing parameter named exactly Motion_Sens keeps the motion parameters out, leaves both
// flags off and sets the shader define to 0. The match is case-sensitive, so motion_sens does not
// count.
TEST(EffectSetupTest, AnEffectWithItsOwnMotionSensGetsNoMotionParameters) {
    TestEffect own(kPlainBody, true, 0, 2, true, "Motion_Sens");
    EXPECT_EQ(own.FindParam("Motion_Mode"), nullptr);
    EXPECT_EQ(own.FindParam("Motion_Decay"), nullptr);
    EXPECT_FALSE(own.motionReveal);
    EXPECT_FALSE(own.motionAnalysis);
    EXPECT_NE(own.MainSource().find("#define FX_MOTION_REVEAL 0\n"), std::string::npos);

    TestEffect otherCase(kPlainBody, true, 0, 2, true, "motion_sens");
    EXPECT_NE(otherCase.FindParam("Motion_Mode"), nullptr);
    EXPECT_TRUE(otherCase.motionReveal);
}

TEST(EffectSetupTest, WithoutStudio3DDebrisFollowsTheMotionParameters) {
    TestEffect effect(kPlainBody, false, 0, 2);
    EXPECT_EQ(effect.FindParam("Studio_3D"), nullptr);
    // The four motion parameters take 0 to 3, so without Studio_3D Debris moves from index 5 to 4.
    EXPECT_EQ(effect.Names()[4], "Debris");
    EXPECT_NE(effect.MainSource().find("#define FX_MAKE_3D 0\n"), std::string::npos);
}

TEST(EffectSetupTest, MaterialAndMaskPresets) {
    // The material is clamped to 0..9: -3 becomes 0, 12 becomes 9 and 4 stays. Presets 0 and 1
    // differ only in the mask source, preset 2 sets the scope to 0, and 5 gives the same values as
    // 0.
    const struct {
        int material, stored;
        int preset;
        float scope, source;
    } cases[] = {{-3, 0, 0, 1, 0}, {12, 9, 1, 1, 1}, {4, 4, 2, 0, 0}, {0, 0, 5, 1, 0}};
    for (const auto& c : cases) {
        TestEffect effect(kPlainBody, true, c.material, c.preset);
        EXPECT_EQ(effect.defaultMaterial, c.stored);
        EXPECT_EQ(effect.FindParam("Scope")->GetValue(), c.scope) << "preset " << c.preset;
        EXPECT_EQ(effect.FindParam("Mask_Source")->GetValue(), c.source) << "preset " << c.preset;
        // Scope is fourth from the end, ahead of Mask_Source, Luma_Key and Render_Scale, so index
        // 11 of 15. A preset must set the default as well as the current value.
        EXPECT_EQ(effect.FindParamInfo(effect.GetNumParams() - 4)->defaultValue, c.scope);
    }
}

// The body is searched as plain, case-sensitive text and comments are not skipped, so "inertia" in
// a comment has the same effect as a call to bodyVel.
TEST(EffectSetupTest, InertiaWordsAnywhereInTheBodySwitchGenericInertiaOff) {
    const struct {
        const char* body;
        bool generic;
    } cases[] = {
        {kPlainBody, true},
        {"// rides the inertia\nvoid main() { fragColor = vec4(0); }", false},
        {"void main() { fragColor = vec4(bodyVel(fxUV), 0, 1); }", false},
        {"// Inertia with a capital does not count\nvoid main() { fragColor = vec4(0); }", true},
    };
    for (const auto& c : cases) {
        TestEffect effect(c.body, true, 0, 2);
        EXPECT_EQ(effect.genericInertia, c.generic) << c.body;
        // The member and the define in the shader text must agree.
        EXPECT_NE(
            effect.MainSource().find(c.generic ? "#define FX_GENERIC_INERTIA 1\n" : "#define FX_GENERIC_INERTIA 0\n"),
            std::string::npos);
    }
}

TEST(EffectSetupTest, PreAndStateSourcesOnlyWhenSwitchedOn) {
    TestEffect plain(kPlainBody, true, 0, 2);
    EXPECT_TRUE(plain.preFragmentSource.empty());
    EXPECT_TRUE(plain.stateFragmentSource.empty());
    // The empty name goes unused because ownSens is false. The 3 iterations expected below come
    // from the constructor's EnableState call.
    TestEffect both(kPlainBody, true, 0, 2, false, "", true, true);
    EXPECT_NE(both.preFragmentSource.find("#define FX_PRE 1"), std::string::npos);
    EXPECT_NE(both.stateFragmentSource.find("#define FX_STATE 1"), std::string::npos);
    EXPECT_EQ(both.stateIterations, 3);
}

}  // namespace
