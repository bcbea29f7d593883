// `vadaz render [INPUT] [-o OUTPUT] [options]`: plays a clip (or the built-in
// demo clip) through the plugin the way a host does and writes the result.
#pragma once

#include <string>
#include <vector>

namespace vadaz {

// The usage lines of the render command.
extern const char kRenderUsage[];

// Runs the command on the arguments after "render". Exit status: 0 done,
// 1 the plugin or GL failed, 2 bad input (arguments, files, parameters).
int RunRender(const std::vector<std::string>& args);

}  // namespace vadaz
