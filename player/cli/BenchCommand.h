// vadaz bench: the plugin's frame time as a ratio to a plain copy pass drawn
// on the same renderer in the same run, for a few parameter sets.
#pragma once

#include <string>
#include <vector>

namespace vadaz {

struct BenchOptions {
    std::string pluginPath;  // empty: the plugin next to the tool
    int width = 640;
    int height = 360;
    int frames = 20;  // timed frames per parameter set
};

// Exit status: 0 done, 1 the plugin or GL failed, 2 the plugin cannot be loaded
// or refuses a parameter value.
int RunBench(const BenchOptions& options);

}  // namespace vadaz
