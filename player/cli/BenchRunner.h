// The bench's measuring: a plain copy pass, the reference every ratio is to,
// and the plugin's frames timed with its pass-timer reports lined up.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "player/cli/BenchCommand.h"
#include "player/interposer/GLInterposer.h"
#include "player/session/HostSession.h"
#include "player/session/PassTimesTap.h"

namespace vadaz {

// The plugin's pass timer prints one report line per this many render calls,
// each figure the average over them.
constexpr int kReportPeriod = 30;

// Every ratio is to the copy's frame, as the plugin's whole frame is timed:
// that is the cost a host sees. The copy's own GPU time is kept beside it; on
// a software renderer it leaves out the fixed cost of a finished frame, and
// ratios to it would be out of all proportion.
struct CopyTimes {
    double ms = 0.0;     // wall time per frame, the renderer finished
    double gpuMs = 0.0;  // GPU elapsed time per frame, as the plugin's groups are measured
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
void SwitchOnPassTimer();

// The reference: one textured full-screen pass, what the cheapest effect costs.
class CopyPass {
public:
    CopyPass() = default;
    ~CopyPass() = default;  // Release() while the context is current
    CopyPass(const CopyPass&) = delete;
    CopyPass& operator=(const CopyPass&) = delete;

    // False with one line in error (the compiler's or linker's first) when the pass cannot be built.
    bool Create(std::string& error);
    // The output is not cleared between copies: the plugin's frames are not either.
    CopyTimes Measure(unsigned int texture, unsigned int framebuffer, int width, int height, int frames) const;
    void Release();

private:
    void Draw(unsigned int texture) const;

    unsigned int program = 0, vao = 0, vbo = 0, query = 0;
    int source = -1;
};

// Frames of the plugin with its pass-timer reports lined up: the timer counts
// render calls from the library's load and reports every kReportPeriod, so a
// case's timed frames start just after a report and last whole periods; then
// every report in them covers that case's frames only.
class FrameRunner {
public:
    FrameRunner(HostSession& session, PassTimesTap& tap, bool tapping);
    ~FrameRunner();
    FrameRunner(const FrameRunner&) = delete;
    FrameRunner& operator=(const FrameRunner&) = delete;

    // Whether the case's frames can be lined up with reports: the tap runs and
    // the plugin reports (no report after a whole period: its timer is off).
    bool Timing() const { return tapping && (reportsSeen > 0 || calls < kReportPeriod); }

    // Untimed frames: at least the warm-up, then up to a report.
    void WarmUp();

    // Timed frames: the wall time per frame, and the groups' average when
    // every report came where expected.
    void Timed(int frames, CaseResult& result);

    bool Failed() const { return failed; }
    // Group names as the plugin prints them; empty before its first report.
    const PassTimes& Reported() const { return times; }

private:
    // One frame: a new picture of the moving figure (not timed), the clock,
    // the render call alone timed with the renderer finished before and after.
    double Frame();

    HostSession& session;
    PassTimesTap& tap;
    bool tapping;
    long calls = 0;  // successful render calls since the library loaded: all are the bench's
    int phase = 0;   // calls % kReportPeriod at which the plugin reports
    int reportsSeen = 0;
    bool reported = false;  // the last frame brought a report (in times)
    bool failed = false;
    PassTimes times;
    unsigned int stamps[2] = {0, 0};
    double lastGpuMs = 0.0;  // GPU time of the last frame's render call
    int picture = 0;
    double hostTime = 1.0;
};

}  // namespace vadaz
