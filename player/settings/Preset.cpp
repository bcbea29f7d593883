/*
 * Reads and writes presets as JSON. Reading turns each entry into text with a flag for numbers,
 * and writing uses that flag to choose between a JSON number and a string, so numbers and texts
 * keep their kind; booleans come back as 1 or 0. Reading clears the preset and fills it as it
 * goes, so a bad entry leaves those before it in place.
 */
#include "player/settings/Preset.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "player/settings/OptionValues.h"

namespace vadaz {

namespace {

using Json = nlohmann::ordered_json;  // keeps the user's order of parameters

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string Reason(const std::exception& exception) {
    std::string text = exception.what();
    if (!text.empty() && text[0] == '[') {
        const std::size_t end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

}  // namespace

bool ReadPreset(const std::string& path, Preset& preset, std::string& error) {
    preset = Preset();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the preset " + path + ": " + std::strerror(errno);
        return false;
    }
    Json json;
    try {
        json = Json::parse(file);
    } catch (const std::exception& exception) {
        error = "the preset " + path + " is not JSON: " + Reason(exception);
        return false;
    }
    const std::string shape = "the preset " + path + " wants {\"parameters\": {NAME: VALUE, ...}}";
    // The order matters: indexing a missing key would insert it, and indexing a value that is not
    // an object can throw, outside the try above.
    if (!json.is_object() || !json.contains("parameters") || !json["parameters"].is_object()) {
        error = shape;
        return false;
    }
    if (json.contains("plugin") && json["plugin"].is_string()) preset.plugin = json["plugin"].get<std::string>();
    for (const auto& [name, value] : json["parameters"].items()) {
        PresetValue entry;
        entry.name = name;
        if (value.is_string()) {
            entry.value = value.get<std::string>();
        } else if (value.is_number()) {
            entry.value = value.dump();
            entry.number = true;
        } else if (value.is_boolean()) {
            entry.value = value.get<bool>() ? "1" : "0";
            entry.number = true;
        } else {
            error = "the preset " + path + ": \"" + name + "\" wants a number or a text, not " + value.type_name();
            return false;
        }
        preset.values.push_back(entry);
    }
    return true;
}

bool WritePreset(const std::string& path, const Preset& preset, std::string& error) {
    Json parameters = Json::object();
    for (const PresetValue& entry : preset.values) {
        double number = 0.0;
        const double largest = std::numeric_limits<double>::max();
        // The flag alone is not enough: an entry marked as a number whose text does not parse,
        // such as "0..1", is written as a string.
        if (entry.number && ParseReal(entry.value, -largest, largest, number)) {
            // Whole numbers stay whole: a boolean reads back as 1, not 1.0.
            if (std::fabs(number) < 1e15 && number == std::trunc(number)) {
                // Below 1e15 a double holds whole numbers exactly and they fit a long long, so 4.0
                // becomes 4 without loss. A repeated name overwrites the earlier value.
                parameters[entry.name] = static_cast<long long>(number);
            } else {
                parameters[entry.name] = number;
            }
        } else {
            parameters[entry.name] = entry.value;
        }
    }
    Json json = Json::object();
    if (!preset.plugin.empty()) json["plugin"] = preset.plugin;
    json["parameters"] = parameters;

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) file << json.dump(2) << '\n';
    // Closing flushes the buffer, so the test below also catches a write that fails only then, as
    // on a full disk.
    file.close();
    if (!file) {
        error = "cannot write the preset " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace vadaz
