// Parameter objects, the parameter-info records they register, their uniform
// declarations and the display text a host reads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "runtime/Plugin.h"

namespace {

using ffglqs::Param;
using ffglqs::ParamOption;
using ffglqs::ParamRange;

// A plugin whose parameter list the test builds directly.
class TestPlugin : public ffglqs::Effect {
public:
    TestPlugin() : ffglqs::Effect(false) {}
    using ffglqs::Plugin::fragmentBody;
};

// Builds a new object on each call, with index 1, "B", as the default, so tests never share a
// parameter's state.
std::shared_ptr<ParamOption> FourOptions() { return ParamOption::Create("Choice", {"A", "B", "C", "D"}, 1); }

// The value is stored as sent, fraction included, and the option is found by cutting the fraction
// off towards zero. Anything above -1 and below 4 therefore counts: -0.5 gives A and 3.99 gives D,
// while -1 and 4 are out and store 0.
TEST(ParamOptionTest, SetValueKeepsInRangeValuesAndFallsBackToFirstOption) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float sent;
        float value;
        const char* option;
    } cases[] = {
        {2.0f, 2.0f, "C"}, {2.7f, 2.7f, "C"}, {-0.5f, -0.5f, "A"}, {3.99f, 3.99f, "D"},
        {4.0f, 0.0f, "A"}, {7.0f, 0.0f, "A"}, {-1.0f, 0.0f, "A"},  {nan, 0.0f, "A"},
        {inf, 0.0f, "A"},  {-inf, 0.0f, "A"}, {3e9f, 0.0f, "A"},
    };
    auto option = FourOptions();
    // One object takes the values in turn, so a refused value must overwrite the one before it:
    // after 3.99, sending 4.0 has to leave 0 and not 3.99.
    for (const Case& c : cases) {
        option->SetValue(c.sent);
        EXPECT_EQ(option->GetValue(), c.value) << "sent " << c.sent;
        EXPECT_EQ(option->GetCurrentOptionName(), c.option) << "sent " << c.sent;
    }
}

// Defaults and limits reach the record as given, not normalised to 0..1: Cols stays 3 within 1..6.
// Records are found by the order in which parameters were added.
TEST(ParamInfoTest, RangeParametersReportTheirOwnUnits) {
    TestPlugin plugin;
    plugin.AddParam(std::make_shared<ParamRange>("Cols", 3.0f, ffglqs::Range{1.0f, 6.0f}));
    plugin.AddParam(std::make_shared<ParamRange>("Decay", 0.92f, ffglqs::Range{0.0f, 0.99f}));
    plugin.AddParam(std::make_shared<ParamRange>("Steps", 2.0f, ffglqs::Range{0.0f, 8.0f}, true));

    const ParamInfo& cols = *plugin.FindParamInfo(0);
    EXPECT_EQ(cols.type, FF_TYPE_STANDARD);
    EXPECT_FLOAT_EQ(cols.defaultValue, 3.0f);
    EXPECT_FLOAT_EQ(cols.range.min, 1.0f);
    EXPECT_FLOAT_EQ(cols.range.max, 6.0f);
    // A parameter without options still has one element, with an empty name and value 0.
    ASSERT_EQ(cols.elements.size(), 1u);
    EXPECT_EQ(cols.elements[0].name, "");
    EXPECT_EQ(cols.elements[0].value, 0.0f);
    EXPECT_EQ(cols.displayName, "");

    EXPECT_FLOAT_EQ(plugin.FindParamInfo(1)->defaultValue, 0.92f);
    // The trailing true in the Steps constructor is what turns the type into an integer one.
    EXPECT_EQ(plugin.FindParamInfo(2)->type, FF_TYPE_INTEGER);
    // Three parameters take indexes 0 to 2, so 3 is the first unknown one and yields null.
    EXPECT_EQ(plugin.FindParamInfo(3), nullptr);
}

