/*
 * Plays a fixed drawing session with a plugin while a chosen GPU call is made to fail, and judges
 * the plugin by what it leaves behind and by how a new instance draws. RunCheck has the session
 * played once without faults to learn its fault points and picture hashes, turns those points into
 * jobs for RunJobs and compares the outcomes. PlaySession is the worker's side, writing points,
 * hashes and a verdict. GpuFaultRunner calls RunCheck directly on Windows; elsewhere Start forks a
 * helper that waits for the seed on one pipe and answers on another, so Start must precede Run and
 * Run works once.
 */
#include "player/validator/GpuFaults.h"

#include "player/validator/GpuFaultProcesses.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "player/session/GLContext.h"
#include "player/session/HostFramebuffer.h"
#include "player/session/HostGLState.h"
#include "player/session/InputTexture.h"
#include "player/session/PluginHost.h"
#include "player/interposer/GLInterposer.h"
#include "player/media/TestPicture.h"
#include "player/validator/Ops.h"
#include "player/validator/PictureEdges.h"
#include "player/validator/Resources.h"

namespace vadaz::validate {

namespace {
const char kName[] = "GPU faults";
}  // namespace

namespace {

using interposer::FaultKind;
using interposer::FaultPoint;

// The fixed session: small pictures (a software renderer runs the shaders on
// the CPU), a few frames at defaults and with every parameter moved, a resize.
constexpr int kWidth = 96, kHeight = 54;
// Square where the first size is 16:9, so the resize changes the shape as well as the size.
constexpr int kResizedWidth = 64, kResizedHeight = 64;
constexpr int kCheckFrames = 1;  // drawn by the new instance after the fault

// The comparison is exact: one channel of one pixel off by 1 already gives another hash. The
// multiplication wraps modulo 2^64.
std::uint64_t Fnv(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// ---- one session, in a worker process ------------------------------------------

std::string Answer(FFUInt32 answer) {
    char text[32];
    std::snprintf(text, sizeof(text), "0x%08X", answer);
    return text;
}

}  // namespace

// ---- one session, in a worker process ------------------------------------------

namespace gpufaults {

// Plays the fixed session with the given fault and writes to out: every fault
// point reached ("point KIND CALL"), the new instance's pictures ("hash I H")
// and the verdict ("ok" or "fail MESSAGE").
void PlaySession(const std::string& pluginPath, int failAt, bool persistent, int out) {
    std::string problem;
    // The verdict is a single line, so the first problem wins and later ones are dropped; the
    // order of the checks below decides what is reported.
    auto note = [&](const std::string& text) {
        if (problem.empty()) problem = text;
    };
    PluginHost host;
    GLContext context;
    // An early end writes a verdict but no points or hashes, so a reader must look at the failure
    // before it uses either.
    if (!host.Load(pluginPath)) return Say(out, "fail cannot load the plugin: " + host.LoadError());
    if (!context.Create()) return Say(out, "fail no GL context: " + context.CreationError());
    const std::vector<ParamShape> shapes = Shapes(host);

    InputTexture input, resizedInput;
    HostFramebuffer output, resizedOutput;
    // Both sizes are made up front: made later, they would shift the baseline below, and the
    // host's own allocations could take the fault meant for the plugin.
    if (!input.Create(kWidth, kHeight, nullptr) || !output.Create(kWidth, kHeight) ||
        !resizedInput.Create(kResizedWidth, kResizedHeight, nullptr) ||
        !resizedOutput.Create(kResizedWidth, kResizedHeight)) {
        return Say(out, "fail the host's textures cannot be made");
    }
    // Counted with the host's textures in place and compared while they still are, so a difference
    // points at the plugin.
    const GLObjectCounts baseline = CountGLObjects();
    // The faulted session and the one without faults are compared frame by
    // frame: the plugin reads the same clock in both, whatever the load.
    ComparedClock clock;

    auto frame = [&](FFInstanceID instance, InputTexture& in, HostFramebuffer& target, int index,
                     std::vector<std::uint8_t>* pixels) {
        in.Upload(MakeTestPicture(target.Width(), target.Height(), index, TestPictureKind::Figure).data());
        target.Clear(0.0f, 0.0f, 0.0f, 0.0f);
        const double seconds = 1.0 + index / 30.0;
        host.SetTime(instance, seconds);
        clock.AtFrame(index);
        // 120 beats a minute are 2 a second, and 4 beats make the bar: index 10 is at 1.333 s,
        // 2.667 beats in, so the phase is 0.667.
        host.SetBeat(instance, 120.0f, static_cast<float>(std::fmod(seconds * 2.0 / 4.0, 1.0)));
        host.BindOutput(target);
        // Captured after BindOutput, as the host's own binding would otherwise count as a change
        // made by the plugin.
        const HostGLState before = HostGLState::Capture();
        const FFUInt32 answer = host.ProcessBound(instance, &in, target.Framebuffer());
        const HostGLState after = HostGLState::Capture();
        // Refusing a frame is a fair reply to a fault, so FF_FAIL passes. The check frames get the
        // same leniency here; there the picture's hash tells.
        if (answer != FF_SUCCESS && answer != FF_FAIL) note("a frame (code 17) answered " + Answer(answer));
        if (before != after)
            note("host GL state changed by a frame: before " + before.Describe() + "; after " + after.Describe());
        // Frames drawn under the fault pass null: their pictures are not judged.
        if (pixels != nullptr) *pixels = target.ReadRGBA8();
    };
    auto glErrors = [&](const char* when) {
        // Notes the first error's text but clears them all, so the next stage is not blamed for
        // this one's.
        if (context.ErrorCount() > 0) note(std::string("GL error ") + when + ": " + context.Errors().front().text);
        context.ClearErrors();
    };
    auto objectsBack = [&](const char* when) {
        // Call it only after DestroyInstance; what a live instance holds would count as not freed.
        const GLObjectCounts now = CountGLObjects();
        if (now != baseline) note(std::string("GL objects not freed once ") + when + ": " + now.Difference(baseline));
    };

    // The session the faults hit.
    interposer::StartFaults(failAt, persistent);
    // The faults are already on, so calls made while the plugin initialises can be fault points
    // too.
    host.Initialise();
    const FFGLViewportStruct viewport = {0, 0, kWidth, kHeight};
    // Getting no instance is accepted under a fault: nothing is noted and the session goes on to
    // the new instance below.
    if (FFInstanceID instance = host.CreateInstance(viewport)) {
        host.SetHostInfo(instance, "vadaz validate", "1");
        frame(instance, input, output, 0, nullptr);
        // Every parameter moved, so that what the defaults leave off is made too.
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            const ParamShape& s = shapes[i];
            const FFUInt32 index = static_cast<FFUInt32>(i);
            if (IsTextType(s.type) || s.type == FF_TYPE_EVENT) continue;
            // A range of -1 to 1 gives 0.4.
            float value = s.min + 0.7f * (s.max - s.min);
            if (s.type == FF_TYPE_BOOLEAN) value = 1.0f;
            // An option takes its last element's value, or that element's index where the host has
            // none: 3 for four elements.
            if (s.type == FF_TYPE_OPTION && s.elements > 0) {
                value = host.ParameterElementValue(index, static_cast<FFUInt32>(s.elements - 1))
                            .value_or(static_cast<float>(s.elements - 1));
            }
            host.SetParameter(instance, index, value);
        }
        frame(instance, input, output, 1, nullptr);
        const FFGLViewportStruct resized = {0, 0, kResizedWidth, kResizedHeight};
        host.Resize(instance, resized);
        frame(instance, resizedInput, resizedOutput, 2, nullptr);
        host.DestroyInstance(instance);
    }
    // Ends a persistent fault too, so the new instance below meets none.
    interposer::StopFaults();
    // The order is the numbering: a point's place in the faultless run's list is the failAt of its
    // jobs.
    for (const FaultPoint& point : interposer::FaultPointsReached()) {
        Say(out, "point " + std::to_string(static_cast<int>(point.kind)) + " " + point.call);
    }
    for (const std::string& misuse : interposer::FaultMisuses()) note(misuse);
    glErrors("while the faults were on");
    objectsBack("the instance was gone");

