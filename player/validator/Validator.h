// vadaz validate: loads an FFGL 2.x effect plugin and attacks it the way real
// hosts do, with strictness levels 1..10. Every check prints one line (name,
// pass/fail, time, detail); a failing check also prints the seed and the
// shortest call sequence found that still shows the fault.
//
//   level 1   identity, parameter sanity, first frames
//   level 2   + null pointers, bad indices and unknown codes; instance cycles
//   level 3   + parameter automation, time and beat, sizes, picture edges,
//             host modes (compatibility profile, float and HDR pictures);
//             GPU faults (Linux: allocations, framebuffer checks, compiles and
//             links failing in turn, each in a process of its own; every
//             fault point at level 10, a seeded sample below); driver
//             hazards (new storage filled with garbage, feedback loops, an
//             instance made after others came and went)
//   level 4   + call order, several instances interleaved
//   level 5   + GL objects back to baseline and memory over cycles; sizes to 1080p
//   level 6   + two contexts on two threads
//   level 7+  the same with more frames, cycles and bigger sizes (8K at level 10)
//   level 9+  + the live heap's growth per instance cycle (enough cycles to
//             tell what a plugin keeps from what the driver caches)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/settings/CommandOptions.h"

namespace vadaz {

struct ValidatorCheck {
    std::string name;
    bool passed = true;
    // The check could not run on this host; detail says why. A skipped check
    // has not passed (passed is false) and has not failed either.
    bool skipped = false;
    double seconds = 0.0;
    std::string detail;                 // one line
    std::vector<std::string> sequence;  // the shortest failing call sequence, one call a line
};

// Runs every check of the level on the plugin and prints the report to stdout.
// Answers the exit status: 0 none failed (some may have been skipped), 1 a
// check failed, 2 the plugin or a GL context could not be loaded.
int RunValidator(const ValidatorOptions& options, std::vector<ValidatorCheck>* results = nullptr);

}  // namespace vadaz
