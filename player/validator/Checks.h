// What every check shares: the level's scale, the run's context, results,
// and RunOps, which plays a sequence and shrinks it when it fails. Each check
// group lives in its own file; Validator.cpp runs them in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "player/session/GLContext.h"
#include "player/session/PluginHost.h"
#include "player/validator/Executor.h"
#include "player/validator/GpuFaults.h"
#include "player/validator/Ops.h"
#include "player/validator/Validator.h"

namespace vadaz::validate {

// Checks whose subject is not the picture size render wide, low viewports
// (512x8 and the like, as LED bars are). An effect's cost may follow the
// viewport's shape rather than its pixel count (ours analyses 480 x 480*h/w
// texel fields), and these checks render hundreds of frames; the size check
// covers every shape.

// How much each check does at one level (the table is in Validator.cpp).
struct LevelScale {
    int anchoredCycles;     // open/close cycles while another instance keeps shared programs alive
    int bareCycles;         // cycles with no other instance (everything is rebuilt)
    int sweepSteps;         // values per parameter in the sweep
    int randomFrames;       // frames with every parameter randomised
    int timeFrames;         // random time/beat frames after the fixed sequences
    int orderOps;           // random calls in the call-order check
    int interleaved;        // instances in the interleaving check
    int interleavedFrames;  // frames there
    int maxPixels;          // biggest output in the size check
    int threadRounds;       // create/render/destroy rounds per thread
};

// Shared context of one validation run.
struct Run {
    const ValidatorOptions& options;
    const LevelScale& scale;
    PluginHost& host;
    GLContext& context;
    std::vector<ParamShape> shapes;
    GpuFaultRunner* gpuFaults = nullptr;  // started before the run's GL context
};

ValidatorCheck Pass(const std::string& name, const std::string& detail);
ValidatorCheck Fail(const std::string& name, const std::string& detail);
// A check that cannot run on this host, and why.
ValidatorCheck Skip(const std::string& name, const std::string& why);

// Plays ops; on failure shrinks them and fills the check's sequence.
ValidatorCheck RunOps(Run& run, const std::string& name, std::uint64_t seed, const std::vector<Op>& ops,
                      const std::string& passDetail, const std::function<void(Executor&)>& prepare = nullptr,
                      double shrinkBudget = 90.0);

// Identity and parameters: what the plugin says about itself.
ValidatorCheck CheckIdentity(Run& run);
ValidatorCheck CheckParameters(Run& run);
// Call sequences: first frames, hostile arguments, calls out of order.
ValidatorCheck CheckFirstFrames(Run& run, std::uint64_t seed);
ValidatorCheck CheckBadCalls(Run& run, std::uint64_t seed);
ValidatorCheck CheckCallOrder(Run& run, std::uint64_t seed);
// Automation: parameters, time and beat moving under the plugin.
ValidatorCheck CheckParameterAutomation(Run& run, std::uint64_t seed);
ValidatorCheck CheckTimeAndBeat(Run& run, std::uint64_t seed);
// Sizes from 1x1 to the level's largest, padded inputs, viewport offsets.
ValidatorCheck CheckSizes(Run& run, std::uint64_t seed);
// Host modes: a compatibility-profile context, float input and output, HDR
// input; each compared with the plain 4.1 core RGBA8 host.
ValidatorCheck CheckHostModes(Run& run, std::uint64_t seed);
// Instance cycles; with measure, GL objects and memory as well.
ValidatorCheck CheckCycles(Run& run, std::uint64_t seed, bool measure);
// Several instances on one context, and two contexts on two threads.
ValidatorCheck CheckInterleaved(Run& run, std::uint64_t seed);
ValidatorCheck CheckThreads(Run& run, std::uint64_t seed);
// What a card does and a software renderer forgives: new storage holding
// garbage, feedback loops, an instance made after others came and went.
ValidatorCheck CheckDriverHazards(Run& run, std::uint64_t seed);

}  // namespace vadaz::validate
