// `vadaz render [INPUT] [-o OUTPUT] [options]`: plays a clip (or the built-in
// demo clip) through the plugin the way a host does and writes the result.
#pragma once

#include "player/settings/OptionValues.h"

namespace vadaz {

// Runs the command (options from the command line, CommandLine.h). Exit
// status: 0 done, 1 the plugin or GL failed, 2 bad input (files, parameters).
int RunRender(const RenderOptions& options);

}  // namespace vadaz
