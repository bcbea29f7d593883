/*
 * Turns the arguments of the render command into checked options, and later into a frame count and
 * parameter values. ParseRenderOptions walks the arguments and hands each option with its value to
 * ApplyOption, which relies on strict number parsers. What depends on the output, the input or the
 * plugin is settled by separate calls once those are known: CheckOptionsForOutput, FrameCount and
 * ResolveSettings. SettingValueAt then gives the number a resolved setting has at one frame.
 * Parsers return false on bad input, and those with an `error` argument leave the message there
 * for the caller to print.
 */
#include "player/cli/RenderOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vadaz {

namespace {

// Digits only, so signs, spaces and fractions are refused. `value` may already be overwritten when
// the range check fails, so callers must not use it after false.
bool ParseInt(const std::string& text, int low, int high, int& value) {
    // Nine digits at most, up to 999999999, keeps atoi within a 32-bit int.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::atoi(text.c_str());
    return value >= low && value <= high;
}

bool ParseReal(const std::string& text, double low, double high, double& value) {
    // Plain decimals only: strtod would also take hexadecimal, "inf" and "nan".
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
    // strtod reports a number out of range through errno and never resets it, so an old error
    // would otherwise reject a good value.
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The end check refuses text that passes the character filter but is not one number, such as
    // "1.2.3" or "1-2".
    return end != nullptr && *end == '\0' && errno == 0 && std::isfinite(value) && value >= low && value <= high;
}

// ASCII letters only, independent of the locale; other bytes pass through unchanged.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Options that take a value, and the check of each.
bool ApplyOption(const std::string& option, const std::string& value, RenderOptions& options, std::string& error) {
    if (option == "-o" || option == "--output") {
        options.outputPath = value;
    } else if (option == "--plugin") {
        options.pluginPath = value;
    } else if (option == "--sheet") {
        if (!EndsWith(Lower(value), ".png")) {
            error = "--sheet wants a .png file name, got " + value;
            return false;
        }
        options.sheetPath = value;
    } else if (option == "--size") {
        const std::size_t x = value.find('x');
        // Splits at the first x: "1920x1080" gives 1920 and 1080. A second x lands in the height
        // and fails there as a non-digit.
        if (x == std::string::npos || !ParseInt(value.substr(0, x), 16, 8192, options.width) ||
            !ParseInt(value.substr(x + 1), 16, 8192, options.height)) {
            error = "--size wants WIDTHxHEIGHT between 16x16 and 8192x8192, got " + value;
            return false;
        }
    } else if (option == "--fps") {
        if (!ParseFrameRate(value, options.fps)) {
            error = "--fps wants a rate between 1 and 240 (25, 29.97 or 30000/1001), got " + value;
            return false;
        }
    } else if (option == "--frames") {
        if (!ParseInt(value, 1, 1000000, options.frames)) {
            error = "--frames wants a count between 1 and 1000000, got " + value;
            return false;
        }
    } else if (option == "--duration") {
        if (!ParseReal(value, 1e-3, 86400.0, options.duration)) {
            error = "--duration wants seconds above 0, got " + value;
            return false;
        }
    } else if (option == "--bpm") {
        // Parsed and range-checked as a double, then narrowed to the float the options hold.
        double bpm = 0.0;
        if (!ParseReal(value, 1.0, 999.0, bpm)) {
            error = "--bpm wants beats per minute between 1 and 999, got " + value;
            return false;
        }
        options.bpm = static_cast<float>(bpm);
    } else if (option == "--start") {
        if (!ParseReal(value, 0.0, 1e7, options.start)) {
            error = "--start wants a host time in seconds, 0 or more, got " + value;
            return false;
        }
    } else if (option == "--background") {
        if (!ParseColour(value, options.background)) {
            error = "--background wants a colour RRGGBB, got " + value;
            return false;
        }
        // Records that the option was used at all, so CheckOptionsForOutput can refuse it whatever
        // the colour is.
        options.backgroundGiven = true;
    } else {  // --set
        // Every name in kValued without a branch above ends up here, so a new option needs both an
        // entry there and its own branch. Splitting at the first equals sign lets the value
        // contain more of them; the name must not be empty, but the value may be.
        const std::size_t equals = value.find('=');
        if (equals == std::string::npos || equals == 0) {
            error = "--set wants NAME=VALUE, got " + value;
            return false;
        }
        options.settings.push_back({value.substr(0, equals), value.substr(equals + 1)});
    }
    return true;
}

}  // namespace

