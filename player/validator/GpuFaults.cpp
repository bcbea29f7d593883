#include "player/validator/GpuFaults.h"

#if defined(__linux__)
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
#endif

namespace vadaz::validate {

namespace {
const char kName[] = "GPU faults";
}  // namespace

#if !defined(__linux__)

GpuFaultRunner::~GpuFaultRunner() = default;
bool GpuFaultRunner::Start(const ValidatorOptions&) { return false; }
ValidatorCheck GpuFaultRunner::Run(std::uint64_t) {
    ValidatorCheck check;
    check.name = kName;
    check.detail = "skipped: " + Unavailable();
    return check;
}
std::string GpuFaultRunner::Unavailable() {
    return "this host cannot stand between the plugin and the driver on Windows";
}

#else

namespace {

using interposer::FaultKind;
using interposer::FaultPoint;

// The fixed session: small pictures (a software renderer runs the shaders on
// the CPU), a few frames at defaults and with every parameter moved, a resize.
constexpr int kWidth = 96, kHeight = 54;
constexpr int kResizedWidth = 64, kResizedHeight = 64;
constexpr int kCheckFrames = 1;  // drawn by the new instance after the fault
// A plugin that hangs at a fault point fails it instead of the run.
constexpr int kWorkerSeconds = 180;

// ---- lines between processes -------------------------------------------------

void Say(int fd, std::string line) {
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    line += '\n';
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

// One read of fd into whole lines (the rest kept in partial); false at its end.
bool ReadLines(int fd, std::vector<std::string>& lines, std::string& partial) {
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) {
        if (!partial.empty()) lines.push_back(partial);
        partial.clear();
        return false;
    }
    partial.append(buffer, static_cast<std::size_t>(got));
    std::size_t newline;
    while ((newline = partial.find('\n')) != std::string::npos) {
        lines.push_back(partial.substr(0, newline));
        partial.erase(0, newline + 1);
    }
    return true;
}

std::string Rest(const std::string& line, std::size_t words) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < words && at != std::string::npos; ++i) {
        at = line.find(' ', at);
        if (at != std::string::npos) at += 1;
    }
    return at == std::string::npos ? std::string() : line.substr(at);
}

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

// Plays the fixed session with the given fault and writes to out: every fault
// point reached ("point KIND CALL"), the new instance's pictures ("hash I H")
// and the verdict ("ok" or "fail MESSAGE").
void PlaySession(const std::string& pluginPath, int failAt, bool persistent, int out) {
    std::string problem;
    auto note = [&](const std::string& text) {
        if (problem.empty()) problem = text;
    };
    PluginHost host;
    GLContext context;
    if (!host.Load(pluginPath)) return Say(out, "fail cannot load the plugin: " + host.LoadError());
    if (!context.Create()) return Say(out, "fail no GL context: " + context.CreationError());
    const std::vector<ParamShape> shapes = Shapes(host);

    InputTexture input, resizedInput;
    HostFramebuffer output, resizedOutput;
    if (!input.Create(kWidth, kHeight, nullptr) || !output.Create(kWidth, kHeight) ||
        !resizedInput.Create(kResizedWidth, kResizedHeight, nullptr) ||
        !resizedOutput.Create(kResizedWidth, kResizedHeight)) {
        return Say(out, "fail the host's textures cannot be made");
    }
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
        host.SetBeat(instance, 120.0f, static_cast<float>(std::fmod(seconds * 2.0 / 4.0, 1.0)));
        host.BindOutput(target);
        const HostGLState before = HostGLState::Capture();
        const FFUInt32 answer = host.ProcessBound(instance, &in, target.Framebuffer());
        const HostGLState after = HostGLState::Capture();
        if (answer != FF_SUCCESS && answer != FF_FAIL) note("a frame (code 17) answered " + Answer(answer));
        if (before != after)
            note("host GL state changed by a frame: before " + before.Describe() + "; after " + after.Describe());
        if (pixels != nullptr) *pixels = target.ReadRGBA8();
    };
    auto glErrors = [&](const char* when) {
        if (context.ErrorCount() > 0) note(std::string("GL error ") + when + ": " + context.Errors().front().text);
        context.ClearErrors();
    };
    auto objectsBack = [&](const char* when) {
        const GLObjectCounts now = CountGLObjects();
        if (now != baseline) note(std::string("GL objects not freed once ") + when + ": " + now.Difference(baseline));
    };

    // The session the faults hit.
    interposer::StartFaults(failAt, persistent);
    host.Initialise();
    const FFGLViewportStruct viewport = {0, 0, kWidth, kHeight};
    if (FFInstanceID instance = host.CreateInstance(viewport)) {
        host.SetHostInfo(instance, "vadaz validate", "1");
        frame(instance, input, output, 0, nullptr);
        // Every parameter moved, so that what the defaults leave off is made too.
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            const ParamShape& s = shapes[i];
            const FFUInt32 index = static_cast<FFUInt32>(i);
            if (IsTextType(s.type) || s.type == FF_TYPE_EVENT) continue;
            float value = s.min + 0.7f * (s.max - s.min);
            if (s.type == FF_TYPE_BOOLEAN) value = 1.0f;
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
    interposer::StopFaults();
    for (const FaultPoint& point : interposer::FaultPointsReached()) {
        Say(out, "point " + std::to_string(static_cast<int>(point.kind)) + " " + point.call);
    }
    for (const std::string& misuse : interposer::FaultMisuses()) note(misuse);
    glErrors("while the faults were on");
    objectsBack("the instance was gone");

    // A new instance, no faults: it must draw as in a run that had none.
    clock.AtFrame(10);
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
    input.Release();
    output.Release();
    resizedInput.Release();
    resizedOutput.Release();
    Say(out, problem.empty() ? "ok" : "fail " + problem);
}

