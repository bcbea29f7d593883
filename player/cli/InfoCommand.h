// vadaz info: what a host sees of a plugin: identity, capabilities, parameters.
#pragma once

#include "player/settings/CommandOptions.h"

namespace vadaz {

// Exit status: 0 done, 1 the plugin or GL failed, 2 the plugin cannot be loaded.
int RunInfo(const InfoOptions& options);

}  // namespace vadaz
