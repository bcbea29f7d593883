// vadaz: the command-line face of the player. The commands and their options
// are in CommandLine.h; each command runs from its own file.

#include <cstdio>
#include <string>
#include <vector>

#include "player/cli/CommandLine.h"
#include "player/validator/Validator.h"
#if defined(_WIN32)
#include <cstring>

#include "player/validator/GpuFaults.h"
#endif
#ifdef VADAZ_HAVE_FFMPEG
#include "player/cli/RenderCommand.h"
#endif
#ifdef VADAZ_HAVE_LIVE
#include "player/live/LiveCommand.h"
#include "player/settings/ExitStatus.h"
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
    // One session of the GPU faults check, started by the check itself.
    if (argc > 1 && std::strcmp(argv[1], "--gpu-fault-session") == 0)
        return vadaz::validate::RunGpuFaultSession(argc, argv);
#endif
    vadaz::CommandLine line;
    const vadaz::ParseOutcome outcome = vadaz::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), line);
    if (!outcome.run) {
        std::fputs(outcome.output.c_str(), stdout);
        if (!outcome.error.empty()) std::fprintf(stderr, "vadaz: %s\n", outcome.error.c_str());
        return outcome.status;
    }
    if (line.command == "info") return vadaz::RunInfo(line.info);
    if (line.command == "bench") return vadaz::RunBench(line.bench);
    if (line.command == "validate") return vadaz::RunValidator(line.validate);
    if (line.command == "live") {
#ifdef VADAZ_HAVE_LIVE
        return vadaz::RunLive(line.live);
#else
        std::fprintf(stderr, "vadaz: this vadaz was built without GLFW and Dear ImGui, so it has no live window\n");
        return vadaz::kExitBadInput;
#endif
    }
#ifdef VADAZ_HAVE_FFMPEG
    return vadaz::RunRender(line.render);
#else
    std::fprintf(stderr, "vadaz: this vadaz was built without FFmpeg's libraries, so it cannot render\n");
    return vadaz::kExitBadInput;
#endif
}