    // A new instance, no faults: it must draw as in a run that had none.
    clock.AtFrame(10);
    // The clock is set before creation as well as at the frame, so a plugin that reads the time
    // while being made sees the same in both runs.
    if (FFInstanceID instance = host.CreateInstance(viewport)) {
        for (int i = 0; i < kCheckFrames; ++i) {
            std::vector<std::uint8_t> pixels;
            frame(instance, input, output, 10 + i, &pixels);
            Say(out, "hash " + std::to_string(i) + " " + std::to_string(Fnv(pixels)));
        }
        host.DestroyInstance(instance);
        glErrors("from a new instance after the fault");
        objectsBack("the new instance was gone");
    } else {
        note("a new instance made after the fault could not be made (code 18 answered FF_FAIL)");
    }
    // Released only after the last count, since the baseline includes these.
    input.Release();
    output.Release();
    resizedInput.Release();
    resizedOutput.Release();
    Say(out, problem.empty() ? "ok" : "fail " + problem);
}

}  // namespace gpufaults

namespace {

using namespace gpufaults;

// ---- the check ---------------------------------------------------------------------

std::string PointName(const std::vector<FaultPoint>& points, int index) {
    // Counts from 0 inside and from 1 in the text: index 4 of 12 reads "fault point 5 of 12".
    const FaultPoint& p = points[static_cast<std::size_t>(index)];
    return "fault point " + std::to_string(index + 1) + " of " + std::to_string(points.size()) + " (" +
           interposer::FaultKindName(p.kind) + ": " + p.call + ")";
}

// The seed only picks which points are tried; failures are listed in job order, single faults
// first and then persistent ones.
ValidatorCheck RunCheck(const ValidatorOptions& options, std::uint64_t seed) {
    ValidatorCheck check;
    check.name = kName;
    // hardware_concurrency may answer 0 where it cannot tell; the clamp makes that 1.
    const int parallel = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 2u));
    const std::string path = options.pluginPath;

