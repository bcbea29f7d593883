#include "player/cli/BenchCommand.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "player/cli/PassTimesTap.h"
#include "player/interposer/GLInterposer.h"
#include "player/session/ExitStatus.h"
#include "player/session/HostSession.h"
#include "player/media/TestPicture.h"

namespace vadaz {

namespace {

// The plugin's pass timer prints one report line per this many render calls,
// each figure the average over them.
constexpr int kReportPeriod = 30;
// Untimed frames before each case: past the warm-up of the temporal passes,
// and debris is born.
constexpr int kWarmUpFrames = 8;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool HasParameter(const std::vector<ParameterDescription>& parameters, const std::string& name) {
    return ResolveParameterName(parameters, name).has_value();
}

}  // namespace

std::vector<BenchCase> BenchCases(const std::vector<ParameterDescription>& parameters) {
    const std::vector<BenchCase> fixed = {
        {"default", {}},
        {"Render Scale 50%", {{"Render_Scale", "50%"}}},
        {"Studio 3D + Volume 3D", {{"Studio_3D", "1"}, {"Volume_3D", "1"}}},
        {"motion reveal", {{"Motion_Mode", "Motion"}}},
    };
    std::vector<BenchCase> cases;
    for (const BenchCase& c : fixed) {
        // A plugin built without a set's parameters simply has no such case.
        const bool present = std::all_of(c.settings.begin(), c.settings.end(),
                                         [&](const auto& setting) { return HasParameter(parameters, setting.first); });
        if (present) cases.push_back(c);
    }
    const std::optional<std::size_t> material = ResolveParameterName(parameters, "Material");
    if (material && HasParameter(parameters, "Scope")) {
        for (const std::string& name : parameters[*material].elementNames) {
            if (name == "None" || name == "Auto") continue;  // no debris, or the effect's own material
            cases.push_back({"debris " + name, {{"Scope", "Person"}, {"Material", name}}});
        }
    }
    return cases;
}

bool SelectBenchCases(const std::vector<BenchCase>& all, const std::vector<std::string>& names,
                      std::vector<BenchCase>& picked, std::string& error) {
    if (names.empty()) {
        picked = all;
        return true;
    }
    std::vector<bool> chosen(all.size(), false);
    for (const std::string& name : names) {
        const std::string wanted = Lower(name);
        bool any = false;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const std::string caseName = Lower(all[i].name);
            if (!wanted.empty() && (caseName == wanted || caseName.rfind(wanted + " ", 0) == 0)) {
                chosen[i] = true;
                any = true;
            }
        }
        if (!any) {
            std::string known;
            for (const BenchCase& c : all) known += (known.empty() ? "" : ", ") + c.name;
            error = "--case wants one of " + known + " (or the first word of several), got \"" + name + "\"";
            return false;
        }
    }
    picked.clear();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (chosen[i]) picked.push_back(all[i]);
    }
    return true;
}

int InstancesPerFrame(double gpuMs) {
    if (!(gpuMs > 0.0)) return -1;
    return static_cast<int>(kFrameBudgetMs / gpuMs);
}

std::string HeadroomLine(const std::vector<std::pair<std::string, double>>& caseGpuMs) {
    char text[96];
    std::snprintf(text, sizeof(text), "  60 fps headroom, GPU ms per frame -> instances in %.1f ms:", kFrameBudgetMs);
    std::string line = text;
    const char* separator = " ";
    for (const auto& [name, ms] : caseGpuMs) {
        const int instances = InstancesPerFrame(ms);
        if (instances < 0) {
            std::snprintf(text, sizeof(text), " - -> -");
        } else {
            std::snprintf(text, sizeof(text), " %.2f -> %d", ms, instances);
        }
        line += separator + name + text;
        separator = ", ";
    }
    return line;
}

namespace {

const char kCopyVS[] = R"(#version 410 core
layout(location = 0) in vec2 position;
out vec2 uv;
void main() { uv = position * 0.5 + 0.5; gl_Position = vec4(position, 0.0, 1.0); }
)";

const char kCopyFS[] = R"(#version 410 core
in vec2 uv;
out vec4 fragColor;
uniform sampler2D src;
void main() { fragColor = texture(src, uv); }
)";

// Every ratio is to the copy's frame, as the plugin's whole frame is timed:
// that is the cost a host sees. The copy's own GPU time is kept beside it; on
// a software renderer it leaves out the fixed cost of a finished frame, and
// ratios to it would be out of all proportion.
struct CopyTimes {
    double ms = 0.0;     // wall time per frame, the renderer finished
    double gpuMs = 0.0;  // GPU elapsed time per frame, as the plugin's groups are measured
};

