/*
 * Wraps a plugin's single entry point in typed methods. Apart from the log callback, requests go
 * through Call, which packs a code, a value or pointer and an instance, and checks for GL errors
 * afterwards; the wrappers then unpack the answer as a number, a float, a text or a success flag.
 * An unloaded library answers FF_FAIL, so it looks like a plugin that refuses the request.
 * Instances are handles that the caller keeps and passes back. Request records live on the stack
 * and are valid for the length of one call.
 */
#include "player/session/PluginHost.h"

#include <GL/glew.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "player/interposer/GLInterposer.h"
#include "player/session/GLContext.h"

namespace vadaz {

// ---------------------------------------------------------------------------
// Raw calls
// ---------------------------------------------------------------------------

FFMixed PluginHost::Value(FFUInt32 value) {
    FFMixed mixed;
    // The order matters: the members share storage, so clearing the pointer after setting the
    // integer would wipe the value.
    mixed.PointerValue = nullptr;  // zero the upper half
    mixed.UIntValue = value;
    return mixed;
}

FFMixed PluginHost::Pointer(const void* pointer) {
    FFMixed mixed;
    // The record has no const pointer member, so the cast is needed even for data the plugin is
    // meant to read. Nothing is copied; the target must outlive the call.
    mixed.PointerValue = const_cast<void*>(pointer);
    return mixed;
}

std::uint64_t PluginHost::Bits(FFMixed result) {
    std::uint64_t bits = 0;
    // Copies the raw bytes, so an answer can be tested before it is known which member the plugin
    // filled.
    std::memcpy(&bits, &result, sizeof(bits));
    return bits;
}

float PluginHost::AsFloat(FFMixed result) {
    // The float travels as a bit pattern in the low 32 bits, not as a converted integer:
    // 0x3F800000 reads as 1.0, where a cast would give 1065353216.
    const FFUInt32 low = Low(result);
    float value = 0.0f;
    std::memcpy(&value, &low, sizeof(value));
    return value;
}

const char* PluginHost::AsString(FFMixed result) {
    const std::uint64_t bits = Bits(result);
    // The whole 64 bits are compared, so an address whose low half happens to equal FF_FAIL still
    // counts as a pointer. Info and CreateInstance use this test too, for answers that are not
    // text.
    if (bits == 0 || bits == FF_FAIL) return nullptr;
    return static_cast<const char*>(result.PointerValue);
}

FFMixed PluginHost::Call(FFUInt32 code, FFMixed input, FFInstanceID instance) const {
    // Answered as a failure, so the wrappers need no check of their own for a missing library.
    if (library.PlugMain() == nullptr) return Value(FF_FAIL);
    // What the plugin does with GL from here is the plugin's, not the host's.
    FFMixed answer;
    {
        // The inner braces end this object's life as soon as the plugin returns, so the poll below
        // runs outside it.
        const interposer::PluginCall inPlugin;
        answer = library.PlugMain()(code, input, instance);
    }
    // Where the driver gives no debug output, an error the plugin raised is
    // found here, next to the call that raised it.
    GLContext::PollAfterPluginCall(code);
    return answer;
}

FFMixed PluginHost::CallValue(FFUInt32 code, FFUInt32 value, FFInstanceID instance) const {
    return Call(code, Value(value), instance);
}

FFMixed PluginHost::CallPointer(FFUInt32 code, const void* pointer, FFInstanceID instance) const {
    return Call(code, Pointer(pointer), instance);
}

void PluginHost::SetLogCallback(FFLogCallback callback) const {
    // This entry point is optional: a library without it is left alone.
    if (library.SetLogCallback() != nullptr) library.SetLogCallback()(callback);
}

namespace {

FFUInt32 BitsFromFloat(float value) {
    FFUInt32 bits = 0;
    // The reverse of AsFloat: the bits are kept, the value is not converted.
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

std::string FixedField(const char* field, std::size_t size) {
    // A field filled to its last byte has no terminator, so the size bounds the search. Four bytes
    // "ABCD" give a length of 4 without reading a fifth; "AB" followed by zeros gives 2.
    std::size_t length = 0;
    while (length < size && field[length] != '\0') ++length;
    return std::string(field, length);
}

}  // namespace

// ---------------------------------------------------------------------------
// Identity and capabilities
// ---------------------------------------------------------------------------

std::optional<PluginInfoStruct> PluginHost::Info() const {
    const FFMixed result = CallValue(FF_GET_INFO, 0);
    if (AsString(result) == nullptr) return std::nullopt;
    PluginInfoStruct info;
    // The record is copied out, so the caller does not hold a pointer into the plugin's memory.
    std::memcpy(&info, result.PointerValue, sizeof(info));
    return info;
}

std::optional<PluginExtendedInfoStruct> PluginHost::ExtendedInfo() const {
    const FFMixed result = CallValue(FF_GET_EXTENDED_INFO, 0);
    if (AsString(result) == nullptr) return std::nullopt;
    PluginExtendedInfoStruct info;
    // The copy is shallow: text pointers inside the record still lead into the plugin and are good
    // only while the library stays loaded.
    std::memcpy(&info, result.PointerValue, sizeof(info));
    return info;
}

std::string PluginHost::PluginId() const {
    const auto info = Info();
    // An empty string stands both for a plugin that gave no information and for an empty field;
    // Info tells the two apart.
    return info ? FixedField(info->PluginUniqueID, sizeof(info->PluginUniqueID)) : std::string();
}

std::string PluginHost::PluginName() const {
    const auto info = Info();
    return info ? FixedField(info->PluginName, sizeof(info->PluginName)) : std::string();
}

// The raw number is returned, so a failed query shows up as FF_FAIL and not as a separate state.
FFUInt32 PluginHost::Capability(FFUInt32 capability) const { return Low(CallValue(FF_GET_PLUGIN_CAPS, capability)); }

bool PluginHost::EnableCapability(FFUInt32 capability) const {
    return IsSuccess(CallValue(FF_ENABLE_PLUGIN_CAP, capability));
}

bool PluginHost::Initialise() const { return IsSuccess(CallValue(FF_INITIALISE_V2, 0)); }

bool PluginHost::Deinitialise() const { return IsSuccess(CallValue(FF_DEINITIALISE, 0)); }

std::optional<std::string> PluginHost::ShortName() const {
    const char* text = AsString(CallValue(FF_GET_PLUGIN_SHORT_NAME, 0));
    if (text == nullptr) return std::nullopt;
    // Copied at once, since the text belongs to the plugin and a later call may change it.
    return std::string(text);
}

// ---------------------------------------------------------------------------
// Parameter information
// ---------------------------------------------------------------------------

int PluginHost::NumParameters() const {
    const FFMixed result = CallValue(FF_GET_NUM_PARAMETERS, 0);
    // -1 keeps a failed query apart from a plugin with no parameters. DescribeParameters turns
    // either into an empty list, as its loop does not run.
    if (IsFail(result)) return -1;
    return static_cast<int>(Low(result));
}

std::optional<std::string> PluginHost::ParameterName(FFUInt32 index) const {
    const char* text = AsString(CallValue(FF_GET_PARAMETER_NAME, index));
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

FFUInt32 PluginHost::ParameterType(FFUInt32 index) const { return Low(CallValue(FF_GET_PARAMETER_TYPE, index)); }

std::optional<float> PluginHost::ParameterDefault(FFUInt32 index) const {
    // The same code answers a float for numeric parameters and a text pointer for text ones. Ask
    // for the type first and use ParameterDefaultText for text, or the low half of an address
    // would be read as a float.
    const FFMixed result = CallValue(FF_GET_PARAMETER_DEFAULT, index);
    if (IsFail(result)) return std::nullopt;
    return AsFloat(result);
}

std::optional<std::string> PluginHost::ParameterDefaultText(FFUInt32 index) const {
    const char* text = AsString(CallValue(FF_GET_PARAMETER_DEFAULT, index));
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

RangeStruct PluginHost::ParameterRange(FFUInt32 index) const {
    GetRangeStruct query = {};
    query.parameterNumber = index;
    // Set before the call, whose result is not looked at: a plugin that does not write the range
    // leaves the caller with 0 to 1.
    query.range = {0.0f, 1.0f};
    CallPointer(FF_GET_RANGE, &query);
    return query.range;
}

FFUInt32 PluginHost::ParameterUsage(FFUInt32 index) const { return Low(CallValue(FF_GET_PARAMETER_USAGE, index)); }

FFUInt32 PluginHost::ParameterVisibility(FFUInt32 index, FFInstanceID instance) const {
    return Low(CallValue(FF_GET_PARAMETER_VISIBILITY, index, instance));
}

FFUInt32 PluginHost::NumParameterElements(FFUInt32 index, FFInstanceID instance) const {
    // A plugin that fails the query yields FF_FAIL as the count, so compare with that before
    // looping.
    return Low(CallValue(FF_GET_NUM_PARAMETER_ELEMENTS, index, instance));
}

std::optional<std::string> PluginHost::ParameterElementName(FFUInt32 index, FFUInt32 element,
                                                            FFInstanceID instance) const {
    GetParameterElementNameStruct query = {index, element};
    const char* text = AsString(CallPointer(FF_GET_PARAMETER_ELEMENT_NAME, &query, instance));
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

std::optional<float> PluginHost::ParameterElementValue(FFUInt32 index, FFUInt32 element, FFInstanceID instance) const {
    GetParameterElementValueStruct query = {index, element};
    const FFMixed result = CallPointer(FF_GET_PARAMETER_ELEMENT_VALUE, &query, instance);
    // A failure must be caught before the conversion, because AsFloat would turn the failure code
    // into a float like any other.
    if (IsFail(result)) return std::nullopt;
    return AsFloat(result);
}

bool PluginHost::SetParameterElementValue(FFInstanceID instance, FFUInt32 index, FFUInt32 element, float value) const {
    SetParameterElementValueStruct request = {index, element, value};
    return IsSuccess(CallPointer(FF_SET_PARAMETER_ELEMENT_VALUE, &request, instance));
}

namespace {

std::optional<std::string> CopyStringQuery(const PluginHost& host, FFUInt32 code, FFInstanceID instance, FFUInt32 index,
                                           FFUInt32 bufferSize) {
    // The plugin writes no terminator, so the buffer starts zeroed.
    std::vector<char> buffer(bufferSize + 1u, '\0');
    GetParameterGroupStruct query = {};
    query.parameterNumber = index;
    query.stringBuffer = buffer.data();
    // The plugin is told the size without the spare byte, so the last zero in the buffer remains.
    query.stringBufferSize = bufferSize;
    if (!PluginHost::IsSuccess(host.CallPointer(code, &query, instance))) return std::nullopt;
    // With a size of 16 the buffer has 17 bytes. Five characters written end at the first zero and
    // give a length of 5; a full 16 are all kept.
    return std::string(buffer.data(), strnlen(buffer.data(), bufferSize));
}

}  // namespace

std::optional<std::string> PluginHost::ParameterGroup(FFUInt32 index, FFUInt32 bufferSize) const {
    // Groups are asked for without an instance, while display names are asked of one.
    return CopyStringQuery(*this, FF_GET_PARAMETER_GROUP, nullptr, index, bufferSize);
}

std::optional<std::string> PluginHost::ParameterDisplayName(FFInstanceID instance, FFUInt32 index,
                                                            FFUInt32 bufferSize) const {
    return CopyStringQuery(*this, FF_GET_PARAMETER_DISPLAY_NAME, instance, index, bufferSize);
}

std::optional<std::string> PluginHost::ParameterDisplay(FFInstanceID instance, FFUInt32 index) const {
    const char* text = AsString(CallValue(FF_GET_PARAMETER_DISPLAY, index, instance));
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

std::optional<std::vector<ParamEventStruct>> PluginHost::ParameterEvents(FFInstanceID instance,
                                                                         FFUInt32 capacity) const {
    std::vector<ParamEventStruct> events(capacity);
    GetParameterEventStruct query = {};
    // The field works both ways: it goes in as the room available and comes back as the number of
    // events.
    query.numEvents = capacity;
    query.events = events.data();
    if (capacity == 0) {
        // A non-null pointer even for no capacity: a host asking for nothing.
        static ParamEventStruct unused;
        query.events = &unused;
    }
    if (!IsSuccess(CallPointer(FF_GET_PARAMETER_EVENTS, &query, instance))) return std::nullopt;
    // The plugin's count is held to the room given. With a capacity of 8, an answer of 3 shrinks
    // the list to 3 and an answer of 20 leaves 8.
    events.resize(query.numEvents < capacity ? query.numEvents : capacity);
    return events;
}

std::optional<FFUInt32> PluginHost::PendingEventCount(FFInstanceID instance) const {
    GetParameterEventStruct query = {};
    query.numEvents = 0;
    // No room and no array: only the count is wanted, and it is returned as the plugin gives it.
    query.events = nullptr;
    if (!IsSuccess(CallPointer(FF_GET_PARAMETER_EVENTS, &query, instance))) return std::nullopt;
    return query.numEvents;
}

FFUInt32 PluginHost::NumElementSeparators(FFUInt32 index) const {
    return Low(CallValue(FF_GET_NUM_ELEMENT_SEPARATORS, index));
}

FFUInt32 PluginHost::NumFileExtensions(FFUInt32 index) const {
    return Low(CallValue(FF_GET_NUM_FILE_PARAMETER_EXTENSIONS, index));
}

ParameterDescription PluginHost::DescribeParameter(FFUInt32 index, FFInstanceID instance) const {
    ParameterDescription description;
    description.index = index;
    description.name = ParameterName(index).value_or("");
    // Without an instance the display name stays at its initial value and the plugin is not asked.
    if (instance != nullptr) description.displayName = ParameterDisplayName(instance, index).value_or("");
    description.type = ParameterType(index);
    // Settled before the default is fetched, because the type decides how that answer must be
    // read.
    description.isText = IsTextType(description.type);
    if (description.isText) {
        description.defaultText = ParameterDefaultText(index).value_or("");
    } else {
        description.defaultValue = ParameterDefault(index).value_or(0.0f);
    }
    description.range = ParameterRange(index);
    const FFUInt32 elements = NumParameterElements(index, instance);
    // Taken as a count, the failure code would send the loop below through billions of elements.
    if (elements != FF_FAIL) {
        // Only option parameters name their elements; others carry one unnamed.
        for (FFUInt32 e = 0; e < elements && description.type == FF_TYPE_OPTION; ++e) {
            // A missing name or value still adds an entry, empty or 0, so that position e in both
            // lists means the same element.
            description.elementNames.push_back(ParameterElementName(index, e, instance).value_or(""));
            description.elementValues.push_back(ParameterElementValue(index, e, instance).value_or(0.0f));
        }
    }
    description.visibility = ParameterVisibility(index, instance);
    description.usage = ParameterUsage(index);
    description.group = ParameterGroup(index).value_or("");
    return description;
}

std::vector<ParameterDescription> PluginHost::DescribeParameters(FFInstanceID instance) const {
    std::vector<ParameterDescription> parameters;
    const int count = NumParameters();
    for (int i = 0; i < count; ++i) parameters.push_back(DescribeParameter(static_cast<FFUInt32>(i), instance));
    return parameters;
}

// ---------------------------------------------------------------------------
// Instances
// ---------------------------------------------------------------------------

FFInstanceID PluginHost::CreateInstance(const FFGLViewportStruct& viewport) const {
    const FFMixed result = CallPointer(FF_INSTANTIATE_GL, &viewport);
    // A null answer and FF_FAIL both become a null instance, so callers have one case to test.
    if (AsString(result) == nullptr) return nullptr;
    return result.PointerValue;
}

FFInstanceID PluginHost::CreateInstance(int width, int height) const {
    // The viewport starts at the origin and covers the full size; use the other overload for an
    // offset one.
    FFGLViewportStruct viewport = {0, 0, static_cast<FFUInt32>(width), static_cast<FFUInt32>(height)};
    return CreateInstance(viewport);
}

bool PluginHost::DestroyInstance(FFInstanceID instance) const {
    // The instance goes in the call's third argument; the zero is just a filler for the unused
    // input.
    return IsSuccess(CallValue(FF_DEINSTANTIATE_GL, 0, instance));
}

bool PluginHost::SetTime(FFInstanceID instance, double seconds) const {
    // The time is passed by address as a double, so the plugin reads it during the call and gets
    // full precision.
    return IsSuccess(CallPointer(FF_SET_TIME, &seconds, instance));
}

bool PluginHost::SetBeat(FFInstanceID instance, float bpm, float barPhase) const {
    SetBeatinfoStruct beat = {bpm, barPhase};
    return IsSuccess(CallPointer(FF_SET_BEATINFO, &beat, instance));
}

bool PluginHost::SetHostInfo(FFInstanceID instance, const char* name, const char* version) const {
    SetHostinfoStruct info = {name, version};
    return IsSuccess(CallPointer(FF_SET_HOSTINFO, &info, instance));
}

bool PluginHost::SetSampleRate(FFInstanceID instance, FFUInt32 rate) const {
    return IsSuccess(CallValue(FF_SET_SAMPLERATE, rate, instance));
}

bool PluginHost::Resize(FFInstanceID instance, const FFGLViewportStruct& viewport) const {
    return IsSuccess(CallPointer(FF_RESIZE, &viewport, instance));
}

bool PluginHost::Connect(FFInstanceID instance) const { return IsSuccess(CallValue(FF_CONNECT, 0, instance)); }

bool PluginHost::Disconnect(FFInstanceID instance) const { return IsSuccess(CallValue(FF_DISCONNECT, 0, instance)); }

FFUInt32 PluginHost::InputStatus(FFInstanceID instance, FFUInt32 input) const {
    return Low(CallValue(FF_GET_INPUT_STATUS, input, instance));
}

// ---------------------------------------------------------------------------
// Parameter values
// ---------------------------------------------------------------------------

bool PluginHost::SetParameter(FFInstanceID instance, FFUInt32 index, float value) const {
    SetParameterStruct request = {};
    request.ParameterNumber = index;
    // The field holds an integer, so the float's bits are stored in it: 0.5 goes over as
    // 0x3F000000. Assigning the float itself would convert it to 0.
    request.NewParameterValue = Value(BitsFromFloat(value));
    return IsSuccess(CallPointer(FF_SET_PARAMETER, &request, instance));
}

bool PluginHost::SetParameterText(FFInstanceID instance, FFUInt32 index, const char* text) const {
    SetParameterStruct request = {};
    request.ParameterNumber = index;
    // Numbers and texts share one code and one field, and nothing in the request says which it is.
    // The caller must match the parameter's type, as SetParameterValue does from the description.
    request.NewParameterValue = Pointer(text);
    return IsSuccess(CallPointer(FF_SET_PARAMETER, &request, instance));
}

std::optional<float> PluginHost::GetParameter(FFInstanceID instance, FFUInt32 index) const {
    const FFMixed result = CallValue(FF_GET_PARAMETER, index, instance);
    // The plugin has been called by now even for a null instance; in that case its answer is
    // dropped.
    if (instance == nullptr || IsFail(result)) return std::nullopt;
    return AsFloat(result);
}

std::optional<std::string> PluginHost::GetParameterText(FFInstanceID instance, FFUInt32 index) const {
    // For text parameters only: the answer is followed as an address, which the bits of a numeric
    // value are not.
    const char* text = AsString(CallValue(FF_GET_PARAMETER, index, instance));
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

bool PluginHost::SetParameterValue(FFInstanceID instance, const ParameterDescription& parameter,
                                   const ParameterValue& value) const {
    // The description's isText picks the member of value that is sent; the other one is ignored.
    return parameter.isText ? SetParameterText(instance, parameter.index, value.text.c_str())
                            : SetParameter(instance, parameter.index, value.number);
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

void PluginHost::BindOutput(const HostFramebuffer& output, const FFGLViewportStruct* viewport) const {
    // Binds for drawing and reading alike. Neither this binding nor the viewport is put back, so a
    // caller that needs its own must restore them.
    glBindFramebuffer(GL_FRAMEBUFFER, output.Framebuffer());
    if (viewport != nullptr) {
        glViewport(static_cast<GLint>(viewport->x), static_cast<GLint>(viewport->y),
                   static_cast<GLsizei>(viewport->width), static_cast<GLsizei>(viewport->height));
    } else {
        glViewport(0, 0, output.Width(), output.Height());
    }
}

FFUInt32 PluginHost::ProcessBound(FFInstanceID instance, const InputTexture* input,
                                  unsigned int hostFramebuffer) const {
    FFGLTextureStruct texture = {};
    // The plugin expects an array of pointers to texture records, here with a single entry. The
    // records live in this frame, so they are good until the call returns.
    FFGLTextureStruct* textures[1] = {&texture};
    ProcessOpenGLStruct frame = {};
    frame.HostFBO = hostFramebuffer;
    // Without an input the count stays 0 and the array pointer null, which is how a source plugin
    // is run.
    if (input != nullptr) {
        texture = input->Description();
        frame.numInputTextures = 1;
        frame.inputTextures = textures;
    }
    // The plugin's own code is returned, so callers compare it with FF_SUCCESS.
    return Low(CallPointer(FF_PROCESS_OPENGL, &frame, instance));
}

FFUInt32 PluginHost::ProcessFrame(FFInstanceID instance, const InputTexture* input, const HostFramebuffer& output,
                                  const FFGLViewportStruct* viewport) const {
    // The framebuffer has to be bound before the call, and its name is passed as well, so that a
    // plugin that draws to its own framebuffers can return to this one. ProcessBound alone leaves
    // the binding to its caller.
    BindOutput(output, viewport);
    return ProcessBound(instance, input, output.Framebuffer());
}

}  // namespace vadaz
