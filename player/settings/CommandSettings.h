// The parameter settings a command starts with, as `render` and `live` take
// them: a preset file's values first, then the --set ones.
#pragma once

#include <string>
#include <vector>

#include "player/settings/OptionValues.h"

namespace vadaz {

// Reads the preset at presetPath (none when empty) and resolves its values and
// then sets against parameters (ResolveSettings): a --set of the same
// parameter replaces the preset's value. False with one line in error, which
// names the preset when the fault is in it.
bool LoadSettings(const std::vector<ParameterDescription>& parameters, const std::string& presetPath,
                  const std::vector<RawSetting>& sets, std::vector<ResolvedSetting>& settings, std::string& error);

}  // namespace vadaz