TEST(ParamInfoTest, OptionParametersListTheirOptionsAsElements) {
    TestPlugin plugin;
    plugin.AddParam(FourOptions());
    const ParamInfo& info = *plugin.FindParamInfo(0);
    EXPECT_EQ(info.type, FF_TYPE_OPTION);
    EXPECT_EQ(info.usage, FF_USAGE_STANDARD);
    // The default is the index of the option, here "B".
    EXPECT_FLOAT_EQ(info.defaultValue, 1.0f);
    // The range stays 0..1 although the element values run to 3, so the elements and not the range
    // say which values an option takes.
    EXPECT_FLOAT_EQ(info.range.min, 0.0f);
    EXPECT_FLOAT_EQ(info.range.max, 1.0f);
    ASSERT_EQ(info.elements.size(), 4u);
    const char* names[] = {"A", "B", "C", "D"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(info.elements[i].name, names[i]);
        EXPECT_EQ(info.elements[i].value, float(i));
    }
}

// Registers one of each remaining kind and checks what sets its record apart: text has one
// element, a file parameter has none but lists extensions, and an FFT buffer has one element per
// bin.
TEST(ParamInfoTest, OtherKindsRegisterTypeDefaultsAndElements) {
    TestPlugin plugin;
    plugin.AddParam(std::make_shared<ffglqs::ParamText>("Caption", "hello"));
    plugin.AddParam(std::make_shared<ffglqs::ParamFile>("Clip", std::vector<std::string>{"mp4", "mov"}, "a.mp4"));
    plugin.AddParam(std::make_shared<ffglqs::ParamFFT>("Spectrum", 16));
    plugin.AddParam(std::make_shared<Param>("Loud", FF_TYPE_STANDARD, 1.5f));
    plugin.AddParam(std::make_shared<ffglqs::ParamBool>("On", true));

    const ParamInfo& text = *plugin.FindParamInfo(0);
    EXPECT_EQ(text.type, FF_TYPE_TEXT);
    EXPECT_EQ(text.defaultText, "hello");
    EXPECT_EQ(text.elements.size(), 1u);

    const ParamInfo& file = *plugin.FindParamInfo(1);
    EXPECT_EQ(file.type, FF_TYPE_FILE);
    EXPECT_EQ(file.defaultText, "a.mp4");
    EXPECT_EQ(file.fileExtensions, (std::vector<std::string>{"mp4", "mov"}));
    EXPECT_TRUE(file.elements.empty());

    const ParamInfo& fft = *plugin.FindParamInfo(2);
    EXPECT_EQ(fft.type, FF_TYPE_BUFFER);
    EXPECT_EQ(fft.usage, FF_USAGE_FFT);
    EXPECT_EQ(fft.elements.size(), 16u);

    // The plain Param declares no range of its own, so 1.5 is cut to 1, unlike the 3.0 that a
    // ParamRange may keep.
    EXPECT_FLOAT_EQ(plugin.FindParamInfo(3)->defaultValue, 1.0f);  // clamped for the standard type
    EXPECT_FLOAT_EQ(plugin.FindParamInfo(4)->defaultValue, 1.0f);
}

TEST(ParamExchangeTest, HostSetsAndGetsValuesByIndex) {
    TestPlugin plugin;
    plugin.AddParam(std::make_shared<ParamRange>("Cols", 3.0f, ffglqs::Range{1.0f, 6.0f}));
    plugin.AddParam(std::make_shared<ffglqs::ParamText>("Caption", "hi"));

    // The declared range 1..6 informs the host but does not limit what is stored, so 9 comes back
    // as 9.
    EXPECT_EQ(plugin.SetFloatParameter(0, 9.0f), FF_SUCCESS);  // stored unclamped
    EXPECT_EQ(plugin.GetFloatParameter(0), 9.0f);
    EXPECT_EQ(plugin.SetFloatParameter(2, 1.0f), FF_FAIL);
    // The getter has no status to return, so an unknown index reads as 0.
    EXPECT_EQ(plugin.GetFloatParameter(2), 0.0f);

    EXPECT_EQ(plugin.SetTextParameter(0, "x"), FF_FAIL);  // text on a float parameter
    EXPECT_EQ(plugin.GetTextParameter(0), nullptr);
    // Null is accepted and stored as empty text, so the getter then returns "" and not null; null
    // from it means that the index holds no text parameter.
    EXPECT_EQ(plugin.SetTextParameter(1, nullptr), FF_SUCCESS);
    EXPECT_STREQ(plugin.GetTextParameter(1), "");
    EXPECT_EQ(plugin.SetTextParameter(1, "later"), FF_SUCCESS);
    EXPECT_STREQ(plugin.GetTextParameter(1), "later");
}

