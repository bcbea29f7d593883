/*
 * Measures render calls and appends averaged figures to a log once per window. PerfFrameBeginAt
 * refreshes the on/off decision, collects GPU results that have arrived and stamps the frame's
 * start; PerfFrameEndAt stamps the end, adds the CPU time and, when the window is over, formats
 * and writes the line. GPU times come from a ring of timestamp pairs read some frames later, so
 * measuring does not stall the pipeline. Begin has to precede End in each frame, since End relies
 * on the start time and slot that Begin left in PerfStats.
 */
#include "diagnostics/PerfLog.h"

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "diagnostics/SettingsFolders.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "runtime/GL.h"

// ---------------------------------------------------------------------------
// Switch
// ---------------------------------------------------------------------------

namespace {
// A scheduled scan further ahead than this means the clock went back.
constexpr double kClockBackLimit = 10.0;
}  // namespace

PerfSwitch::PerfSwitch(FolderList folderList) : folders(folderList) {}

bool PerfSwitch::Query(double now, const std::string** folder) {
    // A scheduled scan lies at most 3 s ahead, so a far larger gap means the clock moved back:
    // with nextScan at 103 and now at 92, the gap of 11 forces a scan instead of an 11 s wait.
    if (now >= nextScan || nextScan - now > kClockBackLimit) {
        nextScan = now + kScanPeriod;
        Scan();
    }
    if (folder) *folder = &sharedFolder;
    return decision;
}

// The environment variable turns the log on by itself; a marker in a candidate folder does so too
// and also picks that folder, the first one found winning. Candidates must end in a separator,
// because the file name is appended directly.
void PerfSwitch::Scan() {
    decision = platform::HasEnv("FX_PERF");
    sharedFolder.clear();
    const std::vector<std::string>* candidates = folders ? &folders() : nullptr;
    if (!candidates) return;
    for (const std::string& candidate : *candidates) {
        probePath.assign(candidate);
        probePath.append("perf_on");
        if (platform::PathEntryExists(probePath)) {
            decision = true;
            sharedFolder.assign(candidate);
            return;
        }
    }
    if (decision && !candidates->empty()) sharedFolder.assign(candidates->front());
}

PerfSwitch& SharedPerfSwitch() {
    static PerfSwitch shared(&SettingsFolders);
    return shared;
}

// ---------------------------------------------------------------------------
// Per-instance statistics
// ---------------------------------------------------------------------------

namespace {

void StartWindow(PerfStats& stats, double now) {
    stats.perfFrames = 0;
    stats.gpuSamples = 0;
    stats.perfNextLine = now + PerfStats::kWindow;
    stats.perfWindowStart = now;
    stats.cpuTotalMs = stats.cpuMaxMs = 0.0;
    stats.gpuTotalMs = stats.gpuMaxMs = 0.0;
}

// Takes the results of every slot whose end timestamp has arrived; never waits.
void CollectGpuTimes(PerfStats& stats) {
    for (int s = 0; s < PerfStats::kSlots; ++s) {
        if (!stats.perfIssued[s]) continue;
        GLint available = 0;
        // The end timestamp was issued after the start, so once it is available the start can be
        // read without a stall.
        glGetQueryObjectiv(stats.perfQueries[2 * s + 1], GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available) continue;
        GLuint64 start = 0;
        GLuint64 end = 0;
        glGetQueryObjectui64v(stats.perfQueries[2 * s], GL_QUERY_RESULT, &start);
        glGetQueryObjectui64v(stats.perfQueries[2 * s + 1], GL_QUERY_RESULT, &end);
        // Cleared before the span is judged, so an unusable pair still gives its slot back.
        stats.perfIssued[s] = false;
        if (start >= end) continue;  // not a usable span
        const double ms = static_cast<double>(end - start) / 1e6;
        stats.gpuSamples += 1;
        stats.gpuTotalMs += ms;
        stats.gpuMaxMs = std::max(stats.gpuMaxMs, ms);
    }
}

void FormatLocalTime(char* buffer, size_t size, std::time_t when) {
    std::tm local{};
#if defined(_WIN32)
    const bool ok = localtime_s(&local, &when) == 0;
#else
    const bool ok = localtime_r(&when, &local) != nullptr;
#endif
    // strftime answers 0 when the text does not fit and leaves the contents undefined, so the
    // buffer is emptied.
    if (!ok || std::strftime(buffer, size, "%Y-%m-%d %H:%M:%S", &local) == 0) {
        if (size) buffer[0] = '\0';
    }
}

}  // namespace

void PerfStats::Release() {
    if (perfQueriesMade) glDeleteQueries(2 * kSlots, perfQueries);
    std::fill(std::begin(perfQueries), std::end(perfQueries), 0u);
    std::fill(std::begin(perfIssued), std::end(perfIssued), false);
    perfQueriesMade = false;
}

