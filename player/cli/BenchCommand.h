// vadaz bench: where the plugin's frame time goes, per pass group and for the
// whole frame, as ratios to a plain copy pass drawn on the same renderer in
// the same run, for a list of sizes and a set of parameter cases.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "player/settings/CommandOptions.h"
#include "player/session/PluginHost.h"

namespace vadaz {

// One parameter set the bench times: a name for the table and the values it
// sets, as a user types them.
struct BenchCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> settings;
};

// Every case for a plugin with these parameters: the default frame, a few
// sets that switch on costly passes, and each debris material of the
// `Material` option on the person (debris is only born on a person's edges).
std::vector<BenchCase> BenchCases(const std::vector<ParameterDescription>& parameters);

// The cases the names pick, in the order of all: a name picks the case called
// so, or every case whose name starts with it and a space ("debris"), letter
// case ignored. No names: all. False with one line in error when a name picks
// nothing.
bool SelectBenchCases(const std::vector<BenchCase>& all, const std::vector<std::string>& names,
                      std::vector<BenchCase>& picked, std::string& error);

// A 60 fps frame: the budget the headroom line divides.
constexpr double kFrameBudgetMs = 1000.0 / 60.0;

// How many instances of a case fit in one 60 fps frame by the GPU time of its
// frame: the whole number of frames of gpuMs in kFrameBudgetMs; -1 when the
// time is unknown (not positive).
int InstancesPerFrame(double gpuMs);

// The headroom line of one size: for each case, its GPU milliseconds per
// frame and how many instances of it fit in a 60 fps frame, e.g.
// "  60 fps headroom, GPU ms per frame -> instances in 16.7 ms: default 2.10 -> 7,
// debris Fragment 3.40 -> 4".
std::string HeadroomLine(const std::vector<std::pair<std::string, double>>& caseGpuMs);

// Exit status: 0 done, 1 the plugin or GL failed, 2 the plugin cannot be
// loaded, a case name picks nothing, a parameter value is refused or the JSON
// file cannot be written.
int RunBench(const BenchOptions& options);

}  // namespace vadaz
