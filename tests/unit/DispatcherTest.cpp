// The FFGL entry point called in-process: identity, the prototype's answers,
// bad input, and the per-instance codes that need no GL context.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "effects/Ravi_ZevavAviriz.h"
#include "host/FFGL.h"

extern "C" FFMixed plugMain(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instanceID);

namespace {

// Clears the pointer first because it spans the whole union while UIntValue covers only four
// bytes; the rest would otherwise hold leftover stack contents.
FFMixed In(FFUInt32 v) {
    FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = v;
    return m;
}

// Casts const away because the union holds a plain void*. Pass a const object only to codes that
// just read it, like the time in HostStateCodes; FF_GET_RANGE, for one, writes into its struct.
FFMixed InPtr(const void* p) {
    FFMixed m;
    m.PointerValue = const_cast<void*>(p);
    return m;
}

FFMixed Call(FFUInt32 code, FFMixed input = In(0), void* instance = nullptr) { return plugMain(code, input, instance); }

// Reads eight bytes, so a comparison also catches stray bits in the upper half of an answer. This
// needs a union at least that large, as it is with 64-bit pointers.
std::uint64_t Raw(FFMixed m) {
    std::uint64_t v;
    std::memcpy(&v, &m, sizeof(v));
    return v;
}

// Float answers travel as a bit pattern in UIntValue: 3.0f arrives as 0x40400000. Converting that
// integer would give 1077936128, so the bits are copied.
float AsFloat(FFMixed m) {
    float f;
    std::memcpy(&f, &m.UIntValue, sizeof(f));
    return f;
}

// An answer sign-extended to 64 bits would not compare equal to this.
constexpr std::uint64_t kFail = 0xFFFFFFFFull;  // zero-extended

TEST(DispatcherTest, IdentityRecords) {
    const auto* info = static_cast<const PluginInfoStruct*>(Call(FF_GET_INFO).PointerValue);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->APIMajorVersion, 2u);
    EXPECT_EQ(info->APIMinorVersion, 1u);
    // Both fields are read by length because the text may fill them with no terminator, as the 16
    // characters of the name do.
    EXPECT_EQ(std::string(info->PluginUniqueID, 4), "VR01");
    EXPECT_EQ(std::string(info->PluginName, 16), "Deda VadazAvavir");
    EXPECT_EQ(info->PluginType, FF_EFFECT);

    const auto* ext = static_cast<const PluginExtendedInfoStruct*>(Call(FF_GET_EXTENDED_INFO).PointerValue);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->PluginMajorVersion, 1u);
    EXPECT_EQ(ext->PluginMinorVersion, 0u);
    ASSERT_NE(ext->Description, nullptr);
    ASSERT_NE(ext->About, nullptr);
    EXPECT_STREQ(ext->Description, "");
    EXPECT_STREQ(ext->About, "");
    EXPECT_EQ(ext->FreeFrameExtendedDataSize, 0u);
    EXPECT_EQ(ext->FreeFrameExtendedDataBlock, nullptr);
}

// The name query directly follows FF_DEINITIALISE, so it has to bring the prototype back without
// an initialise call. Initialising twice in a row must succeed as well.
TEST(DispatcherTest, PrototypeIsCreatedOnDemandAndRecreatedAfterDeinitialise) {
    EXPECT_EQ(Raw(Call(FF_GET_NUM_PARAMETERS)), 23u);
    EXPECT_EQ(Raw(Call(FF_DEINITIALISE)), FF_SUCCESS);
    EXPECT_STREQ(static_cast<const char*>(Call(FF_GET_PARAMETER_NAME, In(0)).PointerValue), "Cols");
    EXPECT_EQ(Raw(Call(FF_INITIALISE_V2)), FF_SUCCESS);
    EXPECT_EQ(Raw(Call(FF_INITIALISE_V2)), FF_SUCCESS);
}

