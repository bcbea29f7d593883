// The opt-in performance log. While it is on (environment variable FX_PERF, or
// a "perf_on" entry in a settings folder) every effect instance measures the
// CPU time of its render call and the GPU time of its frame, and every five
// seconds appends one line to "perf.log" in the settings folder.
//
// The frame pipeline uses only the three calls at the bottom, on a
// `PerfStats` member:
//     PerfFrameBegin(perfStats);                         // frame start
//     PerfFrameEnd(perfStats, viewportW, viewportH, s, name);  // last step of a good frame
//     perfStats.Release();                               // GL teardown
// The `...At` forms beneath them take the clock, the switch and the plugin name
// as arguments so the logic can be driven without waiting for real time.
#pragma once

#include <string>
#include <vector>

#include "runtime/GL.h"

// ---------------------------------------------------------------------------
// Process-wide switch
// ---------------------------------------------------------------------------

// Source of the candidate settings folders (normally SettingsFolders()).
using FolderList = const std::vector<std::string>& (*)();

// The shared on/off decision and log folder, rescanned at most every three
// seconds by whichever instance asks first when a scan is due.
class PerfSwitch {
public:
    explicit PerfSwitch(FolderList folders);

    // Scans when due (or when the clock went back by more than the scan period
    // plus a margin), then answers the current decision and folder. The folder
    // is the candidate holding "perf_on", else the first candidate when the
    // decision is on, else empty.
    bool Query(double now, const std::string** folder);

    static constexpr double kScanPeriod = 3.0;

private:
    void Scan();

    FolderList folders;
    bool decision = false;
    std::string sharedFolder;
    double nextScan = 0.0;
    std::string probePath;  // reused so a scan does not allocate once warm
};

// The switch every instance of the process shares.
PerfSwitch& SharedPerfSwitch();

// ---------------------------------------------------------------------------
// Per-instance statistics
// ---------------------------------------------------------------------------

// One per effect instance; all zero at construction. Holds GL query objects
// once a timed frame has run: Release() them at GL teardown.
struct PerfStats {
    static constexpr int kSlots = 4;             // timestamp pairs in flight
    static constexpr double kCheckPeriod = 3.0;  // seconds between switch checks
    static constexpr double kWindow = 5.0;       // seconds per log line

    bool perfOn = false;
    bool perfQueriesMade = false;
    GLuint perfQueries[2 * kSlots] = {};  // slot s: 2s start, 2s + 1 end timestamp
    bool perfIssued[kSlots] = {};         // timestamps in flight, results not yet read
    int perfSlot = 0;                     // slot for the next frame
    double perfNextCheck = 0.0;           // seconds, monotonic
    double perfNextLine = 0.0;
    double perfWindowStart = 0.0;
    double perfFrameStart = 0.0;
    double cpuTotalMs = 0.0;
    double cpuMaxMs = 0.0;
    double gpuTotalMs = 0.0;
    double gpuMaxMs = 0.0;
    int perfFrames = 0;      // render calls ended in the window
    int gpuSamples = 0;      // GPU times collected in the window
    std::string perfFolder;  // folder of "perf.log", with its separator, or empty
    std::string perfPath;    // scratch for the log path, reused between lines

    // GL teardown, with the instance's context current: deletes the query
    // objects if they exist; the next timed frame makes new ones. Safe twice.
    void Release();

    PerfStats() = default;
    PerfStats(const PerfStats&) = delete;
    PerfStats& operator=(const PerfStats&) = delete;
};

// Frame start with an explicit clock (seconds) and switch.
void PerfFrameBeginAt(PerfStats& stats, double now, PerfSwitch& perfSwitch);

// Frame end with an explicit clock; pluginName is the 16-byte name field of
// the plugin's info record (not necessarily NUL-terminated). Answers true
// when this call wrote a line to the log.
bool PerfFrameEndAt(PerfStats& stats, double now, int viewportW, int viewportH, double renderScale,
                    const char* pluginName);

// One log line (without writing it): local time text, the name (at most 16
// characters), viewport, scale, fps and the GPU and CPU figures of the window.
// Answers the number of characters written into the buffer as snprintf does.
int FormatPerfLine(char* buffer, size_t size, const char* localTime, const char* pluginName, int viewportW,
                   int viewportH, double renderScale, double fps, double gpuAverageMs, double gpuMaxMs,
                   double cpuAverageMs, double cpuMaxMs);

// Seconds of the monotonic clock.
double PerfClockSeconds();

// ---------------------------------------------------------------------------
// Frame pipeline entry points (real clock, shared switch)
// ---------------------------------------------------------------------------

// After the field targets are ready and the host viewport was read, before
// the render scale is chosen.
void PerfFrameBegin(PerfStats& stats);

// The very last step of a successful render call, after ReportPassTimes():
// the host viewport's width and height, the render-scale factor and the
// plugin's name (16-byte field as in the info record, not necessarily
// NUL-terminated), which the caller looks up once rather than every frame.
void PerfFrameEnd(PerfStats& stats, int viewportW, int viewportH, double renderScale, const char* pluginName);
