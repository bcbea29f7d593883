// Identity and parameter sanity: what the plugin reports about itself and its
// parameters, before anything is rendered.
#include "player/validator/Checks.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace vadaz::validate {

namespace {

// Rejects control bytes and DEL, and lets bytes from 0x80 up through, so UTF-8 names pass. The
// loop variable has to be unsigned: with a signed char those bytes would be negative and fall
// under the 0x20 test. An empty string counts as printable, which is why callers test for empty
// separately.
bool Printable(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Whitelist behind the type test in CheckParameters. A type code missing from this list makes the
// whole check fail, so support for a further type starts here.
bool KnownType(FFUInt32 type) {
    switch (type) {
        case FF_TYPE_BOOLEAN:
        case FF_TYPE_EVENT:
        case FF_TYPE_RED:
        case FF_TYPE_GREEN:
        case FF_TYPE_BLUE:
        case FF_TYPE_STANDARD:
        case FF_TYPE_OPTION:
        case FF_TYPE_BUFFER:
        case FF_TYPE_INTEGER:
        case FF_TYPE_FILE:
        case FF_TYPE_TEXT:
        case FF_TYPE_HUE:
        case FF_TYPE_SATURATION:
        case FF_TYPE_BRIGHTNESS:
        case FF_TYPE_ALPHA: return true;
        default: return false;
    }
}

bool SameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

// Returns at the first failed test, so later tests may rely on earlier ones. Initialise comes
// last, after the plugin has answered the static queries, and nothing here undoes it: a pass
// leaves the plugin initialised.
ValidatorCheck CheckIdentity(Run& run) {
    const std::string name = "identity";
    const PluginHost& host = run.host;
    const auto info = host.Info();
    if (!info) return Fail(name, "code 0 answers no PluginInfoStruct");
    if (info->APIMajorVersion != 2) {
        return Fail(name, "API version " + std::to_string(info->APIMajorVersion) + "." +
                              std::to_string(info->APIMinorVersion) + ", wanted 2.x");
    }
    if (info->PluginType != FF_EFFECT)
        return Fail(name, "plugin type " + std::to_string(info->PluginType) + " is not an effect (0)");
    const std::string id = host.PluginId();
    const std::string pluginName = host.PluginName();
    if (id.empty() || !Printable(id)) return Fail(name, "plugin id \"" + id + "\" is empty or not printable");
    if (pluginName.empty() || !Printable(pluginName)) return Fail(name, "plugin name is empty or not printable");
    const auto extended = host.ExtendedInfo();
    if (!extended) return Fail(name, "code 13 answers no PluginExtendedInfoStruct");
    // A zero size is accepted with or without a block. Only a size that promises data behind a
    // null pointer fails.
    if (extended->FreeFrameExtendedDataSize != 0 && extended->FreeFrameExtendedDataBlock == nullptr) {
        return Fail(name,
                    "extended data size " + std::to_string(extended->FreeFrameExtendedDataSize) + " with a null block");
    }
    const FFUInt32 minInputs = host.Capability(FF_CAP_MINIMUM_INPUT_FRAMES);
    const FFUInt32 maxInputs = host.Capability(FF_CAP_MAXIMUM_INPUT_FRAMES);
    // FF_FAIL needs its own test because it is the largest unsigned value: as a maximum it would
    // satisfy both other conditions. As a minimum it is caught by the last comparison, since the
    // maximum is then known to be smaller. A pair such as 0..1 passes.
    if (maxInputs < 1 || maxInputs == FF_FAIL || minInputs > maxInputs) {
        return Fail(name, "input frames " + std::to_string(minInputs) + ".." + std::to_string(maxInputs) +
                              ": an effect takes at least one input");
    }
    // Both answers are acceptable; the test only catches a reply that is neither of the two
    // constants, such as FF_FAIL.
    const FFUInt32 setTime = host.Capability(FF_CAP_SETTIME);
    if (setTime != FF_SUPPORTED && setTime != FF_UNSUPPORTED) {
        return Fail(name, "capability settime answers " + std::to_string(setTime));
    }
    if (!host.Initialise()) return Fail(name, "code 34 (initialise) answered FF_FAIL");
    return Pass(name, "\"" + pluginName + "\" (" + id + "), API " + std::to_string(info->APIMajorVersion) + "." +
                          std::to_string(info->APIMinorVersion) + ", effect, inputs " + std::to_string(minInputs) +
                          ".." + std::to_string(maxInputs));
}

// Creates one small instance, walks the parameters until the first problem and compares what the
// instance holds with the declared defaults. After creation no path returns early: failures are
// collected in the problem string so that the instance is destroyed in one place.
ValidatorCheck CheckParameters(Run& run) {
    const std::string name = "parameter sanity";
    const PluginHost& host = run.host;
    const int count = host.NumParameters();
    if (count < 0) return Fail(name, "code 4 answered FF_FAIL");
    // Bounds the loop below before an instance exists. 4096 itself is still accepted.
    if (count > 4096) return Fail(name, std::to_string(count) + " parameters is not believable");
    FFInstanceID instance = host.CreateInstance(64, 64);
    if (instance == nullptr) return Fail(name, "the plugin created no instance (code 18, 64x64)");
    std::string problem;
    std::set<std::string> names;
    // A non-empty problem ends the loop, so the report names the first faulty parameter only.
    for (int i = 0; i < count && problem.empty(); ++i) {
        const FFUInt32 index = static_cast<FFUInt32>(i);
        const ParameterDescription p = host.DescribeParameter(index, instance);
        const std::string where = "parameter " + std::to_string(i) + " \"" + p.name + "\": ";
        const auto rawName = host.ParameterName(index);
        // This message is built without the usual prefix, because the prefix quotes the very name
        // that failed.
        if (!rawName || rawName->empty() || !Printable(*rawName)) {
            problem = "parameter " + std::to_string(i) + " has no printable name (code 5)";
        } else if (!names.insert(p.name).second) {
            problem = where + "name used twice";
        } else if (!KnownType(p.type)) {
            problem = where + "unknown type " + std::to_string(p.type);
        } else if (p.displayName.empty() || !Printable(p.displayName)) {
            problem = where + "no display name (code 51)";
        } else if (p.visibility != 0 && p.visibility != 1) {
            problem = where + "visibility answers " + std::to_string(p.visibility);
        } else if (p.usage != FF_USAGE_STANDARD && p.usage != FF_USAGE_FFT) {
            problem = where + "usage answers " + std::to_string(p.usage);
        } else if (IsTextType(p.type)) {
            if (!host.ParameterDefaultText(index)) problem = where + "text parameter without a default text (code 6)";
            const auto value = host.GetParameterText(instance, index);
            // The problem.empty() guard keeps the missing default from being overwritten by a
            // follow-up message about the instance's value.
            if (problem.empty() && (!value || *value != p.defaultText))
                problem = where + "a new instance does not hold the default text";
        } else {
            const auto def = host.ParameterDefault(index);
            const FFUInt32 elements = host.NumParameterElements(index, instance);
            // Finiteness has to be settled first: comparisons with NaN are false, so a NaN default
            // would slip through the range tests below.
            if (!def || !std::isfinite(*def)) {
                problem = where + "default is missing or not finite (code 6)";
            } else if (!std::isfinite(p.range.min) || !std::isfinite(p.range.max) || p.range.min > p.range.max) {
                problem =
                    where + "range {" + FormatFloat(p.range.min) + ", " + FormatFloat(p.range.max) + "} is not a range";
            } else if (p.type == FF_TYPE_OPTION) {
                if (elements == FF_FAIL || elements == 0) {
                    problem = where + "option parameter without elements (code 31)";
                } else if (*def < 0.0f || *def >= static_cast<float>(elements)) {
                    problem =
                        where + "default option " + FormatFloat(*def) + " outside 0.." + std::to_string(elements - 1);
                } else {
                    // Uniqueness is per parameter; two different options may share an element
                    // name.
                    std::set<std::string> elementNames;
                    for (FFUInt32 e = 0; e < elements && problem.empty(); ++e) {
                        const auto elementName = host.ParameterElementName(index, e, instance);
                        if (!elementName || elementName->empty() || !Printable(*elementName)) {
                            problem = where + "option " + std::to_string(e) + " has no name (code 35)";
                        } else if (!elementNames.insert(*elementName).second) {
                            problem = where + "option name \"" + *elementName + "\" used twice";
                        } else if (!host.ParameterElementValue(index, e, instance)) {
                            problem = where + "option " + std::to_string(e) + " has no value (code 36)";
                        }
                    }
                }
            } else if (*def < std::min(0.0f, p.range.min) - 1e-6f || *def > std::max(1.0f, p.range.max) + 1e-6f) {
                // Range parameters report their default in their own units;
                // others in 0..1.
                problem = where + "default " + FormatFloat(*def) + " outside range {" + FormatFloat(p.range.min) +
                          ", " + FormatFloat(p.range.max) + "}";
            } else if (p.type == FF_TYPE_BOOLEAN && *def != 0.0f && *def != 1.0f) {
                problem = where + "boolean default " + FormatFloat(*def);
            }
            // Also reached by options and booleans, but only once the default has passed its
            // tests, so dereferencing it is valid here.
            if (problem.empty()) {
                const auto value = host.GetParameter(instance, index);
                if (!value || !SameFloat(*value, *def)) {
                    problem = where + "a new instance holds " + (value ? FormatFloat(*value) : std::string("nothing")) +
                              ", not the default " + FormatFloat(*def);
                }
            }
        }
    }
    // Destroyed before the error count is read, so GL errors raised during destruction are
    // included.
    host.DestroyInstance(instance);
    // A parameter problem takes precedence over GL errors. The errors are cleared either way, so
    // they do not carry over into a later check.
    if (problem.empty() && run.context.ErrorCount() > 0) problem = "GL error: " + run.context.ErrorReport();
    run.context.ClearErrors();
    if (!problem.empty()) return Fail(name, problem);
    return Pass(name, std::to_string(count) + " parameters: names, types, ranges, defaults, options, display names");
}

}  // namespace vadaz::validate