// An unknown capability answers 0, like an unsupported one, not the failure code. Enabling the
// top-left origin is refused, and the repeated query shows that the attempt changed nothing.
TEST(DispatcherTest, Capabilities) {
    const struct {
        FFUInt32 cap;
        std::uint64_t answer;
    } cases[] = {{FF_CAP_SETTIME, 1},
                 {FF_CAP_MINIMUM_INPUT_FRAMES, 1},
                 {FF_CAP_MAXIMUM_INPUT_FRAMES, 1},
                 {FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION, 0},
                 {0, 0},
                 {99, 0}};
    for (const auto& c : cases) EXPECT_EQ(Raw(Call(FF_GET_PLUGIN_CAPS, In(c.cap))), c.answer) << "cap " << c.cap;
    EXPECT_EQ(Raw(Call(FF_ENABLE_PLUGIN_CAP, In(FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION))), kFail);
    EXPECT_EQ(Raw(Call(FF_GET_PLUGIN_CAPS, In(FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION))), 0u);
}

TEST(DispatcherTest, PrototypeParameterQueries) {
    // Cols: range 1..6, default 3.
    EXPECT_EQ(Raw(Call(FF_GET_PARAMETER_TYPE, In(0))), FF_TYPE_STANDARD);
    EXPECT_FLOAT_EQ(AsFloat(Call(FF_GET_PARAMETER_DEFAULT, In(0))), 3.0f);
    // The -1 bounds lie outside the expected range, so a call that reports success without writing
    // is caught. Range and default are in the parameter's own units, not scaled to 0..1.
    GetRangeStruct range{0, {-1, -1}};
    EXPECT_EQ(Raw(Call(FF_GET_RANGE, InPtr(&range))), FF_SUCCESS);
    EXPECT_FLOAT_EQ(range.range.min, 1.0f);
    EXPECT_FLOAT_EQ(range.range.max, 6.0f);
    EXPECT_EQ(Raw(Call(FF_GET_PARAMETER_USAGE, In(0))), FF_USAGE_STANDARD);
    EXPECT_EQ(Raw(Call(FF_GET_PARAMETER_VISIBILITY, In(0))), 1u);
    EXPECT_EQ(Raw(Call(FF_GET_NUM_PARAMETER_ELEMENTS, In(0))), 1u);

    // Material: the option list.
    EXPECT_EQ(Raw(Call(FF_GET_PARAMETER_TYPE, In(16))), FF_TYPE_OPTION);
    EXPECT_EQ(Raw(Call(FF_GET_NUM_PARAMETER_ELEMENTS, In(16))), 12u);
    GetParameterElementNameStruct element{16, 9};
    EXPECT_STREQ(static_cast<const char*>(Call(FF_GET_PARAMETER_ELEMENT_NAME, InPtr(&element)).PointerValue), "Sparks");
    EXPECT_FLOAT_EQ(AsFloat(Call(FF_GET_PARAMETER_ELEMENT_VALUE, InPtr(&element))), 9.0f);
}

