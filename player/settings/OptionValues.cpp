/*
 * Turns option text into checked values, and parameter settings into the number sent for a given
 * frame. The parsers answer false on bad text and write their result only once all of it has
 * passed. A setting travels from NAME=VALUE text through ResolveSettings, which ties it to a
 * parameter index, to SettingValueAt, which evaluates ramps. PresetValuesOf and SettingsOf carry
 * settings to preset entries and back to raw text, so a preset goes through the same resolving as
 * typed settings. Resolved settings hold indices and must be used with the parameter list they
 * were resolved against.
 */
#include "player/settings/OptionValues.h"
#include "player/settings/SizeLimits.h"
#include "player/settings/ParameterText.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vadaz {

// The limit of nine digits, leading zeros included, keeps the largest input at 999999999, which
// fits a 32-bit long and int, so neither strtol nor the cast can overflow. Both bounds are
// inclusive.
bool ParseCount(const std::string& text, int low, int high, int& value) {
    // Decimal digits only: no sign, no "0x", no trailing text.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const long parsed = std::strtol(text.c_str(), nullptr, 10);
    if (parsed < low || parsed > high) return false;
    value = static_cast<int>(parsed);
    return true;
}

bool ParseReal(const std::string& text, double low, double high, double& value) {
    // Plain decimals only: strtod would also take hexadecimal, "inf" and "nan".
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
    // strtod sets errno on a range error but never resets it, so an old value would reject good
    // input. The character filter still lets through text such as "1-2" or "-"; those fail because
    // end does not reach the terminator.
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (end == nullptr || *end != '\0' || errno != 0 || !std::isfinite(parsed) || parsed < low || parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

// Splits at the first lower-case x, so "640x360" gives 640 and 360, while "640x360x2" fails
// because "360x2" is not a plain count.
bool ParseSize(const std::string& text, int& width, int& height) {
    const std::size_t x = text.find('x');
    int w = 0;
    int h = 0;
    if (x == std::string::npos || !ParseCount(text.substr(0, x), kMinSize, kMaxSize, w) ||
        !ParseCount(text.substr(x + 1), kMinSize, kMaxSize, h)) {
        return false;
    }
    width = w;
    height = h;
    return true;
}

bool ParseSizeList(const std::string& text, std::vector<PictureSize>& sizes, std::string& bad) {
    std::vector<PictureSize> parsed;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // Empty items are not skipped: an empty text or a trailing comma, as in "640x360,", fails
        // with an empty string in bad.
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        PictureSize size;
        if (!ParseSize(item, size.width, size.height)) {
            bad = item;
            return false;
        }
        parsed.push_back(size);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    sizes = parsed;
    return true;
}

// Only the first equals sign splits, so "a=b=c" is the name "a" with the value "b=c". An empty
// value is accepted, an empty name is not.
bool ParseSetting(const std::string& text, RawSetting& setting) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    setting = {text.substr(0, equals), text.substr(equals + 1)};
    return true;
}

// Takes exactly six hex digits with an optional leading #, so "#ff8000" becomes 0xff8000; the
// three-digit short form is refused.
bool ParseColour(const std::string& text, std::uint32_t& colour) {
    const std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (digits.size() != 6 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    colour = static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    return true;
}

bool CheckRenderOptions(const RenderOptions& options, std::string& error) {
    if (options.outputPath.empty()) {
        error = "render needs an output: -o OUT.mp4 | OUT.mov | OUT.webm | OUT_%04d.png | FOLDER/";
        return false;
    }
    if (options.frames > 0 && options.duration > 0.0) {
        error = "give --frames or --duration, not both";
        return false;
    }
    return true;
}

// Accepts a fraction or a decimal between 1 and 240 frames per second. A fraction is kept as
// typed, without reducing it: "50/2" stays 50/2.
bool ParseFrameRate(const std::string& text, FrameRate& rate) {
    const std::size_t slash = text.find('/');
    if (slash != std::string::npos) {
        int num = 0;
        int den = 0;
        if (!ParseCount(text.substr(0, slash), 1, 1000000, num) ||
            !ParseCount(text.substr(slash + 1), 1, 1000000, den)) {
            return false;
        }
        const double value = static_cast<double>(num) / den;
        if (value < 1.0 || value > 240.0) return false;
        rate = {num, den};
        return true;
    }
    double value = 0.0;
    if (!ParseReal(text, 1.0, 240.0, value)) return false;
    // 23.976, 29.97, 59.94, 119.88 ... are how people write N*1000/1001.
    const double nominal = std::round(value * 1.001);
    // Whole numbers are left out, so 24 stays 24/1. For 23.976 the nominal rate is 24, and
    // 24000/1001 is about 23.97602, well within the tolerance; the shorter 23.98 is still only
    // 0.004 away and gives the same rate.
    if (value != std::floor(value) && std::fabs(value - nominal * 1000.0 / 1001.0) < 0.006) {
        rate = {static_cast<int>(nominal) * 1000, 1001};
        return true;
    }
    // Otherwise the decimal as written, as an exact fraction (12.5 is 25/2).
    int den = 1;
    while (den < 1000 && std::fabs(value * den - std::round(value * den)) > 1e-9) den *= 10;
    // 12.5 leaves the loop above with a denominator of 10, giving 125/10; Euclid's algorithm then
    // finds the common divisor 5.
    int num = static_cast<int>(std::lround(value * den));
    int a = num;
    int b = den;
    while (b != 0) {
        const int t = a % b;
        a = b;
        b = t;
    }
    rate = {num / a, den / a};
    return true;
}

// Tests whether a background was given, not its colour, because the default black is also a colour
// a user may ask for.
bool CheckOptionsForOutput(const RenderOptions& options, const OutputTarget& target, std::string& error) {
    if (options.backgroundGiven && target.kind != OutputKind::Mp4) {
        error = "--background only applies to .mp4 output; " + options.outputPath +
                " keeps alpha (drop --background, or write .mp4)";
        return false;
    }
    return true;
}

bool LengthGiven(const RenderOptions& options) { return options.frames > 0 || options.duration > 0.0; }

// An explicit frame count wins, then the duration, then the source's length; 0 means the source
// length is unknown too. Computed counts are rounded to the nearest frame and kept between 1 and
// 1000000: 2.5 seconds at 30 fps is 75 frames.
int FrameCount(const RenderOptions& options, FrameRate fps, const SourceLength& source) {
    if (options.frames > 0) return options.frames;
    if (options.duration > 0.0) {
        const double count = std::floor(options.duration * fps.Value() + 0.5);
        return count < 1.0 ? 1 : static_cast<int>(std::fmin(count, 1e6));
    }
    if (source.frames <= 0) return 0;
    // With no differing valid rate to convert between, the source's own count is exact. Otherwise
    // its playing time is kept: 300 frames at 30 fps become 600 at 60.
    if (!fps.Valid() || !source.rate.Valid() || fps == source.rate) return source.frames;
    const double seconds = source.seconds > 0.0 ? source.seconds : source.rate.TimeOf(source.frames);
    const double count = std::floor(seconds * fps.Value() + 0.5);
    return count < 1.0 ? 1 : static_cast<int>(std::fmin(count, 1e6));
}

// Both ends must be non-empty and there may be only one separator. The first pair of dots splits,
// so "1...2" runs from "1" to ".2".
bool SplitRamp(const std::string& text, std::string& first, std::string& last) {
    const std::size_t dots = text.find("..");
    if (dots == std::string::npos || dots == 0 || dots + 2 >= text.size()) return false;
    if (text.find("..", dots + 2) != std::string::npos) return false;
    first = text.substr(0, dots);
    last = text.substr(dots + 2);
    return true;
}

// Stops at the first bad setting with the reason in error; resolved may then already hold the
// earlier ones, so use it only after true.
bool ResolveSettings(const std::vector<ParameterDescription>& parameters, const std::vector<RawSetting>& settings,
                     std::vector<ResolvedSetting>& resolved, std::string& error) {
    resolved.clear();
    for (const RawSetting& raw : settings) {
        const auto index = ResolveParameterName(parameters, raw.name);
        if (!index) {
            error = "no parameter named \"" + raw.name + "\" (vadaz info lists them)";
            return false;
        }
        const ParameterDescription& parameter = parameters[*index];
        ResolvedSetting setting;
        setting.parameter = *index;
        std::string first;
        std::string last;
        // Text parameters skip the ramp test, so a file path or message containing ".." stays
        // whole.
        if (!parameter.isText && SplitRamp(raw.value, first, last)) {
            setting.isRamp = true;
            if (!ParseParameterValue(parameter, first, setting.first, &error) ||
                !ParseParameterValue(parameter, last, setting.last, &error)) {
                return false;
            }
        } else if (!ParseParameterValue(parameter, raw.value, setting.first, &error)) {
            return false;
        } else {
            setting.last = setting.first;
        }
        // A later --set of the same parameter replaces the earlier one.
        bool replaced = false;
        for (ResolvedSetting& earlier : resolved) {
            if (earlier.parameter == setting.parameter) {
                // The replacement takes the earlier entry's place, so each parameter appears once,
                // in the order of first mention.
                earlier = setting;
                replaced = true;
            }
        }
        if (!replaced) resolved.push_back(setting);
    }
    return true;
}

namespace {

// Option labels by name; numbers in the fewest digits (six at least) that
// read back as the same float: a value typed by hand stays "0.35", not
// "0.349999994", and one dragged on a slider (0.42718393) keeps every bit.
std::string PresetLabel(const ParameterDescription& parameter, float number) {
    if (parameter.type == FF_TYPE_OPTION) return ParameterValueLabel(parameter, number);
    char text[32];
    // Nine significant digits are enough to bring back any finite float, so the last pass needs no
    // fallback.
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(text, sizeof(text), "%.*g", digits, static_cast<double>(number));
        if (std::strtof(text, nullptr) == number) break;
    }
    return text;
}

}  // namespace

// Writes ramps back in the FIRST..LAST form that SplitRamp reads. Only a single value of a
// parameter that is neither text nor an option is marked as a number.
std::vector<PresetValue> PresetValuesOf(const std::vector<ParameterDescription>& parameters,
                                        const std::vector<ResolvedSetting>& settings) {
    std::vector<PresetValue> values;
    for (const ResolvedSetting& setting : settings) {
        const ParameterDescription& parameter = parameters[setting.parameter];
        PresetValue entry;
        entry.name = parameter.name;
        if (parameter.isText) {
            entry.value = setting.first.text;
        } else {
            entry.value = PresetLabel(parameter, setting.first.number);
            if (setting.isRamp) {
                entry.value += ".." + PresetLabel(parameter, setting.last.number);
            } else {
                entry.number = parameter.type != FF_TYPE_OPTION;
            }
        }
        values.push_back(entry);
    }
    return values;
}

std::vector<RawSetting> SettingsOf(const std::vector<PresetValue>& values) {
    std::vector<RawSetting> settings;
    for (const PresetValue& value : values) settings.push_back({value.name, value.value});
    return settings;
}

// The ramp reaches its last value on the final frame, hence the division by frames - 1: from 0 to
// 1 over 5 frames, frame 1 gives 0.25. A run of one frame gets the first value.
float SettingValueAt(const ParameterDescription& parameter, const ResolvedSetting& setting, int frame, int frames) {
    if (!setting.isRamp) return setting.first.number;
    const double t = frames > 1 ? static_cast<double>(frame) / static_cast<double>(frames - 1) : 0.0;
    const double value = setting.first.number + (setting.last.number - setting.first.number) * t;
    if (parameter.type != FF_TYPE_OPTION) return static_cast<float>(value);
    // Options only take their elements' values: step to the nearest one.
    float best = setting.first.number;
    double bestDistance = 1e30;
    for (std::size_t e = 0; e < parameter.elementNames.size(); ++e) {
        // An element without a listed value counts as its own index. The strict comparison below
        // gives a tie to the earlier element: 0.5 between 0 and 1 picks 0 when that is listed
        // first.
        const float elementValue =
            e < parameter.elementValues.size() ? parameter.elementValues[e] : static_cast<float>(e);
        const double distance = std::fabs(elementValue - value);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = elementValue;
        }
    }
    return best;
}

}  // namespace vadaz
