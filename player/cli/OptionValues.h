// The values of every vadaz command's options, one parser per kind of value
// (counts, numbers, sizes, rates, colours, NAME=VALUE settings and ramps), and
// what `vadaz render`'s options resolve to. Pure functions: no plugin, no GL,
// no files, so every rule here is testable on its own. The command line
// (CommandLine.h) puts them together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/session/SizeLimits.h"
#include "player/session/PluginHost.h"
#include "player/cli/Preset.h"
#include "player/media/FrameRate.h"
#include "player/media/OutputTarget.h"

namespace vadaz {

// One --set NAME=VALUE as typed; VALUE may be a ramp FIRST..LAST.
struct RawSetting {
    std::string name;
    std::string value;
};

struct RenderOptions {
    std::string inputPath;  // empty: the built-in demo clip
    std::string outputPath;
    std::string pluginPath;      // empty: the plugin next to the tool
    std::string sheetPath;       // empty: no contact sheet
    std::string presetPath;      // empty: no preset; its values come before the --set ones
    std::string savePresetPath;  // empty: none written; else the resolved settings go there
    int width = 0;               // 0: the input's size (the demo clip's 640x360)
    int height = 0;
    FrameRate fps;          // not valid: the input's rate (the demo clip's 30)
    int frames = 0;         // 0: from duration, else the whole input
    double duration = 0.0;  // seconds; 0: not given
    float bpm = 120.0f;
    double start = 0.0;                   // host time of the first frame, seconds
    std::uint32_t background = 0x000000;  // RRGGBB under MP4 output
    bool backgroundGiven = false;
    bool noAudio = false;  // leave the input's sound out
    std::vector<RawSetting> settings;
};

// What the options must say together, once each is valid: an output, and not
// both --frames and --duration.
bool CheckRenderOptions(const RenderOptions& options, std::string& error);

// ---- option values ----------------------------------------------------------
// One function per kind of value, shared by every command that takes it. Each
// answers false (and leaves the value alone) when the text is not one.

// A count in decimal digits only, low..high ("10abc", "0x10", "-3" are not).
bool ParseCount(const std::string& text, int low, int high, int& value);
// A plain decimal number in low..high with nothing after it (no "0x1p3", "inf").
bool ParseReal(const std::string& text, double low, double high, double& value);
// "WIDTHxHEIGHT", each side kMinSize..kMaxSize.
bool ParseSize(const std::string& text, int& width, int& height);
struct PictureSize {
    int width = 0;
    int height = 0;
};
// "WxH,WxH,...": one or more sizes split by commas, each as ParseSize takes
// it. On failure sizes is left alone and bad holds the first item that is not
// a size (empty for an empty item).
bool ParseSizeList(const std::string& text, std::vector<PictureSize>& sizes, std::string& bad);
// "NAME=VALUE" with a name.
bool ParseSetting(const std::string& text, RawSetting& setting);
// Options that only make sense for some outputs: false with one line in error
// when the output would silently ignore one (--background keeps no alpha
// format from keeping its alpha).
bool CheckOptionsForOutput(const RenderOptions& options, const OutputTarget& target, std::string& error);

// How long the input is: its frames at its own rate, and its duration.
struct SourceLength {
    int frames = 0;        // 0: unknown, or a still
    FrameRate rate;        // the input's own rate
    double seconds = 0.0;  // 0: unknown
};

// True when the user chose the length (--frames or --duration).
bool LengthGiven(const RenderOptions& options);

// The frame count a render makes: --frames, else --duration x fps (at least
// 1), else the input's own length: its frame count at its own rate, its
// duration x fps at any other (a 1 s clip stays 1 s long); 0 when unknown.
int FrameCount(const RenderOptions& options, FrameRate fps, const SourceLength& source);

// A frame rate: a whole or decimal number, or a fraction like 30000/1001;
// the customary decimals of the 1000/1001 rates (23.976, 29.97, 59.94, ...)
// mean those exact rates. Between 1 and 240.
bool ParseFrameRate(const std::string& text, FrameRate& rate);

// A --set resolved against the plugin's parameters: constant or a ramp from
// the first frame's value to the last frame's.
struct ResolvedSetting {
    std::size_t parameter = 0;  // index into the descriptions
    bool isRamp = false;
    ParameterValue first;
    ParameterValue last;
};

// Splits "1..6" into "1" and "6"; false (and nothing touched) when text is no ramp.
bool SplitRamp(const std::string& text, std::string& first, std::string& last);

// Resolves every setting by ResolveParameterName and ParseParameterValue.
// Text parameters cannot ramp (their value is taken whole).
bool ResolveSettings(const std::vector<ParameterDescription>& parameters, const std::vector<RawSetting>& settings,
                     std::vector<ResolvedSetting>& resolved, std::string& error);

// The number a setting gives at frame (0-based) of frames: linear from first to
// last; options step through the elements between the two, by nearest element.
float SettingValueAt(const ParameterDescription& parameter, const ResolvedSetting& setting, int frame, int frames);

// The preset entries the resolved settings make: parameter names, option
// labels, numbers as numbers, ramps as "FIRST..LAST".
std::vector<PresetValue> PresetValuesOf(const std::vector<ParameterDescription>& parameters,
                                        const std::vector<ResolvedSetting>& settings);
// A preset's entries as settings (the order kept).
std::vector<RawSetting> SettingsOf(const std::vector<PresetValue>& values);

// "RRGGBB" or "#RRGGBB".
bool ParseColour(const std::string& text, std::uint32_t& colour);

}  // namespace vadaz