// Index 23 is one past the last. The answer depends on the code: the name query gives null, the
// extension and separator counts give 0, a range query succeeds with 0..1, and the other queries
// made with this index give kFail.
TEST(DispatcherTest, InvalidIndicesGetTheirDocumentedAnswers) {
    const FFUInt32 bad = 23;
    EXPECT_EQ(Call(FF_GET_PARAMETER_NAME, In(bad)).PointerValue, nullptr);
    EXPECT_EQ(Raw(Call(FF_GET_PARAMETER_DEFAULT, In(bad))), kFail);
    EXPECT_EQ(Raw(Call(FF_GET_PARAMETER_TYPE, In(bad))), kFail);
    EXPECT_EQ(Raw(Call(FF_GET_PARAMETER_USAGE, In(bad))), kFail);
    EXPECT_EQ(Raw(Call(FF_GET_NUM_PARAMETER_ELEMENTS, In(bad))), kFail);
    EXPECT_EQ(Raw(Call(FF_GET_PARAMETER_VISIBILITY, In(bad))), kFail);
    EXPECT_EQ(Raw(Call(FF_GET_NUM_FILE_PARAMETER_EXTENSIONS, In(bad))), 0u);
    EXPECT_EQ(Raw(Call(FF_GET_NUM_ELEMENT_SEPARATORS, In(bad))), 0u);

    GetRangeStruct range{bad, {-1, -1}};
    EXPECT_EQ(Raw(Call(FF_GET_RANGE, InPtr(&range))), FF_SUCCESS);
    EXPECT_FLOAT_EQ(range.range.min, 0.0f);
    EXPECT_FLOAT_EQ(range.range.max, 1.0f);

    GetParameterElementNameStruct element{16, 12};
    EXPECT_EQ(Call(FF_GET_PARAMETER_ELEMENT_NAME, InPtr(&element)).PointerValue, nullptr);
    EXPECT_EQ(Raw(Call(FF_GET_PARAMETER_ELEMENT_VALUE, InPtr(&element))), kFail);
    // Parameter 0 is a valid index here, but it has neither file extensions nor separators to
    // return.
    GetFileParameterExtensionStruct ext{0, 0};
    EXPECT_EQ(Call(FF_GET_FILE_PARAMETER_EXTENSION, InPtr(&ext)).PointerValue, nullptr);
    GetSeparatorElementIndexStruct sep{0, 0};
    EXPECT_EQ(Raw(Call(FF_GET_SEPARATOR_ELEMENT_INDEX, InPtr(&sep))), kFail);
}

TEST(DispatcherTest, NullPointersAndMissingInstancesFail) {
    // These codes take a struct through the input pointer, so null must be refused before it is
    // read. FF_INSTANTIATE_GL also has to fail before touching GL, as there is no context. The two
    // string queries below report the same error as a null pointer.
    const FFUInt32 pointerCodes[] = {
        FF_GET_RANGE,           FF_GET_THUMBNAIL, FF_GET_PARAMETER_ELEMENT_VALUE, FF_GET_SEPARATOR_ELEMENT_INDEX,
        FF_GET_PARAMETER_GROUP, FF_INSTANTIATE_GL};
    for (FFUInt32 code : pointerCodes) EXPECT_EQ(Raw(Call(code, InPtr(nullptr))), kFail) << "code " << code;
    EXPECT_EQ(Call(FF_GET_PARAMETER_ELEMENT_NAME, InPtr(nullptr)).PointerValue, nullptr);
    EXPECT_EQ(Call(FF_GET_FILE_PARAMETER_EXTENSION, InPtr(nullptr)).PointerValue, nullptr);

    // In(0) is also a null pointer, so for the struct codes either check may refuse. For
    // FF_GET_INPUT_STATUS, FF_CONNECT and FF_DISCONNECT an input of 0 is valid, as HostStateCodes
    // shows, so there the missing instance alone causes the failure.
    const FFUInt32 instanceCodes[] = {FF_GET_PARAMETER_DISPLAY,
                                      FF_SET_PARAMETER,
                                      FF_GET_PARAMETER,
                                      FF_GET_INPUT_STATUS,
                                      FF_PROCESS_OPENGL,
                                      FF_DEINSTANTIATE_GL,
                                      FF_SET_TIME,
                                      FF_CONNECT,
                                      FF_DISCONNECT,
                                      FF_RESIZE,
                                      FF_SET_PARAMETER_ELEMENT_VALUE,
                                      FF_SET_BEATINFO,
                                      FF_SET_HOSTINFO,
                                      FF_SET_SAMPLERATE,
                                      FF_GET_PARAMETER_EVENTS,
                                      FF_GET_PARAMETER_DISPLAY_NAME};
    for (FFUInt32 code : instanceCodes) EXPECT_EQ(Raw(Call(code, In(0))), kFail) << "code " << code;
}

