#include "player/settings/CommandSettings.h"

#include "player/settings/Preset.h"

namespace vadaz {

bool LoadSettings(const std::vector<ParameterDescription>& parameters, const std::string& presetPath,
                  const std::vector<RawSetting>& sets, std::vector<ResolvedSetting>& settings, std::string& error) {
    std::vector<RawSetting> raw;
    if (!presetPath.empty()) {
        Preset preset;
        if (!ReadPreset(presetPath, preset, error)) return false;
        raw = SettingsOf(preset.values);
        // Resolved alone first, so a fault in the file is said to be there.
        if (!ResolveSettings(parameters, raw, settings, error)) {
            error = "the preset " + presetPath + ": " + error;
            return false;
        }
    }
    raw.insert(raw.end(), sets.begin(), sets.end());
    return ResolveSettings(parameters, raw, settings, error);
}

}  // namespace vadaz
