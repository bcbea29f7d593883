/*
 * Turns parameter names and values typed by a user into settings on a plugin instance. A name is
 * resolved to an index against names gathered from the host, that one parameter is then described
 * in full, and the text is parsed by its type before the host is asked to set it. Exact matches
 * win over loose ones, for names and option labels alike. Resolving, parsing and labelling work on
 * descriptions alone and need no host. A name that is not found or a value that does not parse
 * ends the chain before the host is asked to set anything.
 */
#include "player/settings/ParameterText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#include "player/settings/OptionValues.h"

namespace vadaz {

namespace {

// Lower case with '_' read as ' ', so "render_scale" and "Render Scale" meet.
std::string LooseName(const std::string& text) {
    std::string loose = text;
    for (char& c : loose) {
        if (c == '_') c = ' ';
        // tolower is undefined for negative values, which a signed char gives for bytes above 127,
        // hence the cast to unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return loose;
}

// A plain decimal a float can hold, read by the tools' one number parser.
bool ParseNumber(const std::string& text, float& value) {
    double parsed = 0.0;
    // The bounds are the limits of float, so the narrowing below cannot go out of range.
    if (!ParseReal(text, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), parsed)) return false;
    value = static_cast<float>(parsed);
    return true;
}

}  // namespace

// Three passes of falling strictness, so an exact name late in the list beats a display name or
// loose match earlier on. With "Mix" and "mix" both present, "mix" finds the second, while "MIX"
// matches both loosely and finds nothing.
std::optional<std::size_t> ResolveParameterName(const std::vector<ParameterDescription>& parameters,
                                                const std::string& name) {
    // FindParameter stores an empty name for a parameter whose name the host does not give;
    // without this test an empty request would match it.
    if (name.empty()) return std::nullopt;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (parameters[i].name == name) return i;
    }
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (!parameters[i].displayName.empty() && parameters[i].displayName == name) return i;
    }
    const std::string loose = LooseName(name);
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        // Both tests count as one match, so a parameter whose name and display name both fit is
        // not ambiguous with itself.
        const bool matches = LooseName(parameters[i].name) == loose ||
                             (!parameters[i].displayName.empty() && LooseName(parameters[i].displayName) == loose);
        if (!matches) continue;
        if (found) return std::nullopt;  // two candidates: make the user say which
        found = i;
    }
    return found;
}

bool ParseParameterValue(const ParameterDescription& parameter, const std::string& valueText, ParameterValue& value,
                         std::string* error) {
    const std::string& name = parameter.name;
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        return false;
    };
    // Reset first, because the branches below fill either text or number, and a failure must not
    // leave the caller's old value in place.
    value = ParameterValue();
    if (parameter.isText || IsTextType(parameter.type)) {
        value.text = valueText;
        return true;
    }
    if (parameter.type == FF_TYPE_OPTION) {
        const std::size_t count = parameter.elementNames.size();
        std::optional<std::size_t> element;
        // The loop stops at the first match, so of two equal labels the lower index wins; unlike
        // names, a tie between labels is not refused.
        for (std::size_t e = 0; e < count && !element; ++e) {
            if (parameter.elementNames[e] == valueText) element = e;
        }
        for (std::size_t e = 0; e < count && !element; ++e) {
            if (LooseName(parameter.elementNames[e]) == LooseName(valueText)) element = e;
        }
        float number = 0.0f;
        // The index is tried last, so a label that looks like a number is found as a label. With
        // three options "2" gives element 2, while "3", "-1" and "1.5" are refused.
        if (!element && ParseNumber(valueText, number) && number >= 0.0f && number == std::floor(number) &&
            number < static_cast<float>(count)) {  // compared as a float: 1e30 has no size_t
            element = static_cast<std::size_t>(number);
        }
        if (!element) {
            std::string labels;
            for (std::size_t e = 0; e < count; ++e) labels += (e == 0 ? "" : ", ") + parameter.elementNames[e];
            return fail("\"" + valueText + "\" is not an option of " + name + " (options: " + labels + ")");
        }
        // The plugin gets the element's value, not its index: with values 0 and 10, element 1
        // sends 10. An element without a listed value sends its index.
        value.number = *element < parameter.elementValues.size() ? parameter.elementValues[*element]
                                                                 : static_cast<float>(*element);
        return true;
    }
    if (parameter.type == FF_TYPE_BOOLEAN || parameter.type == FF_TYPE_EVENT) {
        // The word is compared as text, so "ON" passes but "1.0" does not.
        const std::string word = LooseName(valueText);
        if (word == "1" || word == "on" || word == "true" || word == "yes") {
            value.number = 1.0f;
            return true;
        }
        if (word == "0" || word == "off" || word == "false" || word == "no") {
            value.number = 0.0f;
            return true;
        }
        return fail("\"" + valueText + "\" is not a valid value for " + name + " (wants on or off)");
    }
    float number = 0.0f;
    if (!ParseNumber(valueText, number)) {
        return fail("\"" + valueText + "\" is not a valid value for " + name + " (wants a number)");
    }
    // A plugin may give its range reversed; 1 to 0 is read here as low 0 and high 1.
    const float low = std::min(parameter.range.min, parameter.range.max);
    const float high = std::max(parameter.range.min, parameter.range.max);
    // The slack lets through rounding at the ends and grows with the width: 0 to 1000 allows about
    // 0.001 either side. A number inside the slack is stored as parsed, not clamped.
    const float slack = 1e-6f * std::max(1.0f, high - low);
    if (number < low - slack || number > high + slack) {
        return fail(name + " " + valueText + " is outside its range " + ParameterValueLabel(parameter, low) + ".." +
                    ParameterValueLabel(parameter, high));
    }
    value.number = number;
    return true;
}

