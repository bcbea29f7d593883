// Preset files: parameter values by name, option values by label, as a user
// would type them after --set.
//
//   {
//     "plugin": "Deda VadazAvavir",
//     "parameters": {"Cols": 4, "Material": "Fragment", "Mix": "0..1"}
//   }
//
// Names and values are checked against the plugin by whoever applies them;
// this module only reads and writes the file.
#pragma once

#include <string>
#include <vector>

namespace vadaz {

struct PresetValue {
    std::string name;
    std::string value;    // as typed: a number, an option label, a text, a ramp "FIRST..LAST"
    bool number = false;  // stored as a JSON number (value is then a plain number)
};

struct Preset {
    std::string plugin;               // the plugin's name when written; informative
    std::vector<PresetValue> values;  // in file order
};

// Reads path. On failure answers false and error holds one line naming the file.
bool ReadPreset(const std::string& path, Preset& preset, std::string& error);
// Writes path (replacing it). On failure answers false and error holds one line.
bool WritePreset(const std::string& path, const Preset& preset, std::string& error);

}  // namespace vadaz