// Takes six hex digits in either case, with or without a leading #: "#FF8000" and "ff8000" both
// give 0xFF8000. `colour` is left alone on failure.
bool ParseColour(const std::string& text, std::uint32_t& colour) {
    const std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (digits.size() != 6 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    colour = static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    return true;
}

// Starts from default options, so nothing from an earlier parse survives. Repeating a
// single-valued option keeps the last value, while each --set is added to the list. On false,
// `options` may be partly filled.
bool ParseRenderOptions(const std::vector<std::string>& args, RenderOptions& options, std::string& error) {
    static const char* const kValued[] = {"-o",    "--output", "--plugin", "--sheet", "--size",       "--fps",
                                          "--frames", "--duration", "--bpm", "--start", "--background", "--set"};
    options = RenderOptions();
    bool haveInput = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool valued = false;
        for (const char* name : kValued) valued = valued || arg == name;
        if (valued) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            // The next argument is taken as the value even if it begins with a dash, so "--start
            // -5" fails on its range and not as an unknown option.
            if (!ApplyOption(arg, args[++i], options, error)) return false;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else if (!haveInput) {
            if (arg.empty()) {
                error = "the input file name is empty";
                return false;
            }
            options.inputPath = arg;
            haveInput = true;
        } else {
            error = "unexpected argument " + arg + " (one input at most; the output goes after -o)";
            return false;
        }
    }
    if (options.outputPath.empty()) {
        error = "render needs an output: -o OUT.mp4 | OUT.mov | OUT.webm | OUT_%04d.png | FOLDER/";
        return false;
    }
    // Checked after the loop so that the order of the two options does not matter. ParseInt and
    // ParseReal demand values above 0 for them, so 0 can stand for not given.
    if (options.frames > 0 && options.duration > 0.0) {
        error = "give --frames or --duration, not both";
        return false;
    }
    return true;
}