std::string ParameterValueLabel(const ParameterDescription& parameter, float number) {
    if (parameter.type == FF_TYPE_OPTION) {
        for (std::size_t e = 0; e < parameter.elementNames.size(); ++e) {
            // The same fallback to the index as in ParseParameterValue, so a label parsed to a
            // number is found again from that number.
            const float elementValue =
                e < parameter.elementValues.size() ? parameter.elementValues[e] : static_cast<float>(e);
            if (elementValue == number) return parameter.elementNames[e];
        }
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", static_cast<double>(number));
    std::string label = text;
    // 3.000 -> 3, 0.350 -> 0.35
    while (!label.empty() && label.back() == '0') label.pop_back();
    // The point stops the stripping of zeros, so 100.000 has become "100." here and ends as "100",
    // not "1".
    if (!label.empty() && label.back() == '.') label.pop_back();
    // A small negative such as -0.0004 prints as "-0.000" and is stripped to "-0".
    if (label == "-0") label = "0";
    return label;
}

std::optional<FFUInt32> FindParameter(const PluginHost& host, const std::string& name, FFInstanceID instance) {
    // Names and display names are all resolution needs; the rest stays unasked.
    std::vector<ParameterDescription> parameters;
    const int count = host.NumParameters();
    for (int i = 0; i < count; ++i) {
        ParameterDescription p;
        p.index = static_cast<FFUInt32>(i);
        p.name = host.ParameterName(p.index).value_or("");
        if (instance != nullptr) p.displayName = host.ParameterDisplayName(instance, p.index).value_or("");
        parameters.push_back(std::move(p));
    }
    const auto found = ResolveParameterName(parameters, name);
    if (!found) return std::nullopt;
    return parameters[*found].index;
}

// The number goes to the host as given, with no range or option check here. False can mean an
// unknown name or a refusal by the host.
bool SetParameterByName(const PluginHost& host, FFInstanceID instance, const std::string& name, float value) {
    const auto index = FindParameter(host, name, instance);
    return index && host.SetParameter(instance, *index, value);
}

bool SetParameterFromText(const PluginHost& host, FFInstanceID instance, const std::string& name,
                          const std::string& valueText, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error != nullptr) *error = why;
        return false;
    };
    const auto index = FindParameter(host, name, instance);
    if (!index) return fail("no parameter named \"" + name + "\"");
    // FindParameter gathers names only, so the type, range and elements that parsing needs are
    // asked for here.
    const ParameterDescription parameter = host.DescribeParameter(*index, instance);
    ParameterValue value;
    // ParseParameterValue has already written the reason, so this returns without going through
    // fail, which would overwrite it.
    if (!ParseParameterValue(parameter, valueText, value, error)) return false;
    if (!host.SetParameterValue(instance, parameter, value))
        return fail("the plugin refused " + parameter.name + "=" + valueText);
    return true;
}

bool SetParameterFromText(HostSession& session, const std::string& name, const std::string& valueText,
                          std::string& error) {
    return SetParameterFromText(session.Host(), session.Instance(), name, valueText, &error);
}

}  // namespace vadaz
