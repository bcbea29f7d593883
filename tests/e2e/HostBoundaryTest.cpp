// What a host sees through the built plugin's exports: the prototype's life,
// the parameter list, instance creation failures and the display names.
#include "tests/e2e/HostFixture.h"

#include <cstring>

namespace {

using vadaz::PluginHost;

// Test that a parameter query before anything else creates the prototype, that
// code 2 destroys it and the next query recreates it.
TEST_F(PluginTest, PrototypeComesAndGoesWithTheQueries) {
    EXPECT_EQ(host.NumParameters(), 23);
    EXPECT_TRUE(host.Deinitialise());
    EXPECT_EQ(host.ParameterName(0).value_or(""), "Cols");
    EXPECT_TRUE(host.Initialise());
    // An instance created after the prototype was recreated still gets defaults.
    FFInstanceID instance = CreateInstance(32, 32);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(host.GetParameter(instance, 0).value_or(-1.0f), 3.0f);
}

// Test that the parameter list a host reads is the effect's eight followed by
// the framework's fifteen, with kinds, defaults, ranges and options.
TEST_F(PluginTest, ParameterListAsTheHostSeesIt) {
    struct Row {
        const char* name;
        const char* display;
        FFUInt32 type;
        float def;
        float min, max;
        int options;
    } rows[] = {
        {"Cols", "Cols", 10, 3, 1, 6, 0},
        {"Rows", "Rows", 10, 2, 1, 6, 0},
        {"Jitter", "Jitter", 10, 0.5f, 0, 1, 0},
        {"Rate", "Rate", 10, 1, 0, 6, 0},
        {"Border", "Border", 10, 0.5f, 0, 1, 0},
        {"Mono", "Mono", 10, 0.5f, 0, 1, 0},
        {"Volume_3D", "Volume 3D", 10, 0, 0, 1, 0},
        {"Mix", "Mix", 10, 1, 0, 1, 0},
        {"Motion_Mode", "Motion Mode", 11, 0, 0, 1, 2},
        {"Motion", "Motion", 10, 1, 0, 1, 0},
        {"Motion_Sens", "Motion Sens", 10, 0.6f, 0, 1, 0},
        {"Motion_Decay", "Motion Decay", 10, 0.92f, 0, 0.99f, 0},
        {"Studio_3D", "Studio 3D", 10, 0, 0, 1, 0},
        {"Debris", "Debris", 10, 0.35f, 0, 1, 0},
        {"Collide", "Collide", 10, 1, 0, 1, 0},
        {"Ground", "Ground", 10, 1, 0, 1, 0},
        {"Material", "Material", 11, 0, 0, 1, 12},
        {"Edge_Smooth", "Edge Smooth", 10, 0.8f, 0, 1, 0},
        {"Inertia", "Inertia", 10, 1, 0, 2, 0},
        {"Scope", "Scope", 11, 0, 0, 1, 2},
        {"Mask_Source", "Mask Source", 11, 0, 0, 1, 2},
        {"Luma_Key", "Luma Key", 10, 0.12f, 0, 1, 0},
        {"Render_Scale", "Render Scale", 11, 0, 0, 1, 4},
    };
    FFInstanceID instance = CreateInstance(32, 32);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(host.NumParameters(), 23);
    for (FFUInt32 i = 0; i < 23; ++i) {
        const Row& row = rows[i];
        const vadaz::ParameterDescription p = host.DescribeParameter(i, instance);
        EXPECT_EQ(p.name, row.name);
        EXPECT_EQ(p.displayName, row.display);
        EXPECT_EQ(p.type, row.type) << row.name;
        EXPECT_FLOAT_EQ(p.defaultValue, row.def) << row.name;
        EXPECT_FLOAT_EQ(p.range.min, row.min) << row.name;
        EXPECT_FLOAT_EQ(p.range.max, row.max) << row.name;
        EXPECT_EQ(host.NumParameterElements(i), row.options ? FFUInt32(row.options) : 1u) << row.name;
        EXPECT_EQ(host.GetParameter(instance, i).value_or(-1.0f), row.def) << row.name;
    }
    const char* materials[] = {"None",    "Auto",     "Fragment", "Solid",  "Leaf Paper", "Water",
                               "Viscous", "Gas Fire", "Light",    "Sparks", "Sand Dust",  "Digital"};
    for (FFUInt32 e = 0; e < 12; ++e) {
        EXPECT_EQ(host.ParameterElementName(16, e).value_or(""), materials[e]);
        EXPECT_EQ(host.ParameterElementValue(16, e).value_or(-1.0f), float(e));
    }
    EXPECT_EQ(host.ParameterElementName(20, 0).value_or(""), "Alpha (VovOzuri)");
    EXPECT_EQ(host.ParameterElementName(22, 2).value_or(""), "75%");
}

// Test that the prototype, which never sets display names on an instance of
// its own, is not what code 51 reads: it needs the instance.
TEST_F(PluginTest, DisplayNamesNeedAnInstance) {
    char buffer[16] = {};
    GetParameterGroupStruct q{10, buffer, sizeof(buffer)};
    EXPECT_TRUE(PluginHost::IsFail(host.CallPointer(FF_GET_PARAMETER_DISPLAY_NAME, &q)));
    FFInstanceID instance = CreateInstance(32, 32);
    EXPECT_EQ(host.ParameterDisplayName(instance, 10).value_or(""), "Motion Sens");
    EXPECT_EQ(host.ParameterDisplay(instance, 3).value_or(""), "1.000000");
}

// Test that a null viewport creates nothing and that a failed creation does
// not disturb the next one.
TEST_F(PluginTest, InstanceCreationRefusesANullViewport) {
    EXPECT_TRUE(PluginHost::IsFail(host.CallPointer(FF_INSTANTIATE_GL, nullptr)));
    FFInstanceID instance = CreateInstance(16, 16);
    EXPECT_NE(instance, nullptr);
}

// Test that a frame without an input texture fails, keeps the host's state and
// does not leave an error behind.
TEST_F(PluginTest, FrameWithoutInputFails) {
    FFInstanceID instance = CreateInstance(16, 16);
    ASSERT_NE(instance, nullptr);
    vadaz::HostFramebuffer output;
    ASSERT_TRUE(output.Create(16, 16));
    const Frame frame = Process(instance, nullptr, output);
    EXPECT_EQ(frame.result, FF_FAIL);
    EXPECT_EQ(frame.before, frame.after) << frame.after.Describe();
    output.Release();
}

// Test that several instances live side by side and can be destroyed in any order.
TEST_F(PluginTest, InstancesAreIndependent) {
    FFInstanceID a = CreateInstance(24, 24);
    FFInstanceID b = CreateInstance(24, 24);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(host.SetParameter(a, 0, 5.0f));
    EXPECT_EQ(host.GetParameter(b, 0).value_or(-1.0f), 3.0f);
    EXPECT_TRUE(DestroyInstance(a));
    EXPECT_EQ(RenderFrame(b, 24, 24).result, FF_SUCCESS);
    EXPECT_TRUE(DestroyInstance(b));
}

}  // namespace