// Accepts a fraction or a decimal between 1 and 240. A fraction is kept as written, not reduced.
bool ParseFrameRate(const std::string& text, FrameRate& rate) {
    const std::size_t slash = text.find('/');
    if (slash != std::string::npos) {
        int num = 0;
        int den = 0;
        if (!ParseInt(text.substr(0, slash), 1, 1000000, num) || !ParseInt(text.substr(slash + 1), 1, 1000000, den)) {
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
    // For 29.97, nominal is round(29.99997) = 30 and 30 * 1000 / 1001 is 29.97003, well within the
    // tolerance, so the rate becomes 30000/1001. Whole numbers are excluded and stay exact.
    if (value != std::floor(value) && std::fabs(value - nominal * 1000.0 / 1001.0) < 0.006) {
        rate = {static_cast<int>(nominal) * 1000, 1001};
        return true;
    }
    // Otherwise the decimal as written, as an exact fraction (12.5 is 25/2).
    int den = 1;
    while (den < 1000 && std::fabs(value * den - std::round(value * den)) > 1e-9) den *= 10;
    // The denominator stops at 1000, so further decimals are rounded: 12.3456 becomes 12346/1000.
    int num = static_cast<int>(std::lround(value * den));
    // Euclid's algorithm leaves the greatest common divisor in `a`. For 12.5 that is 5 from 125
    // and 10, giving 25/2. The rate is at least 1, so `num` and the divisor are never 0.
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

// Needs the resolved output kind, so it cannot be part of ParseRenderOptions.
bool CheckOptionsForOutput(const RenderOptions& options, const OutputTarget& target, std::string& error) {
    if (options.backgroundGiven && target.kind != OutputKind::Mp4) {
        error = "--background only applies to .mp4 output; " + options.outputPath +
                " keeps alpha (drop --background, or write .mp4)";
        return false;
    }
    return true;
}

bool LengthGiven(const RenderOptions& options) { return options.frames > 0 || options.duration > 0.0; }

// An explicit count wins, then a duration, then the source's own length. Returns 0 when none of
// them gives a length; the caller has to handle that.
int FrameCount(const RenderOptions& options, FrameRate fps, const SourceLength& source) {
    if (options.frames > 0) return options.frames;
    if (options.duration > 0.0) {
        // Rounds to the nearest frame: 2.5 s at 30000/1001 is 74.93 frames, so 75. The result is
        // kept between 1 and 1000000.
        const double count = std::floor(options.duration * fps.Value() + 0.5);
        return count < 1.0 ? 1 : static_cast<int>(std::fmin(count, 1e6));
    }
    if (source.frames <= 0) return 0;
    // With equal rates, or one that is unusable, the source's count is taken as it is, without a
    // rounding trip through seconds.
    if (!fps.Valid() || !source.rate.Valid() || fps == source.rate) return source.frames;
    // The measured duration is preferred, and the frame count over the rate is the fallback. A 4 s
    // source rendered at 30 fps gives 120 frames.
    const double seconds = source.seconds > 0.0 ? source.seconds : source.rate.TimeOf(source.frames);
    const double count = std::floor(seconds * fps.Value() + 0.5);
    return count < 1.0 ? 1 : static_cast<int>(std::fmin(count, 1e6));
}

// Both ends must be present and there may be one separator only: "0..1" splits, while "0..", "..1"
// and "0..1..2" do not. "0...5" splits into "0" and ".5".
bool SplitRamp(const std::string& text, std::string& first, std::string& last) {
    const std::size_t dots = text.find("..");
    if (dots == std::string::npos || dots == 0 || dots + 2 >= text.size()) return false;
    if (text.find("..", dots + 2) != std::string::npos) return false;
    first = text.substr(0, dots);
    last = text.substr(dots + 2);
    return true;
}

// Stops at the first bad setting, even one that a later setting would have replaced. `resolved`
// then holds only those before it and should not be used.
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
        // Text parameters are never split, so two dots in their value stay part of the text.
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
        // Replacing in place keeps at most one entry per parameter, at the position where it was
        // first set.
        for (ResolvedSetting& earlier : resolved) {
            if (earlier.parameter == setting.parameter) {
                earlier = setting;
                replaced = true;
            }
        }
        if (!replaced) resolved.push_back(setting);
    }
    return true;
}

// `frames` must be the planned length, the same for every frame of a render, or the slope of a
// ramp would change on the way.
float SettingValueAt(const ParameterDescription& parameter, const ResolvedSetting& setting, int frame, int frames) {
    if (!setting.isRamp) return setting.first.number;
    // Divides by frames - 1 so that the last frame lands exactly on the end value: 0..10 over 5
    // frames gives 0, 2.5, 5, 7.5, 10. A single frame gets the first value.
    const double t = frames > 1 ? static_cast<double>(frame) / static_cast<double>(frames - 1) : 0.0;
    const double value = setting.first.number + (setting.last.number - setting.first.number) * t;
    if (parameter.type != FF_TYPE_OPTION) return static_cast<float>(value);
    // Options only take their elements' values: step to the nearest one.
    float best = setting.first.number;
    double bestDistance = 1e30;
    for (std::size_t e = 0; e < parameter.elementNames.size(); ++e) {
        const float elementValue =
            e < parameter.elementValues.size() ? parameter.elementValues[e] : static_cast<float>(e);
        const double distance = std::fabs(elementValue - value);
        // The strict comparison gives a tie to the earlier element: with elements 0, 1, 2, a ramp
        // 0..2 over 5 frames passes 0, 0.5, 1, 1.5, 2 and yields 0, 0, 1, 1, 2. With no elements
        // the ramp's first value stays.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = elementValue;
        }
    }
    return best;
}

}  // namespace vadaz