void PerfFrameBeginAt(PerfStats& stats, double now, PerfSwitch& perfSwitch) {
    if (now >= stats.perfNextCheck) {
        stats.perfNextCheck = now + PerfStats::kCheckPeriod;
        const std::string* folder = nullptr;
        const bool on = perfSwitch.Query(now, &folder);
        // Copied, because the switch clears and refills its own string at each scan.
        if (folder) stats.perfFolder.assign(*folder);
        if (!on) {
            stats.perfOn = false;
            return;
        }
        // Only the change from off to on starts a window here, so idle time does not lower the
        // first fps figure and a later check does not cut a running window short.
        if (!stats.perfOn) {
            StartWindow(stats, now);
            stats.perfOn = true;
        }
    } else if (!stats.perfOn) {
        return;
    }

    stats.perfFrameStart = now;
    if (!stats.perfQueriesMade) {
        GL_CHECK(glGenQueries(2 * PerfStats::kSlots, stats.perfQueries));
        stats.perfQueriesMade = true;
        std::fill(std::begin(stats.perfIssued), std::end(stats.perfIssued), false);
        stats.perfSlot = 0;
    }
    CollectGpuTimes(stats);
    // A slot whose last pair is still unread skips this frame's timestamps.
    if (!stats.perfIssued[stats.perfSlot])
        GL_CHECK(glQueryCounter(stats.perfQueries[2 * stats.perfSlot], GL_TIMESTAMP));
}

int FormatPerfLine(char* buffer, size_t size, const char* localTime, const char* pluginName, int viewportW,
                   int viewportH, double renderScale, double fps, double gpuAverageMs, double gpuMaxMs,
                   double cpuAverageMs, double cpuMaxMs) {
    // The 17th byte stays zero, so a name that fills its 16 bytes is still terminated.
    char name[17] = {};
    if (pluginName) std::strncpy(name, pluginName, 16);
    return std::snprintf(buffer, size,
                         "%s  %-16s  %5dx%-5d scale %3.0f%%  %5.1f fps  gpu %6.2f ms (max %6.2f)  "
                         "cpu %5.2f ms (max %5.2f)\n",
                         localTime ? localTime : "", name, viewportW, viewportH, renderScale * 100.0, fps, gpuAverageMs,
                         gpuMaxMs, cpuAverageMs, cpuMaxMs);
}

bool PerfFrameEndAt(PerfStats& stats, double now, int viewportW, int viewportH, double renderScale,
                    const char* pluginName) {
    if (!stats.perfOn) return false;
    // The same test as at frame start, and nothing here changes the flag in between, so start and
    // end stamps stay paired. A frame that never gets this far leaves its slot free, and the next
    // frame stamps the start again.
    if (stats.perfQueriesMade && !stats.perfIssued[stats.perfSlot]) {
        GL_CHECK(glQueryCounter(stats.perfQueries[2 * stats.perfSlot + 1], GL_TIMESTAMP));
        stats.perfIssued[stats.perfSlot] = true;
        stats.perfSlot = (stats.perfSlot + 1) % PerfStats::kSlots;
    }
    const double cpuMs = (now - stats.perfFrameStart) * 1000.0;
    stats.perfFrames += 1;
    stats.cpuTotalMs += cpuMs;
    stats.cpuMaxMs = std::max(stats.cpuMaxMs, cpuMs);
    if (now < stats.perfNextLine) return false;

    char localTime[32];
    FormatLocalTime(localTime, sizeof localTime, std::time(nullptr));
    // 300 frames over 5 s give 60 fps; the 1 ms floor keeps the divisor above zero.
    const double fps = stats.perfFrames / std::max(now - stats.perfWindowStart, 0.001);
    // GPU results arrive late, so they are counted apart from the frames; -1 in the line means
    // none arrived in this window.
    const double gpuAverage = stats.gpuSamples > 0 ? stats.gpuTotalMs / stats.gpuSamples : -1.0;
    const double cpuAverage = stats.cpuTotalMs / std::max(stats.perfFrames, 1);
    char line[256];
    const int length = FormatPerfLine(line, sizeof line, localTime, pluginName, viewportW, viewportH, renderScale, fps,
                                      gpuAverage, stats.gpuMaxMs, cpuAverage, stats.cpuMaxMs);

    bool written = false;
    stats.perfPath.assign(stats.perfFolder);
    stats.perfPath.append("perf.log");
    if (std::FILE* file = platform::OpenForAppend(stats.perfPath)) {
        // snprintf answers the length it wanted, or a negative value on error. With 300 wanted,
        // the 256-byte buffer holds 255 characters, and the last of them becomes the newline.
        size_t bytes = static_cast<size_t>(std::max(length, 0));
        if (bytes >= sizeof line) {  // absurd figures: keep the line whole and ended
            bytes = sizeof line - 1;
            line[bytes - 1] = '\n';
        }
        written = std::fwrite(line, 1, bytes, file) == bytes;
        // Buffered data may fail only at closing, so the close counts too; it stands first so that
        // it also runs after a short write.
        written = (std::fclose(file) == 0) && written;
    }
    // A line that could not be written is dropped; the next window starts anyway.
    StartWindow(stats, now);
    return written;
}

double PerfClockSeconds() { return static_cast<double>(platform::MonotonicNanos()) / 1e9; }

void PerfFrameBegin(PerfStats& stats) { PerfFrameBeginAt(stats, PerfClockSeconds(), SharedPerfSwitch()); }

void PerfFrameEnd(PerfStats& stats, int viewportW, int viewportH, double renderScale, const char* pluginName) {
    PerfFrameEndAt(stats, PerfClockSeconds(), viewportW, viewportH, renderScale, pluginName ? pluginName : "");
}