    // The session without faults: its fault points and its pictures.
    const Outcome plain = RunJobs(path, {Job{}}, 1).front();
    // A plugin that fails without faults gives nothing to compare with, so no fault is tried.
    if (!plain.failure.empty()) {
        check.passed = false;
        check.detail = "without faults: " + plain.failure;
        return check;
    }
    const std::vector<FaultPoint>& points = plain.points;
    const int count = static_cast<int>(points.size());
    if (count == 0) {
        check.detail = "no fault point reached: the plugin made no allocation, framebuffer check, compile or link";
        return check;
    }

    // Once each at level 10, else a seeded sample; from there on for the first
    // point of each kind and a sample of the rest.
    std::mt19937_64 random(seed);
    std::vector<int> order(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) order[static_cast<std::size_t>(i)] = i;
    std::vector<Job> jobs;
    // Level 3 tries 16 points and level 9 tries 40, or all of them where there are fewer.
    const int onceCount = options.level >= 10 ? count : std::min(count, 4 + 4 * options.level);
    std::shuffle(order.begin(), order.end(), random);
    std::vector<int> once(order.begin(), order.begin() + onceCount);
    // Back in session order, so the first failure reported among these is the earliest point.
    std::sort(once.begin(), once.end());
    for (int i : once) jobs.push_back({i, false});
    std::vector<bool> persistent(static_cast<std::size_t>(count), false);
    std::map<int, bool> kindSeen;
    for (int i = 0; i < count; ++i) {
        const int kind = static_cast<int>(points[static_cast<std::size_t>(i)].kind);
        if (!kindSeen[kind]) persistent[static_cast<std::size_t>(i)] = kindSeen[kind] = true;
    }
    // Below level 3 this is 0; level 5 gives 1, and level 10 with 40 points gives 5.
    const int sampled = options.level >= 10 ? count / 8 : options.level / 3;
    std::shuffle(order.begin(), order.end(), random);
    // The sample may land on points already marked, so fewer jobs than kinds plus sample can
    // result.
    for (int i = 0; i < std::min(sampled, count); ++i) persistent[static_cast<std::size_t>(order[i])] = true;
    for (int i = 0; i < count; ++i) {
        if (persistent[static_cast<std::size_t>(i)]) jobs.push_back({i, true});
    }

    const std::vector<Outcome> outcomes = RunJobs(path, jobs, parallel);
    std::vector<std::string> failures;
    for (const Outcome& o : outcomes) {
        std::string failure = o.failure;
        for (int i = 0; failure.empty() && i < kCheckFrames; ++i) {
            const auto mine = o.hashes.find(i);
            // A missing hash counts as a difference. The faultless run has each one: without its
            // new instance it would have failed above.
            if (mine == o.hashes.end() || mine->second != plain.hashes.at(i)) {
                failure = "a new instance made after the fault draws differently from a run without faults (frame " +
                          std::to_string(i + 1) + ")";
            }
        }
        if (failure.empty()) continue;
        failures.push_back(PointName(points, o.job.failAt) + (o.job.persistent ? ", failing from there on" : "") +
                           ": " + failure);
    }
    const std::string tried = std::to_string(jobs.size()) + " fault runs over " + std::to_string(count) +
                              " fault points (" + std::to_string(onceCount) + " once, " +
                              std::to_string(jobs.size() - once.size()) + " from there on)";
    if (failures.empty()) {
        check.detail = tried;
        return check;
    }
    check.passed = false;
    check.detail = failures.front();
    check.sequence.push_back("seed " + std::to_string(options.seed) + " (check seed " + std::to_string(seed) + "); " +
                             std::to_string(failures.size()) + " of " + tried + " failed");
    // The first failure is the detail; at most four more are listed, and the line before gives the
    // full count.
    for (std::size_t i = 1; i < failures.size() && i <= 4; ++i) check.sequence.push_back(failures[i]);
    return check;
}

#if !defined(_WIN32)