// The reference: one textured full-screen pass, what the cheapest effect costs.
class CopyPass {
public:
    // False with one line in error (the compiler's or linker's first) when the pass cannot be built.
    bool Create(std::string& error) {
        const GLuint vs = Stage(GL_VERTEX_SHADER, kCopyVS, error);
        const GLuint fs = Stage(GL_FRAGMENT_SHADER, kCopyFS, error);
        if (vs == 0 || fs == 0) {
            glDeleteShader(vs);
            glDeleteShader(fs);
            return false;
        }
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            char log[512] = {};
            glGetProgramInfoLog(program, sizeof(log), nullptr, log);
            error = "the copy pass does not link: " + FirstLine(log);
            Release();
            return false;
        }
        source = glGetUniformLocation(program, "src");
        const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        glGenVertexArrays(1, &vao);
        glGenBuffers(1, &vbo);
        glGenQueries(1, &query);
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return true;
    }
    // The output is not cleared between copies: the plugin's frames are not either.
    CopyTimes Measure(GLuint texture, GLuint framebuffer, int width, int height, int frames) const {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, width, height);
        Draw(texture);  // warm-up
        glFinish();
        CopyTimes times;
        for (int i = 0; i < frames; ++i) {
            const auto start = std::chrono::steady_clock::now();
            glBeginQuery(GL_TIME_ELAPSED, query);
            Draw(texture);
            glEndQuery(GL_TIME_ELAPSED);
            glFinish();  // the frame is only done when the renderer is
            const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
            GLuint64 nanos = 0;
            glGetQueryObjectui64v(query, GL_QUERY_RESULT, &nanos);
            times.ms += elapsed.count();
            times.gpuMs += static_cast<double>(nanos) / 1e6;
        }
        times.ms /= frames;
        times.gpuMs /= frames;
        return times;
    }
    void Release() {
        glDeleteProgram(program);
        glDeleteBuffers(1, &vbo);
        glDeleteVertexArrays(1, &vao);
        glDeleteQueries(1, &query);
        program = vbo = vao = query = 0;
    }

private:
    void Draw(GLuint texture) const {
        glUseProgram(program);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glUniform1i(source, 0);
        glBindVertexArray(vao);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glUseProgram(0);
    }
    // The compiled stage, or 0 with the compiler's first line in error.
    static GLuint Stage(GLenum type, const char* text, std::string& error) {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok != GL_TRUE) {
            char log[512] = {};
            glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
            error = std::string("the copy pass's ") + (type == GL_VERTEX_SHADER ? "vertex" : "fragment") +
                    " shader does not compile: " + FirstLine(log);
            glDeleteShader(shader);
            shader = 0;
        }
        return shader;
    }
    static std::string FirstLine(const char* log) {
        const std::string text = log;
        return text.substr(0, text.find('\n'));
    }
    GLuint program = 0, vao = 0, vbo = 0, query = 0;
    GLint source = -1;
};

struct CaseResult {
    BenchCase benchCase;
    double frameMs = 0.0;
    double gpuMs = 0.0;  // GPU time of the render call, between two timestamps
    CopyTimes copy;      // the copies measured just before and just after, averaged
    bool hasGroups = false;
    std::array<double, PassTimes::kGroups> groupMs = {};
    // What the plugin holds after the case's frames; none where the host
    // cannot stand between plugin and driver.
    std::optional<interposer::GpuMemory> memory;
};

struct SizeResult {
    PictureSize size;
    CopyTimes copy;  // every copy measurement at this size, averaged
    std::vector<CaseResult> cases;
};

// The plugin's pass timer is switched on by FX_PASS_TIMES as the library loads.
void SwitchOnPassTimer() {
#if defined(_WIN32)
    _putenv_s("FX_PASS_TIMES", "1");
#else
    setenv("FX_PASS_TIMES", "1", 1);
#endif
}

// Frames of the plugin with its pass-timer reports lined up: the timer counts
// render calls from the library's load and reports every kReportPeriod, so a
// case's timed frames start just after a report and last whole periods; then
// every report in them covers that case's frames only.
class FrameRunner {
public:
    FrameRunner(HostSession& session, PassTimesTap& tap, bool tapping) : session(session), tap(tap), tapping(tapping) {
        glGenQueries(2, stamps);
    }
    ~FrameRunner() { glDeleteQueries(2, stamps); }
    FrameRunner(const FrameRunner&) = delete;
    FrameRunner& operator=(const FrameRunner&) = delete;