TEST(ParamExchangeTest, DisplayTextIsFixedNotationInSixteenBytes) {
    TestPlugin plugin;
    plugin.AddParam(std::make_shared<ParamRange>("Value", 0.5f, ffglqs::Range{0.0f, 1e30f}));
    plugin.AddParam(std::make_shared<ffglqs::ParamText>("Caption"));
    EXPECT_STREQ(plugin.GetParameterDisplay(0), "0.500000");
    plugin.SetFloatParameter(0, 3.0f);
    EXPECT_STREQ(plugin.GetParameterDisplay(0), "3.000000");
    plugin.SetFloatParameter(0, 1e30f);
    // 1e30 in fixed notation needs 31 digits, a point and six decimals, 38 characters. It is cut
    // to 15 so that the terminator still fits in 16 bytes.
    EXPECT_EQ(std::string(plugin.GetParameterDisplay(0)).size(), 15u);
    // Text parameters have no display text, and neither has an unknown index.
    EXPECT_EQ(plugin.GetParameterDisplay(1), nullptr);
    EXPECT_EQ(plugin.GetParameterDisplay(2), nullptr);
}

// The near misses differ in case, by a missing last letter and by a trailing space, which rules
// out case folding, prefix matching and trimming.
TEST(ParamLookupTest, NameMustMatchExactly) {
    TestPlugin plugin;
    plugin.AddParam(std::make_shared<ParamRange>("Motion_Sens", 0.6f, ffglqs::Range{0.0f, 1.0f}));
    EXPECT_NE(plugin.GetParam("Motion_Sens"), nullptr);
    EXPECT_EQ(plugin.GetParam("motion_sens"), nullptr);
    EXPECT_EQ(plugin.GetParam("Motion_Sen"), nullptr);
    EXPECT_EQ(plugin.GetParam("Motion_Sens "), nullptr);
    EXPECT_EQ(plugin.GetParam(nullptr), nullptr);
}

// The whole source is compared, so declarations must come in the order of adding. An RGB colour
// folds into one vec3 and a hue colour into one vec4, while the FFT buffer gets no uniform.
TEST(UniformDeclarationTest, GroupsColoursAndSkipsBuffers) {
    TestPlugin plugin;
    plugin.AddRGBColorParam("Tint", 1, 0, 0);
    plugin.AddHueColorParam("Glow", 0.5f, 1, 1, 1);
    plugin.AddParam(std::make_shared<ffglqs::ParamBool>("On"));
    plugin.AddParam(std::make_shared<ffglqs::ParamTrigger>("Fire"));
    plugin.AddParam(std::make_shared<ffglqs::ParamFFT>("Spectrum", 4));
    plugin.AddParam(FourOptions());
    plugin.AddParam(std::make_shared<ffglqs::ParamText>("Caption"));
    // A green component without its red and blue neighbours falls back to a plain float.
    plugin.AddParam(std::make_shared<Param>("Lonely", FF_TYPE_GREEN, 0.2f));  // not a full group

    const std::string source = BuildFragmentSource(plugin, "BODY");
    const std::string expected = plugin.GetFragmentHeader() +
                                 "uniform vec3 Tint;\n"
                                 "uniform vec4 Glow;\n"
                                 "uniform bool On;\n"
                                 "uniform bool Fire;\n"
                                 "uniform float Choice;\n"
                                 "uniform float Caption;\n"
                                 "uniform float Lonely;\n"
                                 "BODY";
    EXPECT_EQ(source, expected);
}

TEST(UniformDeclarationTest, IncludedSnippetsFollowTheDeclarationsInIdOrder) {
    TestPlugin plugin;
    // Included in reverse, so the order checked below can't come from the order of the calls.
    plugin.Include(2);
    plugin.Include(0);
    const std::string source = BuildFragmentSource(plugin, "BODY");
    const size_t random = source.find("random3");
    const size_t noise = source.find("simplex3d");
    ASSERT_NE(random, std::string::npos);
    ASSERT_NE(noise, std::string::npos);
    EXPECT_LT(random, noise);
    // A snippet nobody included must stay out of the source.
    EXPECT_EQ(source.find("float map("), std::string::npos);
    EXPECT_EQ(source.substr(source.size() - 4), "BODY");
}

