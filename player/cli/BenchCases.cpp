/*
 * Works out which benchmark cases the plugin's parameters allow, then narrows them to the ones
 * asked for. BenchCases tests each case's parameter names against the descriptions, and
 * SelectBenchCases matches requested names against the resulting list, ignoring letter case. The
 * output follows the order of that list, not of the request.
 */
#include "player/cli/BenchCommand.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "player/settings/ParameterText.h"

namespace vadaz {

namespace {

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool HasParameter(const std::vector<ParameterDescription>& parameters, const std::string& name) {
    return ResolveParameterName(parameters, name).has_value();
}

}  // namespace

std::vector<BenchCase> BenchCases(const std::vector<ParameterDescription>& parameters) {
    const std::vector<BenchCase> fixed = {
        {"default", {}},
        {"Render Scale 50%", {{"Render_Scale", "50%"}}},
        {"Studio 3D + Volume 3D", {{"Studio_3D", "1"}, {"Volume_3D", "1"}}},
        {"motion reveal", {{"Motion_Mode", "Motion"}}},
    };
    std::vector<BenchCase> cases;
    for (const BenchCase& c : fixed) {
        // A plugin built without a set's parameters simply has no such case.
        const bool present = std::all_of(c.settings.begin(), c.settings.end(),
                                         [&](const auto& setting) { return HasParameter(parameters, setting.first); });
        if (present) cases.push_back(c);
    }
    const std::optional<std::size_t> material = ResolveParameterName(parameters, "Material");
    if (material && HasParameter(parameters, "Scope")) {
        // Elements None, Auto and Glass would add just "debris Glass".
        for (const std::string& name : parameters[*material].elementNames) {
            if (name == "None" || name == "Auto") continue;  // no debris, or the effect's own material
            cases.push_back({"debris " + name, {{"Scope", "Person"}, {"Material", name}}});
        }
    }
    return cases;
}

bool SelectBenchCases(const std::vector<BenchCase>& all, const std::vector<std::string>& names,
                      std::vector<BenchCase>& picked, std::string& error) {
    if (names.empty()) {
        picked = all;
        return true;
    }
    // Flags by index let overlapping names pick a case once.
    std::vector<bool> chosen(all.size(), false);
    for (const std::string& name : names) {
        const std::string wanted = Lower(name);
        bool any = false;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const std::string caseName = Lower(all[i].name);
            // The added space limits prefixes to whole words: "debris" picks each "debris ..."
            // case, "deb" none. An empty name matches nothing and ends in the error below.
            if (!wanted.empty() && (caseName == wanted || caseName.rfind(wanted + " ", 0) == 0)) {
                chosen[i] = true;
                any = true;
            }
        }
        if (!any) {
            std::string known;
            for (const BenchCase& c : all) known += (known.empty() ? "" : ", ") + c.name;
            error = "--case wants one of " + known + " (or the first word of several), got \"" + name + "\"";
            return false;
        }
    }
    // Reached only when every name matched, so a failure leaves picked untouched.
    picked.clear();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (chosen[i]) picked.push_back(all[i]);
    }
    return true;
}

}  // namespace vadaz