// The answer must be the failure value, because 0 would read as FF_SUCCESS.
TEST(DispatcherTest, UnansweredCodesFail) {
    const FFUInt32 codes[] = {1, 3, 11, 12, 14, 24, 25, 26, 27, 28, 29, 30, 52, 100, 0xFFFFFFFFu};
    for (FFUInt32 code : codes) EXPECT_EQ(Raw(Call(code)), kFail) << "code " << code;
}

// The call fails yet still writes to the struct: 64x64 becomes 0x0, so a host that ignores the
// result finds no image size.
TEST(DispatcherTest, ThumbnailIsAbsent) {
    GetThumbnailStruct thumb{64, 64, nullptr};
    EXPECT_EQ(Raw(Call(FF_GET_THUMBNAIL, InPtr(&thumb))), kFail);
    EXPECT_EQ(thumb.width, 0u);
    EXPECT_EQ(thumb.height, 0u);
}

// The x fill shows which bytes were written. A zero-sized or null buffer is refused even though
// the empty group would copy nothing, so the buffer checks do not depend on the text.
TEST(DispatcherTest, GroupCopyRule) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    GetParameterGroupStruct q{0, buffer, sizeof(buffer)};
    EXPECT_EQ(Raw(Call(FF_GET_PARAMETER_GROUP, InPtr(&q))), FF_SUCCESS);
    EXPECT_EQ(std::string(buffer, 8), "xxxxxxxx");  // empty group: nothing copied
    q.stringBufferSize = 0;
    EXPECT_EQ(Raw(Call(FF_GET_PARAMETER_GROUP, InPtr(&q))), kFail);
    GetParameterGroupStruct nullBuffer{0, nullptr, 8};
    EXPECT_EQ(Raw(Call(FF_GET_PARAMETER_GROUP, InPtr(&nullBuffer))), kFail);
}

// An instance that never receives a GL context still answers the codes that
// only exchange values; this exercises them without a GL context.
class InstanceCodesTest : public ::testing::Test {
protected:
    Ravi_ZevavAviriz effect;
    // Passes the fixture's own effect as the instance id, so FF_INSTANTIATE_GL is not needed.
    // gtest builds a new fixture for each test, so values set in one do not reach the next.
    FFMixed Inst(FFUInt32 code, FFMixed input) { return plugMain(code, input, &effect); }
};

TEST_F(InstanceCodesTest, DisplayNameCopyRule) {
    char buffer[32];
    std::memset(buffer, 'x', sizeof(buffer));
    GetParameterGroupStruct q{10, buffer, sizeof(buffer)};  // Motion_Sens
    EXPECT_EQ(Raw(Inst(FF_GET_PARAMETER_DISPLAY_NAME, InPtr(&q))), FF_SUCCESS);
    EXPECT_EQ(std::string(buffer, 12), "Motion Sensx");  // no terminator written

    std::memset(buffer, 'x', sizeof(buffer));
    // The copy takes the smaller of name length and buffer size. All 11 characters fitted in 32; a
    // size of 4 leaves "Moti" and the fifth byte stays x.
    q.stringBufferSize = 4;
    EXPECT_EQ(Raw(Inst(FF_GET_PARAMETER_DISPLAY_NAME, InPtr(&q))), FF_SUCCESS);
    EXPECT_EQ(std::string(buffer, 5), "Motix");

    // An unknown parameter copies nothing but still reports success; the same query fails once the
    // buffer size is 0.
    q.parameterNumber = 99;
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(Raw(Inst(FF_GET_PARAMETER_DISPLAY_NAME, InPtr(&q))), FF_SUCCESS);
    EXPECT_EQ(buffer[0], 'x');
    q.stringBufferSize = 0;
    EXPECT_EQ(Raw(Inst(FF_GET_PARAMETER_DISPLAY_NAME, InPtr(&q))), kFail);
}