TEST(ColourConversionTest, HsvToRgb) {
    // Hue is a fraction of the full turn, so 1 is red again like 0. For (0.5, 0.5, 0.8) the lowest
    // channel is 0.8 * (1 - 0.5) = 0.4 and cyan keeps the other two at 0.8. Hue 0.25 lies midway
    // between yellow and green, which halves red from 0.5 to 0.25.
    struct Case {
        float h, s, v;
        float r, g, b;
    } cases[] = {
        {0.0f, 1.0f, 1.0f, 1, 0, 0},
        {1.0f / 3.0f, 1.0f, 1.0f, 0, 1, 0},
        {2.0f / 3.0f, 1.0f, 1.0f, 0, 0, 1},
        {1.0f, 1.0f, 1.0f, 1, 0, 0},
        {0.5f, 0.0f, 0.4f, 0.4f, 0.4f, 0.4f},
        {0.5f, 0.5f, 0.8f, 0.4f, 0.8f, 0.8f},
        {0.25f, 1.0f, 0.5f, 0.25f, 0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        float r, g, b;
        HsvToRgb(c.h, c.s, c.v, r, g, b);
        EXPECT_NEAR(r, c.r, 1e-5) << c.h << "," << c.s << "," << c.v;
        EXPECT_NEAR(g, c.g, 1e-5) << c.h << "," << c.s << "," << c.v;
        EXPECT_NEAR(b, c.b, 1e-5) << c.h << "," << c.s << "," << c.v;
    }
}

TEST(FrameClockTest, HostClockClampsDeltaAndWraps) {
    float last = 0.0f;
    // Steps are held within 0 to 0.25 s. The first, from 0 to 10, is cut to 0.25, as is the jump
    // of 0.8; 0.1 passes, and the step back to 10.5 gives 0.
    const double hostTimes[] = {10.0, 10.1, 10.9, 10.5, 10.5};
    const float deltas[] = {0.25f, 0.1f, 0.25f, 0.0f, 0.0f};
    for (size_t i = 0; i < 5; ++i) {
        const float t = HostClockSeconds(hostTimes[i]);
        EXPECT_NEAR(HostClockDelta(t, last), deltas[i], 1e-5) << "frame " << i;
        // The last time follows the clock even when the step was clamped, so after a step back the
        // next delta is measured from the new time.
        last = t;
    }
    // Wrapping keeps the value small enough for a float to resolve short frames. A negative time
    // keeps its sign.
    EXPECT_FLOAT_EQ(HostClockSeconds(4097.5), 1.5f);
    EXPECT_FLOAT_EQ(HostClockSeconds(-1.5), -1.5f);
    const float nanTime = HostClockSeconds(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(std::isnan(nanTime));
    // A time that is not a number must give a zero step, so it can't spread into sums built from
    // deltas.
    EXPECT_EQ(HostClockDelta(nanTime, 1.0f), 0.0f);
}

TEST(FrameClockTest, SystemClockCountsSecondsSinceConstruction) {
    const std::int64_t start = 1'700'000'000'000'000'000;
    // The nanosecond counts have to be subtracted as integers. Near 1.7e18 neighbouring floats lie
    // about 137 seconds apart, so converting first would lose the 16 ms entirely.
    EXPECT_NEAR(SystemClockSeconds(start + 16'000'000, start), 0.016f, 1e-6);
    EXPECT_NEAR(SystemClockSeconds(start + 90'500'000'000, start), 90.5f, 1e-3);
    EXPECT_LT(SystemClockSeconds(start - 1'000'000, start), 0.0f);  // clock set backwards
}

TEST(MaxUVTest, PictureShareOfItsStorage) {
    float u, v;
    // 1920 / 2048 = 0.9375 and 1080 / 2048 = 0.52734375: the texture coordinates where the picture
    // ends inside larger storage.
    ffglqs::MaxUV(FFGLTextureStruct{1920, 1080, 2048, 2048, 1}, u, v);
    EXPECT_FLOAT_EQ(u, 0.9375f);
    EXPECT_FLOAT_EQ(v, 0.52734375f);
    ffglqs::MaxUV(FFGLTextureStruct{64, 32, 64, 32, 1}, u, v);
    EXPECT_FLOAT_EQ(u, 1.0f);
    EXPECT_FLOAT_EQ(v, 1.0f);
}

}  // namespace