    // Whether the case's frames can be lined up with reports: the tap runs and
    // the plugin reports (no report after a whole period: its timer is off).
    bool Timing() const { return tapping && (reportsSeen > 0 || calls < kReportPeriod); }

    // Untimed frames: at least kWarmUpFrames, then up to a report.
    void WarmUp() {
        const bool timing = Timing();
        for (int done = 0; done < kWarmUpFrames + kReportPeriod; ++done) {
            if (done >= kWarmUpFrames && (!timing || calls % kReportPeriod == phase)) break;
            Frame();
        }
    }

    // Timed frames: the wall time per frame, and the groups' average when
    // every report came where expected.
    void Timed(int frames, CaseResult& result) {
        double total = 0.0, gpuTotal = 0.0;
        int reports = 0;
        bool lined = Timing() && calls % kReportPeriod == phase;
        std::array<double, PassTimes::kGroups> sums = {};
        for (int i = 1; i <= frames; ++i) {
            total += Frame();
            gpuTotal += lastGpuMs;
            if (!reported) continue;
            lined = lined && i % kReportPeriod == 0;
            for (int g = 0; g < PassTimes::kGroups; ++g) sums[g] += times.ms[g];
            reports += 1;
        }
        result.frameMs = total / frames;
        result.gpuMs = gpuTotal / frames;
        result.hasGroups = lined && reports > 0 && reports * kReportPeriod == frames;
        if (result.hasGroups) {
            for (int g = 0; g < PassTimes::kGroups; ++g) result.groupMs[g] = sums[g] / reports;
        }
    }

    bool Failed() const { return failed; }
    // Group names as the plugin prints them; empty before its first report.
    const PassTimes& Reported() const { return times; }

private:
    // One frame: a new picture of the moving figure (not timed), the clock,
    // the render call alone timed with the renderer finished before and after.
    double Frame() {
        session.Input().Upload(
            MakeTestPicture(session.Width(), session.Height(), picture++, TestPictureKind::Figure).data());
        session.SetClock(hostTime);
        hostTime += 1.0 / 60.0;
        glFinish();
        const auto start = std::chrono::steady_clock::now();
        // Timestamps, not a time-elapsed query: the plugin's own pass timer
        // may hold one of those open, and they do not nest.
        glQueryCounter(stamps[0], GL_TIMESTAMP);
        const bool ok =
            session.Host().ProcessFrame(session.Instance(), &session.Input(), session.Output()) == FF_SUCCESS;
        glQueryCounter(stamps[1], GL_TIMESTAMP);
        glFinish();
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        GLuint64 began = 0, ended = 0;
        glGetQueryObjectui64v(stamps[0], GL_QUERY_RESULT, &began);
        glGetQueryObjectui64v(stamps[1], GL_QUERY_RESULT, &ended);
        lastGpuMs = ended > began ? static_cast<double>(ended - began) / 1e6 : 0.0;
        if (ok) {
            calls += 1;
        } else {
            failed = true;
        }
        reported = false;
        if (tapping) {
            if (!tap.Sync(times)) {
                tapping = false;  // the reader is stuck: no more groups, but the frames go on
            } else if (times.reports > reportsSeen) {
                reportsSeen = times.reports;
                phase = calls % kReportPeriod;  // a report the bench did not foresee sets the count right
                reported = true;
            }
        }
        return elapsed.count();
    }

    HostSession& session;
    PassTimesTap& tap;
    bool tapping;
    long calls = 0;  // successful render calls since the library loaded: all are the bench's
    int phase = 0;   // calls % kReportPeriod at which the plugin reports
    int reportsSeen = 0;
    bool reported = false;  // the last frame brought a report (in times)
    bool failed = false;
    PassTimes times;
    GLuint stamps[2] = {0, 0};
    double lastGpuMs = 0.0;  // GPU time of the last frame's render call
    int picture = 0;
    double hostTime = 1.0;
};

// A ratio, or none when the reference took no measurable time.
std::optional<double> Ratio(double value, double reference) {
    if (reference <= 0.0) return std::nullopt;
    return value / reference;
}

