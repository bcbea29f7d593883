/*
 * Times groups of GL passes with one elapsed-time query per group and averages them over render
 * calls. Mark closes the running query and starts the next, Report closes the last one, reads the
 * results back and prints on schedule, and ReleaseContext gives the slot back. Query sets are
 * found by the GL context current on the calling thread, while the sums and the call count are
 * common to all contexts.
 */
#include "diagnostics/PassTimer.h"

#include <algorithm>
#include <iterator>

#include "platform/Platform.h"
#include "runtime/GL.h"

const char* const kPassGroupNames[kPassGroupCount] = {"stab",  "fields", "hist", "pre",
                                                      "state", "main",   "blit", "debris"};

PassTimer::PassTimer(bool enabledAtLoad) : enabled(enabledAtLoad) {}

PassTimer::ContextQueries* PassTimer::Find(void* context) {
    for (ContextQueries& set : sets) {
        if (set.context == context) return &set;
    }
    return nullptr;
}

PassTimer::ContextQueries* PassTimer::FindOrMake(void* context) {
    // A null context marks a free slot, so the lookup for null further down finds room for a new
    // one. Refusing a null argument first keeps a free slot from being answered as a match.
    if (!context) return nullptr;
    if (ContextQueries* set = Find(context)) return set;
    ContextQueries* set = Find(nullptr);
    if (!set) return nullptr;  // table full: this context goes untimed
    GL_CHECK(glGenQueries(kPassGroupCount, set->queries));
    set->context = context;
    std::fill(std::begin(set->used), std::end(set->used), false);
    set->open = -1;
    return set;
}

void PassTimer::EndOpen(ContextQueries& set) {
    if (set.open < 0) return;
    GL_CHECK(glEndQuery(GL_TIME_ELAPSED));
    set.open = -1;
}

void PassTimer::Mark(int group) {
    if (!enabled || group < 0 || group >= kPassGroupCount) return;
    std::lock_guard<std::mutex> hold(lock);
    ContextQueries* set = FindOrMake(platform::CurrentGLContext());
    if (!set) return;
    // GL allows one active GL_TIME_ELAPSED query at a time, so the previous group has to end
    // before this one begins.
    EndOpen(*set);
    GL_CHECK(glBeginQuery(GL_TIME_ELAPSED, set->queries[group]));
    set->used[group] = true;
    set->open = group;
}

bool PassTimer::Report(std::FILE* out) {
    if (!enabled) return false;
    std::lock_guard<std::mutex> hold(lock);
    if (void* context = platform::CurrentGLContext()) {
        if (ContextQueries* set = Find(context)) {
            EndOpen(*set);
            for (int g = 0; g < kPassGroupCount; ++g) {
                // A group not marked since the last collection has no new result. A result of
                // 2,500,000 ns adds 2.5 ms.
                if (!set->used[g]) continue;
                GLuint64 nanos = 0;
                glGetQueryObjectui64v(set->queries[g], GL_QUERY_RESULT, &nanos);  // waits for the GPU
                sums[g] += static_cast<double>(nanos) / 1e6;
                set->used[g] = false;
            }
        }
    }
    // Calls from different contexts share this count, so two instances reach 30 after 15 frames
    // each and the average is per render call.
    frames += 1;
    if (frames % kReportEvery != 0) return false;
    if (out) {
        std::fprintf(out,
                     "passes ms: stab %.3f fields %.3f hist %.3f pre %.3f state %.3f main %.3f blit %.3f "
                     "debris %.3f\n",
                     sums[0] / kReportEvery, sums[1] / kReportEvery, sums[2] / kReportEvery, sums[3] / kReportEvery,
                     sums[4] / kReportEvery, sums[5] / kReportEvery, sums[6] / kReportEvery, sums[7] / kReportEvery);
        std::fflush(out);
    }
    std::fill(std::begin(sums), std::end(sums), 0.0);
    return true;
}

void PassTimer::ReleaseContext() {
    if (!enabled) return;
    std::lock_guard<std::mutex> hold(lock);
    ContextQueries* set = Find(platform::CurrentGLContext());
    // With no current context the lookup matches a free slot, which holds no queries to delete.
    if (!set || !set->context) return;
    EndOpen(*set);
    glDeleteQueries(kPassGroupCount, set->queries);
    *set = ContextQueries{};
}

PassTimer& ProcessPassTimer() {
    static PassTimer timer(platform::HasEnv("FX_PASS_TIMES"));
    return timer;
}

namespace {
// Reads the switch while the library loads, not at the first frame.
const bool kPassTimerReadAtLoad = ProcessPassTimer().Enabled();
}  // namespace

void MarkPassGroup(int group) { ProcessPassTimer().Mark(group); }

void ReportPassTimes() { ProcessPassTimer().Report(stderr); }

void ReleasePassTimes() { ProcessPassTimer().ReleaseContext(); }
