// The pass timing report: when FX_PASS_TIMES exists as the library loads, the
// frame pipeline brackets its pass groups with GPU elapsed-time queries and
// every 30 render calls prints the average milliseconds per group to standard
// error. The state is process-wide and shared by all instances; hosts render
// instances on several threads (one context each), so it is behind a lock.
//
// Frame pipeline use:
//     MarkPassGroup(kPassStab); ... MarkPassGroup(kPassDebris);  // at each group's start
//     ReportPassTimes();                                         // end of a good frame, before PerfFrameEnd
//     ReleasePassTimes();                                        // GL teardown
#pragma once

#include <cstdio>
#include <mutex>

#include "runtime/GL.h"

// Pass groups, in the order the pipeline reaches them.
enum PassGroup : int {
    kPassStab = 0,
    kPassFields,
    kPassHist,
    kPassPre,
    kPassState,
    kPassMain,
    kPassBlit,
    kPassDebris,
    kPassGroupCount
};

// Names printed for the groups, in group order.
extern const char* const kPassGroupNames[kPassGroupCount];

class PassTimer {
public:
    static constexpr int kReportEvery = 30;  // render calls per report line
    // GL query objects belong to one context, so each context that times
    // frames gets its own query set; the sums and the call count are shared.
    static constexpr int kMaxContexts = 8;

    explicit PassTimer(bool enabled);

    bool Enabled() const { return enabled; }

    // Ends the running group's query (if any) and begins group g's, in the
    // GL context current now. Does nothing when disabled.
    void Mark(int group);

    // Ends the running group, adds every finished group's time (waiting for
    // the GPU), counts the render call and every kReportEvery calls prints one
    // line to out. Answers true when it printed.
    bool Report(std::FILE* out);

    // GL teardown in the current context: ends a running query and deletes
    // this context's query set. Another instance still timing in the same
    // context simply makes a new set at its next marker.
    void ReleaseContext();

    int Frames() const {
        std::lock_guard<std::mutex> hold(lock);
        return frames;
    }

    PassTimer(const PassTimer&) = delete;
    PassTimer& operator=(const PassTimer&) = delete;

private:
    struct ContextQueries {
        void* context = nullptr;  // null: slot free
        GLuint queries[kPassGroupCount] = {};
        bool used[kPassGroupCount] = {};  // ran since the last collection
        int open = -1;                    // group whose query is running
    };

    ContextQueries* Find(void* context);
    ContextQueries* FindOrMake(void* context);
    static void EndOpen(ContextQueries& set);

    const bool enabled;
    mutable std::mutex lock;  // over the sets, the sums and the count
    ContextQueries sets[kMaxContexts];
    double sums[kPassGroupCount] = {};  // milliseconds since the last report
    int frames = 0;                     // collections since load
};

// The process's timer, switched on or off once when the library loads.
PassTimer& ProcessPassTimer();

// Frame pipeline entry points on the process's timer (group: a PassGroup).
void MarkPassGroup(int group);
void ReportPassTimes();
void ReleasePassTimes();
