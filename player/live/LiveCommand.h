// `vadaz live [INPUT] [options]`: plays a clip, a picture or a camera through
// the plugin in a window, with every parameter at hand.
#pragma once

#include "player/settings/CommandOptions.h"

namespace vadaz {

// Runs the command. Exit status: 0 done, 1 no window, GL or the plugin
// failed, 2 bad input (files, camera, parameters).
int RunLive(const LiveOptions& options);

}  // namespace vadaz
