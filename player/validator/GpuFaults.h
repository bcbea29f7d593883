// The "GPU faults" check: the host makes each allocation, framebuffer check,
// shader compile and program link of a fixed session fail in turn (through
// the interposer) and judges what the plugin does after.
//
// Each fault runs in a process of its own, so a plugin that crashes at one
// fault point fails that point and the run goes on. On Linux those processes
// are forked from a helper forked before the validator makes any GL context:
// a process that forks must not hold a live driver (its threads stay behind).
// On Windows each is the tool started again (RunGpuFaultSession).
#pragma once

#include <string>
#include <sys/types.h>

#include "player/validator/Validator.h"

namespace vadaz::validate {

class GpuFaultRunner {
public:
    GpuFaultRunner() = default;
    ~GpuFaultRunner();  // ends the helper if it never ran
    GpuFaultRunner(const GpuFaultRunner&) = delete;
    GpuFaultRunner& operator=(const GpuFaultRunner&) = delete;

    // Forks the helper (Linux); call before any GL context exists in this
    // process. False where the fork failed.
    bool Start(const ValidatorOptions& options);
    bool Started() const { return helper > 0; }
    // Runs the check in the helper and waits for its verdict.
    ValidatorCheck Run(std::uint64_t seed);

    // Why the check cannot run here; empty where it can.
    static std::string Unavailable();

private:
    pid_t helper = -1;
    int commandFd = -1;
    int resultFd = -1;
#if defined(_WIN32)
    std::string pluginPath;
    int level = 0;
    std::uint64_t seedOfRun = 0;
#endif
};

// The tool's entry for one session of the check on Windows: argv as the
// check starts it (the argument that names it, a pipe, the fault point,
// whether it persists, the plugin). Answers the exit status.
int RunGpuFaultSession(int argc, char** argv);

}  // namespace vadaz::validate