TEST_F(InstanceCodesTest, SetAndGetParametersThroughTheEntryPoint) {
    SetParameterStruct set{16, {}};
    const float two = 2.0f;
    std::memcpy(&set.NewParameterValue.UIntValue, &two, sizeof(two));
    EXPECT_EQ(Raw(Inst(FF_SET_PARAMETER, InPtr(&set))), FF_SUCCESS);
    EXPECT_FLOAT_EQ(AsFloat(Inst(FF_GET_PARAMETER, In(16))), 2.0f);
    // The display text is the stored number with six decimals, not the option's name.
    EXPECT_STREQ(static_cast<const char*>(Inst(FF_GET_PARAMETER_DISPLAY, In(16)).PointerValue), "2.000000");

    const float twelve = 12.0f;  // past the last of the 12 options: first option
    std::memcpy(&set.NewParameterValue.UIntValue, &twelve, sizeof(twelve));
    EXPECT_EQ(Raw(Inst(FF_SET_PARAMETER, InPtr(&set))), FF_SUCCESS);
    EXPECT_FLOAT_EQ(AsFloat(Inst(FF_GET_PARAMETER, In(16))), 0.0f);

    // For an index out of range, setting and display fail but reading gives 0.0. The bits of kFail
    // form a NaN, which would not compare equal to 0.
    set.ParameterNumber = 23;
    EXPECT_EQ(Raw(Inst(FF_SET_PARAMETER, InPtr(&set))), kFail);
    EXPECT_EQ(Raw(Inst(FF_SET_PARAMETER, InPtr(nullptr))), kFail);
    EXPECT_FLOAT_EQ(AsFloat(Inst(FF_GET_PARAMETER, In(23))), 0.0f);
    EXPECT_EQ(Raw(Inst(FF_GET_PARAMETER_DISPLAY, In(23))), kFail);
}

TEST_F(InstanceCodesTest, HostStateCodes) {
    const double t = 12.5;
    EXPECT_EQ(Raw(Inst(FF_SET_TIME, InPtr(&t))), FF_SUCCESS);
    EXPECT_EQ(effect.GetHostTime(), 12.5);
    EXPECT_EQ(Raw(Inst(FF_SET_TIME, InPtr(nullptr))), kFail);

    // These are the values an effect holds until the first beat information arrives.
    EXPECT_EQ(effect.GetBpm(), 120.0f);
    EXPECT_EQ(effect.GetBarPhase(), 0.0f);
    SetBeatinfoStruct beat{128.0f, 0.25f};
    EXPECT_EQ(Raw(Inst(FF_SET_BEATINFO, InPtr(&beat))), FF_SUCCESS);
    EXPECT_EQ(effect.GetBpm(), 128.0f);
    EXPECT_EQ(effect.GetBarPhase(), 0.25f);

    // A null host name has to be accepted as long as the struct itself is there.
    SetHostinfoStruct host{nullptr, "1.0"};
    EXPECT_EQ(Raw(Inst(FF_SET_HOSTINFO, InPtr(&host))), FF_SUCCESS);
    EXPECT_EQ(Raw(Inst(FF_SET_SAMPLERATE, In(48000))), FF_SUCCESS);

    FFGLViewportStruct vp{1, 2, 320, 240};
    EXPECT_EQ(Raw(Inst(FF_RESIZE, InPtr(&vp))), FF_SUCCESS);
    EXPECT_EQ(effect.GetViewport().width, 320u);
    EXPECT_EQ(Raw(Inst(FF_RESIZE, InPtr(nullptr))), kFail);

    // The effect has a single input, matching the minimum and maximum of 1 in the Capabilities
    // test: index 0 is reported as active and index 1 is refused.
    EXPECT_EQ(Raw(Inst(FF_GET_INPUT_STATUS, In(0))), 1u);
    EXPECT_EQ(Raw(Inst(FF_GET_INPUT_STATUS, In(1))), kFail);

    EXPECT_EQ(Raw(Inst(FF_CONNECT, In(0))), FF_SUCCESS);
    EXPECT_TRUE(effect.connected);
    EXPECT_EQ(Raw(Inst(FF_DISCONNECT, In(0))), FF_SUCCESS);
    EXPECT_FALSE(effect.connected);
    EXPECT_EQ(Raw(Inst(FF_PROCESS_OPENGL, InPtr(nullptr))), kFail);
    EXPECT_FALSE(effect.connected);  // a refused frame does not connect
}

