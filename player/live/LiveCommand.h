// `vadaz live [INPUT] [options]`: plays a clip, a picture or a camera through
// the plugin in a window, with every parameter at hand.
#pragma once

#include <string>
#include <vector>

namespace vadaz {

// Runs the command on the arguments after "live". Exit status: 0 done,
// 1 no window, GL or the plugin failed, 2 bad input (arguments, files, camera).
int RunLive(const std::vector<std::string>& args);

}  // namespace vadaz