nlohmann::ordered_json Number(std::optional<double> value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

void PrintHeader(const PictureSize& size, int frames, const std::string& renderer) {
    std::printf("vadaz bench: %dx%d, a moving figure, %d timed frames per case, renderer %s\n", size.width, size.height,
                frames, renderer.c_str());
    std::printf("  whole frame (wall) and the plugin's pass groups (GPU), as multiples of a plain copy pass\n");
    if (interposer::Available()) {
        std::printf(
            "  GPU MB: texture and renderbuffer storage the plugin made and holds (level 0, 1 MB = 10^6 bytes)\n");
    } else {
        std::printf("  GPU MB: not measured on this platform\n");
    }
}

double Megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

void PrintColumns(const PassTimes& reported) {
    std::printf("  %-24s %10s %8s %8s |", "case", "frame ms", "ratio", "GPU MB");
    if (reported.reports > 0) {
        for (const std::string& name : reported.names) std::printf(" %7s", name.c_str());
    }
    std::printf("\n");
}

void PrintCopy(const CopyTimes& copy) {
    std::printf("  %-24s %10.3f %8.2f %8s | GPU %.3f ms\n", "plain copy pass", copy.ms, 1.0, "", copy.gpuMs);
}

void PrintCase(const CaseResult& result) {
    const std::optional<double> ratio = Ratio(result.frameMs, result.copy.ms);
    std::printf("  %-24s %10.3f %8.2f", result.benchCase.name.c_str(), result.frameMs, ratio ? *ratio : 0.0);
    if (result.memory) {
        std::printf(" %8.1f |", Megabytes(result.memory->StorageBytes()));
    } else {
        std::printf(" %8s |", "-");
    }
    for (int g = 0; g < PassTimes::kGroups; ++g) {
        const std::optional<double> groupRatio = Ratio(result.groupMs[g], result.copy.ms);
        if (result.hasGroups && groupRatio) {
            std::printf(" %7.2f", *groupRatio);
        } else {
            std::printf(" %7s", "-");
        }
    }
    std::printf("\n");
    std::fflush(stdout);
}

nlohmann::ordered_json ReportJson(const std::vector<SizeResult>& sizes, int frames, const std::string& renderer,
                                  const PassTimes& reported) {
    nlohmann::ordered_json report;
    report["renderer"] = renderer;
    report["timed_frames"] = frames;
    report["groups"] = nlohmann::ordered_json::array();
    if (reported.reports > 0) {
        for (const std::string& name : reported.names) report["groups"].push_back(name);
    }
    report["sizes"] = nlohmann::ordered_json::array();
    for (const SizeResult& size : sizes) {
        nlohmann::ordered_json entry;
        entry["width"] = size.size.width;
        entry["height"] = size.size.height;
        entry["copy_ms"] = size.copy.ms;
        entry["copy_gpu_ms"] = size.copy.gpuMs;
        entry["cases"] = nlohmann::ordered_json::array();
        for (const CaseResult& result : size.cases) {
            nlohmann::ordered_json c;
            c["name"] = result.benchCase.name;
            c["settings"] = nlohmann::ordered_json::object();
            for (const auto& setting : result.benchCase.settings) c["settings"][setting.first] = setting.second;
            c["frame_ms"] = result.frameMs;
            c["gpu_ms"] = result.gpuMs;
            c["instances_at_60fps"] = InstancesPerFrame(result.gpuMs);
            c["ratio"] = Number(Ratio(result.frameMs, result.copy.ms));
            c["copy_ms"] = result.copy.ms;
            c["copy_gpu_ms"] = result.copy.gpuMs;
            if (result.memory) {
                c["gpu_memory"] = {{"bytes", result.memory->StorageBytes()},
                                   {"texture_bytes", result.memory->textureBytes},
                                   {"renderbuffer_bytes", result.memory->renderbufferBytes},
                                   {"buffer_bytes", result.memory->bufferBytes}};
            } else {
                c["gpu_memory"] = nullptr;  // not measured on this platform
            }
            if (result.hasGroups && reported.reports > 0) {
                double total = 0.0;
                c["groups"] = nlohmann::ordered_json::object();
                for (int g = 0; g < PassTimes::kGroups; ++g) {
                    c["groups"][reported.names[g]] = {{"ms", result.groupMs[g]},
                                                      {"ratio", Number(Ratio(result.groupMs[g], result.copy.ms))}};
                    total += result.groupMs[g];
                }
                c["groups_ms"] = total;
                c["groups_ratio"] = Number(Ratio(total, result.copy.ms));
            } else {
                c["groups"] = nullptr;  // the plugin reported no pass times for these frames
                c["groups_ms"] = nullptr;
                c["groups_ratio"] = nullptr;
            }
            entry["cases"].push_back(c);
        }
        report["sizes"].push_back(entry);
    }
    return report;
}

int Complain(int status, const std::string& message) {
    std::fprintf(stderr, "vadaz bench: %s\n", message.c_str());
    return status;
}

}  // namespace