// ---- workers ---------------------------------------------------------------------

struct Job {
    int failAt = -1;
    bool persistent = false;
};

struct Outcome {
    Job job;
    bool finished = false;  // the session said its verdict
    std::string failure;    // empty: passed
    std::vector<FaultPoint> points;
    std::map<int, std::string> hashes;
};

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::string partial;
    std::vector<std::string> lines;
    std::chrono::steady_clock::time_point deadline;
    Outcome outcome;
};

bool StartWorker(const std::string& pluginPath, const Job& job, Worker& worker) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (pid == 0) {
        close(pipeFds[0]);
        // What the plugin and the driver print is not the report's.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        // glvnd's GLX notices a fork at its first call after it and drops the
        // thread's current context then: a plugin's first GLX call (GLEW's
        // glewInit) would lose ours. Let it notice now, before there is one.
        using CurrentContext = void* (*)();
        if (auto glx = reinterpret_cast<CurrentContext>(dlsym(RTLD_DEFAULT, "glXGetCurrentContext"))) glx();
        PlaySession(pluginPath, job.failAt, job.persistent, pipeFds[1]);
        _exit(0);
    }
    close(pipeFds[1]);
    worker = Worker();
    worker.pid = pid;
    worker.fd = pipeFds[0];
    worker.outcome.job = job;
    worker.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWorkerSeconds);
    return true;
}

// A sanitizer turns a crash into an abort or an exit status of its own.
std::string HowItEnded(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = strsignal(signal);
        return "crashed: signal " + std::to_string(signal) + (name != nullptr ? std::string(", ") + name : "");
    }
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

// The worker's pipe ended (or its time ran out): reap it and read its lines.
void Finish(Worker& worker, bool timedOut) {
    if (timedOut) kill(worker.pid, SIGKILL);
    int status = 0;
    while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {}
    close(worker.fd);
    Outcome& o = worker.outcome;
    for (const std::string& line : worker.lines) {
        if (line.rfind("point ", 0) == 0) {
            FaultPoint point;
            point.kind = static_cast<FaultKind>(std::atoi(line.c_str() + 6));
            point.call = Rest(line, 2);
            o.points.push_back(point);
        } else if (line.rfind("hash ", 0) == 0) {
            o.hashes[std::atoi(line.c_str() + 5)] = Rest(line, 2);
        } else if (line == "ok") {
            o.finished = true;
        } else if (line.rfind("fail ", 0) == 0) {
            o.finished = true;
            o.failure = line.substr(5);
        }
    }
    if (!o.finished) {
        o.failure = timedOut ? "the session did not finish within " + std::to_string(kWorkerSeconds) + " s"
                             : "the session did not finish (" + HowItEnded(status) + ")";
    }
}

