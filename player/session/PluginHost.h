// Plays the host's part of the FFGL boundary: typed wrappers for every
// function code, parameter lookup by name, and frame processing into a host
// framebuffer. Everything goes through the plugin's plugMain only.
//
// Result conventions: calls that answer FF_SUCCESS / FF_FAIL return bool;
// queries return std::optional, empty when the plugin answered FF_FAIL or null;
// raw answers stay reachable through Call().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/FFGL.h"
#include "player/session/HostFramebuffer.h"
#include "player/session/InputTexture.h"
#include "player/session/PluginLibrary.h"

namespace vadaz {

// Everything a host learns about one parameter.
struct ParameterDescription {
    FFUInt32 index = 0;
    std::string name;
    std::string displayName;  // empty when no instance was given
    FFUInt32 type = FF_FAIL;
    bool isText = false;        // text (100) or file (14)
    float defaultValue = 0.0f;  // float-valued types
    std::string defaultText;    // text-valued types
    RangeStruct range = {0.0f, 1.0f};
    std::vector<std::string> elementNames;
    std::vector<float> elementValues;
    FFUInt32 visibility = FF_FAIL;
    FFUInt32 usage = FF_FAIL;
    std::string group;
};

// A value ready for code 8: text for text-valued types, else the number.
struct ParameterValue {
    float number = 0.0f;
    std::string text;
};

class PluginHost {
public:
    PluginHost() = default;
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    bool Load(const std::string& path) { return library.Load(path); }
    void Unload() { library.Unload(); }
    bool IsLoaded() const { return library.IsLoaded(); }
    const std::string& LoadError() const { return library.Error(); }
    const PluginLibrary& Library() const { return library; }

    // ---- raw calls -------------------------------------------------------
    FFMixed Call(FFUInt32 code, FFMixed input, FFInstanceID instance = nullptr) const;
    FFMixed CallValue(FFUInt32 code, FFUInt32 value, FFInstanceID instance = nullptr) const;
    FFMixed CallPointer(FFUInt32 code, const void* pointer, FFInstanceID instance = nullptr) const;

    static FFMixed Value(FFUInt32 value);
    static FFMixed Pointer(const void* pointer);
    static std::uint64_t Bits(FFMixed result);
    static FFUInt32 Low(FFMixed result) { return static_cast<FFUInt32>(Bits(result)); }
    static float AsFloat(FFMixed result);
    static bool IsFail(FFMixed result) { return Low(result) == FF_FAIL; }
    static bool IsSuccess(FFMixed result) { return Bits(result) == FF_SUCCESS; }
    // Null when the answer is null or FF_FAIL in place of a pointer.
    static const char* AsString(FFMixed result);

    void SetLogCallback(FFLogCallback callback) const;

    // ---- identity and capabilities ----------------------------------------
    std::optional<PluginInfoStruct> Info() const;                  // code 0
    std::optional<PluginExtendedInfoStruct> ExtendedInfo() const;  // code 13
    // The fixed-size id and name fields as strings (they may hold no NUL).
    std::string PluginId() const;
    std::string PluginName() const;
    FFUInt32 Capability(FFUInt32 capability) const;    // code 10
    bool EnableCapability(FFUInt32 capability) const;  // code 49
    bool Initialise() const;                           // code 34
    bool Deinitialise() const;                         // code 2
    std::optional<std::string> ShortName() const;      // code 33