int RunBench(const BenchOptions& options) {
    const int frames = (std::max(options.frames, 1) + kReportPeriod - 1) / kReportPeriod * kReportPeriod;
    // The JSON file is checked before minutes of frames, and removed again when the run breaks off.
    std::ofstream json;
    if (!options.jsonPath.empty()) {
        json.open(options.jsonPath, std::ios::binary | std::ios::trunc);
        if (!json) return Complain(kExitBadInput, "cannot write " + options.jsonPath);
    }
    auto breakOff = [&](int status, const std::string& message) {
        if (json.is_open()) {
            json.close();
            std::remove(options.jsonPath.c_str());
        }
        return Complain(status, message);
    };

    // The group times reach us the way they reach a developer: as the
    // plugin's report lines on standard error, which the tap reads (and keeps
    // off the terminal: the table has them).
    SwitchOnPassTimer();
    PassTimesTap tap;
    const bool tapping = tap.Start(false);

    HostSession session;
    if (!session.Load(options.pluginPath)) return breakOff(kExitBadInput, session.Error());
    std::vector<BenchCase> cases;
    std::string error;
    if (!SelectBenchCases(BenchCases(session.Host().DescribeParameters()), options.cases, cases, error)) {
        return breakOff(kExitBadInput, error);
    }
    if (!session.StartGL()) return breakOff(kExitFailed, "no GL context: " + session.Error());
    const std::string renderer = session.Context().Renderer();

    CopyPass copy;
    if (!copy.Create(error)) return breakOff(kExitFailed, error);
    FrameRunner runner(session, tap, tapping);
    std::vector<SizeResult> results;
    // Counted once for the run: each case's instance replaces the last, whose
    // storage the plugin deletes, so what is left is what the case holds.
    if (interposer::Available()) interposer::StartCounting();
    for (const PictureSize& size : options.sizes) {
        SizeResult sizeResult;
        sizeResult.size = size;
        // The copy pass is timed before every case and after the last, so
        // each case's ratio is to copies measured next to it on a shared,
        // drifting machine.
        CopyTimes before;
        int copies = 0;
        for (std::size_t c = 0; c < cases.size(); ++c) {
            if (!session.CreateInstance(size.width, size.height)) return breakOff(kExitFailed, session.Error());
            auto measureCopy = [&]() {
                const CopyTimes times = copy.Measure(session.Input().Handle(), session.Output().Framebuffer(),
                                                     size.width, size.height, frames);
                sizeResult.copy.ms += times.ms;
                sizeResult.copy.gpuMs += times.gpuMs;
                copies += 1;
                return times;
            };
            if (c == 0) {
                session.Input().Upload(MakeTestPicture(size.width, size.height, 0, TestPictureKind::Figure).data());
                before = measureCopy();
                PrintHeader(size, frames, renderer);
            }
            for (const auto& setting : cases[c].settings) {
                if (!session.SetParameter(setting.first, setting.second))
                    return breakOff(kExitBadInput, session.Error());
            }
            CaseResult result;
            result.benchCase = cases[c];
            runner.WarmUp();
            runner.Timed(frames, result);
            if (interposer::Available()) result.memory = interposer::Counted();
            const CopyTimes after = measureCopy();
            result.copy.ms = 0.5 * (before.ms + after.ms);
            result.copy.gpuMs = 0.5 * (before.gpuMs + after.gpuMs);
            before = after;
            if (c == 0) {
                PrintColumns(runner.Reported());
                PrintCopy(result.copy);
            }
            PrintCase(result);
            sizeResult.cases.push_back(result);
        }
        std::vector<std::pair<std::string, double>> headroom;
        for (const CaseResult& result : sizeResult.cases) headroom.emplace_back(result.benchCase.name, result.gpuMs);
        std::printf("%s\n", HeadroomLine(headroom).c_str());
        std::fflush(stdout);
        if (copies > 0) {
            sizeResult.copy.ms /= copies;
            sizeResult.copy.gpuMs /= copies;
        }
        results.push_back(sizeResult);
    }
    copy.Release();
    session.DestroyInstance();
    interposer::StopCounting();

    int status = runner.Failed() ? kExitFailed : kExitDone;
    if (runner.Failed()) Complain(kExitFailed, "the plugin failed a frame");
    const std::string glErrors = session.TakeGLErrors();
    if (!glErrors.empty()) {
        Complain(kExitFailed, "GL errors:\n" + glErrors);
        status = kExitFailed;
    }
    if (runner.Reported().reports == 0) {
        Complain(0, "the plugin printed no pass times, so the table has no groups");
    }
    if (json.is_open()) {
        json << ReportJson(results, frames, renderer, runner.Reported())
                    .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
             << '\n';
        json.close();
        if (!json) return Complain(kExitFailed, "cannot write " + options.jsonPath);
    }
    return status;
}

}  // namespace vadaz