// Runs the jobs, up to parallel at a time; outcomes in the jobs' order.
std::vector<Outcome> RunJobs(const std::string& pluginPath, const std::vector<Job>& jobs, int parallel) {
    std::vector<Outcome> outcomes(jobs.size());
    std::vector<std::pair<std::size_t, Worker>> running;
    std::size_t next = 0;
    while (next < jobs.size() || !running.empty()) {
        while (next < jobs.size() && static_cast<int>(running.size()) < parallel) {
            Worker worker;
            if (StartWorker(pluginPath, jobs[next], worker)) {
                running.emplace_back(next, std::move(worker));
            } else {
                outcomes[next].job = jobs[next];
                outcomes[next].failure = "the host could not start a process for it";
            }
            ++next;
        }
        if (running.empty()) continue;
        std::vector<pollfd> fds;
        for (const auto& r : running) fds.push_back({r.second.fd, POLLIN, 0});
        poll(fds.data(), fds.size(), 1000);
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = running.size(); i-- > 0;) {
            Worker& worker = running[i].second;
            bool open = true;
            if (fds[i].revents != 0) open = ReadLines(worker.fd, worker.lines, worker.partial);
            const bool late = now > worker.deadline;
            if (open && !late) continue;
            Finish(worker, open && late);
            outcomes[running[i].first] = worker.outcome;
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return outcomes;
}

// ---- the check, in the helper ------------------------------------------------------

std::string PointName(const std::vector<FaultPoint>& points, int index) {
    const FaultPoint& p = points[static_cast<std::size_t>(index)];
    return "fault point " + std::to_string(index + 1) + " of " + std::to_string(points.size()) + " (" +
           interposer::FaultKindName(p.kind) + ": " + p.call + ")";
}

ValidatorCheck RunCheck(const ValidatorOptions& options, std::uint64_t seed) {
    ValidatorCheck check;
    check.name = kName;
    const int parallel = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 2u));
    const std::string path = options.pluginPath;

    // The session without faults: its fault points and its pictures.
    const Outcome plain = RunJobs(path, {Job{}}, 1).front();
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
    const int onceCount = options.level >= 10 ? count : std::min(count, 4 + 4 * options.level);
    std::shuffle(order.begin(), order.end(), random);
    std::vector<int> once(order.begin(), order.begin() + onceCount);
    std::sort(once.begin(), once.end());
    for (int i : once) jobs.push_back({i, false});
    std::vector<bool> persistent(static_cast<std::size_t>(count), false);
    std::map<int, bool> kindSeen;
    for (int i = 0; i < count; ++i) {
        const int kind = static_cast<int>(points[static_cast<std::size_t>(i)].kind);
        if (!kindSeen[kind]) persistent[static_cast<std::size_t>(i)] = kindSeen[kind] = true;
    }
    const int sampled = options.level >= 10 ? count / 8 : options.level / 3;
    std::shuffle(order.begin(), order.end(), random);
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
    for (std::size_t i = 1; i < failures.size() && i <= 4; ++i) check.sequence.push_back(failures[i]);
    return check;
}

void HelperMain(const ValidatorOptions& options, int commands, int results) {
    std::vector<std::string> lines;
    std::string partial;
    while (lines.empty() && ReadLines(commands, lines, partial)) {}
    if (lines.empty()) _exit(0);  // the validator ended without the check
    const std::uint64_t seed = std::strtoull(lines.front().c_str(), nullptr, 10);
    const ValidatorCheck check = RunCheck(options, seed);
    Say(results, check.passed ? "passed" : "failed");
    Say(results, check.detail);
    for (const std::string& line : check.sequence) Say(results, line);
    _exit(0);
}

}  // namespace

GpuFaultRunner::~GpuFaultRunner() {
    if (helper <= 0) return;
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
        close(commands[1]);
        close(results[0]);
        HelperMain(options, commands[0], results[1]);
    }
    close(commands[0]);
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
    close(commandFd);
    commandFd = -1;
    std::vector<std::string> lines;
    std::string partial;
    while (ReadLines(resultFd, lines, partial)) {}
    close(resultFd);
    resultFd = -1;
    int status = 0;
    while (waitpid(helper, &status, 0) < 0 && errno == EINTR) {}
    helper = -1;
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
