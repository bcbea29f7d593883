/*
 * Times a plain textured copy and the plugin's render call in the same way: glFinish drains the
 * renderer, a steady clock gives the wall time and GL queries give the GPU time. FrameRunner
 * counts successful render calls and remembers the remainder at which the plugin's pass timer
 * reports. WarmUp draws until that remainder comes round, and Timed has to follow it directly, or
 * the first report would mix in earlier frames. Both classes own GL objects, so the context must
 * be current from their creation to their clean-up.
 */
#include "player/cli/BenchRunner.h"

#include <GL/glew.h>

#include <chrono>
#include <cstdlib>

#include "player/media/TestPicture.h"
#include "player/session/GLProgram.h"

namespace vadaz {

namespace {

// Untimed frames before each case: past the warm-up of the temporal passes,
// and debris is born.
constexpr int kWarmUpFrames = 8;

// Positions from -1 to 1 become texture coordinates from 0 to 1: the corner (-1, 1) reads (0, 1).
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

}  // namespace

// The plugin's pass timer is switched on by FX_PASS_TIMES as the library loads.
void SwitchOnPassTimer() {
#if defined(_WIN32)
    _putenv_s("FX_PASS_TIMES", "1");
#else
    // The last argument overwrites a value already in the environment.
    setenv("FX_PASS_TIMES", "1", 1);
#endif
}

bool CopyPass::Create(std::string& error) {
    program = BuildProgram(kCopyVS, kCopyFS, "the copy pass", error);
    // No other GL object exists yet at this point, so a failed Create leaves nothing to release.
    if (program == 0) return false;
    source = glGetUniformLocation(program, "src");
    // In strip order: the first three corners make one triangle, the last three the other, and
    // together they fill the viewport.
    const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glGenQueries(1, &query);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    // The vertex array remembers attribute 0 and its buffer, so both can be unbound and Draw binds
    // the vertex array alone.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
}

// frames is the divisor of both averages and must be at least 1. The framebuffer stays bound and
// the viewport stays set on return.
CopyTimes CopyPass::Measure(unsigned int texture, unsigned int framebuffer, int width, int height, int frames) const {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    Draw(texture);  // warm-up
    // Keeps the untimed draw's work out of the first timed frame.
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
        // Read after the clock has stopped, and before the next glBeginQuery on the same query
        // replaces the result.
        glGetQueryObjectui64v(query, GL_QUERY_RESULT, &nanos);
        times.ms += elapsed.count();
        times.gpuMs += static_cast<double>(nanos) / 1e6;
    }
    times.ms /= frames;
    times.gpuMs /= frames;
    return times;
}

void CopyPass::Release() {
    glDeleteProgram(program);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteQueries(1, &query);
    // GL ignores the name 0 in these deletes, so a second Release does no harm.
    program = vbo = vao = query = 0;
}

void CopyPass::Draw(unsigned int texture) const {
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

FrameRunner::FrameRunner(HostSession& session, PassTimesTap& tap, bool tapping)
    : session(session), tap(tap), tapping(tapping) {
    glGenQueries(2, stamps);
}

FrameRunner::~FrameRunner() { glDeleteQueries(2, stamps); }

// Stops where a report has just come out. With phase 0 and calls at 30, eight frames reach 38 and
// 22 more reach 60. The longest regular wait is 8 + 29 = 37 frames, so the loop's own bound
// matters only when failed frames hold calls back or phase moves.
void FrameRunner::WarmUp() {
    const bool timing = Timing();
    for (int done = 0; done < kWarmUpFrames + kReportPeriod; ++done) {
        if (done >= kWarmUpFrames && (!timing || calls % kReportPeriod == phase)) break;
        Frame();
    }
}

void FrameRunner::Timed(int frames, CaseResult& result) {
    double total = 0.0, gpuTotal = 0.0;
    int reports = 0;
    bool lined = Timing() && calls % kReportPeriod == phase;
    std::array<double, PassTimes::kGroups> sums = {};
    for (int i = 1; i <= frames; ++i) {
        total += Frame();
        gpuTotal += lastGpuMs;
        if (!reported) continue;
        // One report away from a multiple of the period clears lined for the rest of the case, as
        // its figures would cover frames of another.
        lined = lined && i % kReportPeriod == 0;
        for (int g = 0; g < PassTimes::kGroups; ++g) sums[g] += times.ms[g];
        reports += 1;
    }
    result.frameMs = total / frames;
    result.gpuMs = gpuTotal / frames;
    // Each period must have reported: over 60 frames, two reports give 2 * 30 = 60, while a lost
    // one gives 30 and the groups are dropped. A frame count that is not a multiple of 30 never
    // passes.
    result.hasGroups = lined && reports > 0 && reports * kReportPeriod == frames;
    if (result.hasGroups) {
        // Each report averages the same number of frames, so the plain mean of the reports is the
        // mean over the frames.
        for (int g = 0; g < PassTimes::kGroups; ++g) result.groupMs[g] = sums[g] / reports;
    }
}

double FrameRunner::Frame() {
    session.Input().Upload(
        MakeTestPicture(session.Width(), session.Height(), picture++, TestPictureKind::Figure).data());
    session.SetClock(hostTime);
    // The plugin's clock advances by a fixed step however long the frame took, and runs on from
    // case to case.
    hostTime += 1.0 / 60.0;
    // Finishes the upload before the clock starts.
    glFinish();
    const auto start = std::chrono::steady_clock::now();
    // Timestamps, not a time-elapsed query: the plugin's own pass timer
    // may hold one of those open, and they do not nest.
    glQueryCounter(stamps[0], GL_TIMESTAMP);
    const bool ok = session.Host().ProcessFrame(session.Instance(), &session.Input(), session.Output()) == FF_SUCCESS;
    glQueryCounter(stamps[1], GL_TIMESTAMP);
    glFinish();
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    GLuint64 began = 0, ended = 0;
    glGetQueryObjectui64v(stamps[0], GL_QUERY_RESULT, &began);
    glGetQueryObjectui64v(stamps[1], GL_QUERY_RESULT, &ended);
    // The stamps are unsigned: an end before the start would wrap to a huge time.
    lastGpuMs = ended > began ? static_cast<double>(ended - began) / 1e6 : 0.0;
    if (ok) {
        calls += 1;
    } else {
        // Stays set once a call has failed; such a call is not added to calls, which has to keep
        // step with the plugin's own count.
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

}  // namespace vadaz