// Never returns. It leaves by _exit, so the exit handlers and static destructors copied from the
// validator do not run in the helper.
void HelperMain(const ValidatorOptions& options, int commands, int results) {
    std::vector<std::string> lines;
    std::string partial;
    // Ends with a whole line, the seed, or with none once the validator has closed its end.
    while (lines.empty() && ReadLines(commands, lines, partial)) {}
    if (lines.empty()) _exit(0);  // the validator ended without the check
    const std::uint64_t seed = std::strtoull(lines.front().c_str(), nullptr, 10);
    const ValidatorCheck check = RunCheck(options, seed);
    // Run reads by position: verdict, detail, then the sequence.
    Say(results, check.passed ? "passed" : "failed");
    Say(results, check.detail);
    for (const std::string& line : check.sequence) Say(results, line);
    _exit(0);
}

#endif

}  // namespace

#if defined(_WIN32)

GpuFaultRunner::~GpuFaultRunner() = default;
std::string GpuFaultRunner::Unavailable() { return std::string(); }

// Every session is a process of its own, started when the check runs.
bool GpuFaultRunner::Start(const ValidatorOptions& options) {
    pluginPath = options.pluginPath;
    level = options.level;
    seedOfRun = options.seed;
    // No process stands behind this number; being positive, it makes Started() answer true.
    helper = 1;
    return true;
}

// Rebuilds just the options RunCheck reads; if it comes to read another, Start must keep that one
// too.
ValidatorCheck GpuFaultRunner::Run(std::uint64_t seed) {
    ValidatorOptions options;
    options.pluginPath = pluginPath;
    options.level = level;
    options.seed = seedOfRun;
    return RunCheck(options, seed);
}

// Status 0 means the session was played, not that the plugin passed: the verdict goes through the
// pipe.
int RunGpuFaultSession(int argc, char** argv) {
    if (argc != 6 || std::string(argv[1]) != kSessionArgument) return 2;
    const auto pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(argv[2], nullptr, 10)));
    // The descriptor takes over the handle, so _close ends both. Binary mode keeps line ends as
    // written.
    const int out = _open_osfhandle(reinterpret_cast<std::intptr_t>(pipe), _O_WRONLY | _O_BINARY);
    if (out < 0) return 2;
    PlaySession(argv[5], std::atoi(argv[3]), std::string(argv[4]) == "1", out);
    _close(out);
    return 0;
}

#else

int RunGpuFaultSession(int, char**) { return 2; }

GpuFaultRunner::~GpuFaultRunner() {
    // Run sets helper to -1 once it has waited, so this goes on only for a helper that never ran.
    if (helper <= 0) return;
    // Must come before the wait: the closed pipe is what tells the idle helper to exit.
    if (commandFd >= 0) close(commandFd);
    if (resultFd >= 0) close(resultFd);
    int status = 0;
    while (waitpid(helper, &status, 0) < 0 && errno == EINTR) {}
}

std::string GpuFaultRunner::Unavailable() { return std::string(); }

bool GpuFaultRunner::Start(const ValidatorOptions& options) {
    int commands[2], results[2];
    if (pipe2(commands, O_CLOEXEC) != 0) return false;
    if (pipe2(results, O_CLOEXEC) != 0) {
        close(commands[0]);
        close(commands[1]);
        return false;
    }
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t pid = fork();
    if (pid == 0) {
        // If the helper kept this writing end, it would never see the command pipe close.
        close(commands[1]);
        close(results[0]);
        HelperMain(options, commands[0], results[1]);
    }
    close(commands[0]);
    // Likewise, Run's reading loop ends only when no writing end is left open in this process.
    close(results[1]);
    if (pid < 0) {
        close(commands[1]);
        close(results[0]);
        return false;
    }
    helper = pid;
    commandFd = commands[1];
    resultFd = results[0];
    return true;
}

ValidatorCheck GpuFaultRunner::Run(std::uint64_t seed) {
    ValidatorCheck check;
    check.name = kName;
    if (helper <= 0) {
        check.passed = false;
        check.detail = "the host could not start its fault runner";
        return check;
    }
    Say(commandFd, std::to_string(seed));
    // One seed is all the helper takes, so a second Run finds no helper and reports a failure.
    close(commandFd);
    commandFd = -1;
    std::vector<std::string> lines;
    std::string partial;
    // Reads to the end before waiting: a helper blocked on a full pipe could not exit.
    while (ReadLines(resultFd, lines, partial)) {}
    close(resultFd);
    resultFd = -1;
    int status = 0;
    while (waitpid(helper, &status, 0) < 0 && errno == EINTR) {}
    helper = -1;
    // A finished check sends at least a verdict and a detail; fewer lines mean the helper ended
    // early, and its wait status says how.
    if (lines.size() < 2) {
        check.passed = false;
        check.detail = "the fault runner gave no verdict (" + HowItEnded(status) + ")";
        return check;
    }
    check.passed = lines[0] == "passed";
    check.detail = lines[1];
    check.sequence.assign(lines.begin() + 2, lines.end());
    return check;
}

#endif

}  // namespace vadaz::validate