TEST_F(InstanceCodesTest, ElementValuesAreStoredInTheInstanceList) {
    // Sets element 3 of parameter 16. The same query then reads the instance's list when an id is
    // passed and the prototype's when it is not, which gives 0.75 and 3.0.
    SetParameterElementValueStruct set{16, 3, 0.75f};
    EXPECT_EQ(Raw(Inst(FF_SET_PARAMETER_ELEMENT_VALUE, InPtr(&set))), FF_SUCCESS);
    GetParameterElementNameStruct get{16, 3};
    EXPECT_FLOAT_EQ(AsFloat(Inst(FF_GET_PARAMETER_ELEMENT_VALUE, InPtr(&get))), 0.75f);
    EXPECT_FLOAT_EQ(AsFloat(Call(FF_GET_PARAMETER_ELEMENT_VALUE, InPtr(&get))), 3.0f);  // prototype untouched
    set.ElementNumber = 12;
    EXPECT_EQ(Raw(Inst(FF_SET_PARAMETER_ELEMENT_VALUE, InPtr(&set))), kFail);
}

TEST_F(InstanceCodesTest, EventsAreDeliveredUpToCapacityAndKeptOtherwise) {
    effect.SetParamDisplayName(2, "Shake", true);
    effect.SetParamVisibility(5, false, true);
    effect.SetParamDisplayName(7, "Mix", true);  // unchanged: no event

    // numEvents is the capacity on the way in and the count on the way out. With a null buffer the
    // 99 is replaced by the number pending, 2, and nothing is consumed.
    GetParameterEventStruct q{99, nullptr};
    EXPECT_EQ(Raw(Inst(FF_GET_PARAMETER_EVENTS, InPtr(&q))), FF_SUCCESS);
    EXPECT_EQ(q.numEvents, 2u);

    ParamEventStruct events[2] = {};
    // A real buffer with capacity 0 receives nothing, and both events stay pending.
    q = GetParameterEventStruct{0, events};
    EXPECT_EQ(Raw(Inst(FF_GET_PARAMETER_EVENTS, InPtr(&q))), FF_SUCCESS);
    EXPECT_EQ(q.numEvents, 0u);

    // One slot takes the rename of parameter 2 and clears it. The visibility change of parameter 5
    // waits for the next call, which returns one event although it has room for two.
    q = GetParameterEventStruct{1, events};
    EXPECT_EQ(Raw(Inst(FF_GET_PARAMETER_EVENTS, InPtr(&q))), FF_SUCCESS);
    ASSERT_EQ(q.numEvents, 1u);
    EXPECT_EQ(events[0].ParameterNumber, 2u);
    EXPECT_EQ(events[0].eventFlags, FF_EVENT_FLAG_DISPLAY_NAME);

    q = GetParameterEventStruct{2, events};
    EXPECT_EQ(Raw(Inst(FF_GET_PARAMETER_EVENTS, InPtr(&q))), FF_SUCCESS);
    ASSERT_EQ(q.numEvents, 1u);
    EXPECT_EQ(events[0].ParameterNumber, 5u);
    EXPECT_EQ(events[0].eventFlags, FF_EVENT_FLAG_VISIBILITY);

    q = GetParameterEventStruct{2, nullptr};
    EXPECT_EQ(Raw(Inst(FF_GET_PARAMETER_EVENTS, InPtr(&q))), FF_SUCCESS);
    EXPECT_EQ(q.numEvents, 0u);
}

}  // namespace
