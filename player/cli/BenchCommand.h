// vadaz bench: the plugin's frame time as a ratio to a plain copy pass drawn
// on the same renderer in the same run, for a few parameter sets.
#pragma once

#include <string>
#include <vector>

namespace vadaz {

int RunBench(const std::vector<std::string>& args);

}  // namespace vadaz