    // ---- parameter information --------------------------------------------
    int NumParameters() const;                                                            // code 4; -1 on failure
    std::optional<std::string> ParameterName(FFUInt32 index) const;                       // code 5
    FFUInt32 ParameterType(FFUInt32 index) const;                                         // code 15, raw
    std::optional<float> ParameterDefault(FFUInt32 index) const;                          // code 6, float-valued types
    std::optional<std::string> ParameterDefaultText(FFUInt32 index) const;                // code 6, text types
    RangeStruct ParameterRange(FFUInt32 index) const;                                     // code 41
    FFUInt32 ParameterUsage(FFUInt32 index) const;                                        // code 32, raw
    FFUInt32 ParameterVisibility(FFUInt32 index, FFInstanceID instance = nullptr) const;  // code 45, raw
    // Codes 31, 35, 36: from the instance's list when given, else the prototype's.
    FFUInt32 NumParameterElements(FFUInt32 index, FFInstanceID instance = nullptr) const;
    std::optional<std::string> ParameterElementName(FFUInt32 index, FFUInt32 element,
                                                    FFInstanceID instance = nullptr) const;
    std::optional<float> ParameterElementValue(FFUInt32 index, FFUInt32 element, FFInstanceID instance = nullptr) const;
    bool SetParameterElementValue(FFInstanceID instance, FFUInt32 index, FFUInt32 element, float value) const;  // 37
    // Codes 50 and 51 copy into a zeroed buffer of bufferSize bytes; the answer
    // is the text up to the first NUL or the end of the buffer.
    std::optional<std::string> ParameterGroup(FFUInt32 index, FFUInt32 bufferSize = 256) const;
    std::optional<std::string> ParameterDisplayName(FFInstanceID instance, FFUInt32 index,
                                                    FFUInt32 bufferSize = 256) const;
    // Code 7: the display text of the current value.
    std::optional<std::string> ParameterDisplay(FFInstanceID instance, FFUInt32 index) const;
    // Code 46: delivers (and so clears) up to capacity pending events.
    // PendingEventCount asks with a null events pointer, which clears nothing.
    std::optional<std::vector<ParamEventStruct>> ParameterEvents(FFInstanceID instance, FFUInt32 capacity = 64) const;
    std::optional<FFUInt32> PendingEventCount(FFInstanceID instance) const;
    FFUInt32 NumElementSeparators(FFUInt32 index) const;  // code 47
    FFUInt32 NumFileExtensions(FFUInt32 index) const;     // code 43
    // Everything above for one parameter (display name only with an instance).
    ParameterDescription DescribeParameter(FFUInt32 index, FFInstanceID instance = nullptr) const;
    // All parameters, in index order.
    std::vector<ParameterDescription> DescribeParameters(FFInstanceID instance = nullptr) const;

    // ---- instances ---------------------------------------------------------
    FFInstanceID CreateInstance(const FFGLViewportStruct& viewport) const;  // code 18; null on failure
    FFInstanceID CreateInstance(int width, int height) const;
    bool DestroyInstance(FFInstanceID instance) const;                                     // code 19
    bool SetTime(FFInstanceID instance, double seconds) const;                             // code 20
    bool SetBeat(FFInstanceID instance, float bpm, float barPhase) const;                  // code 38
    bool SetHostInfo(FFInstanceID instance, const char* name, const char* version) const;  // code 39
    bool SetSampleRate(FFInstanceID instance, FFUInt32 rate) const;                        // code 40
    bool Resize(FFInstanceID instance, const FFGLViewportStruct& viewport) const;          // code 23
    bool Connect(FFInstanceID instance) const;                                             // code 21
    bool Disconnect(FFInstanceID instance) const;                                          // code 22
    FFUInt32 InputStatus(FFInstanceID instance, FFUInt32 input) const;                     // code 16, raw

    // ---- parameter values --------------------------------------------------
    bool SetParameter(FFInstanceID instance, FFUInt32 index, float value) const;               // code 8
    bool SetParameterText(FFInstanceID instance, FFUInt32 index, const char* text) const;      // code 8
    std::optional<float> GetParameter(FFInstanceID instance, FFUInt32 index) const;            // code 9
    std::optional<std::string> GetParameterText(FFInstanceID instance, FFUInt32 index) const;  // code 9
    // Sends value as parameter's type takes it: a text type its text, every other its number.
    bool SetParameterValue(FFInstanceID instance, const ParameterDescription& parameter,
                           const ParameterValue& value) const;

    // ---- frames ------------------------------------------------------------
    // Binds the host framebuffer and viewport (the whole framebuffer unless
    // one is given) the way a host does, then calls code 17 with the input
    // (none when input is null). Answers the plugin's result (low 32 bits).
    // The framebuffer binding and viewport stay as the plugin left them.
    FFUInt32 ProcessFrame(FFInstanceID instance, const InputTexture* input, const HostFramebuffer& output,
                          const FFGLViewportStruct* viewport = nullptr) const;
    // The two halves of ProcessFrame, for callers that look at the GL state in between.
    void BindOutput(const HostFramebuffer& output, const FFGLViewportStruct* viewport = nullptr) const;
    FFUInt32 ProcessBound(FFInstanceID instance, const InputTexture* input, unsigned int hostFramebuffer) const;

private:
    PluginLibrary library;
};

}  // namespace vadaz
