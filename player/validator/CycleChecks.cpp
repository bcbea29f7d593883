// Instance cycles: open and close again and again; from level 5 GL objects
// must return to baseline, and on runs long enough to tell, memory must not
// keep growing.
#include "player/validator/Checks.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "player/validator/Resources.h"
#include "player/validator/Verdicts.h"

namespace vadaz::validate {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// ASan keeps freed memory in a quarantine of up to 256 MB, so resident memory
// grows by whatever the run frees until that is full. Filling it at over 1 MB
// a cycle takes under 256 cycles, before the settled half of a judged run
// begins (past cycle 420); LeakSanitizer judges leaks at exit.
constexpr double kResidentToleranceKBPerCycle = 1024.0;
#else
// Growth the live heap cannot see (mapped memory, a driver's own) that goes on
// cycle after cycle: more than the heap's own tolerance, as resident memory
// moves in whole pages and arenas. Steps of any size pass (Verdicts.h).
constexpr double kResidentToleranceKBPerCycle = 16.0;
#endif
// The live heap is exact, but a driver's caches (shader variants, scene
// memory) move it by a few MB with the state the last frames left behind. A
// line fitted through one sample a cycle evens that out over a long stretch:
// under llvmpipe our plugin's slope stayed within 1.3 kB a cycle over 800
// cycles but swung by up to 6 kB over 320, while a plugin keeping 10 kB a
// cycle fits at 10. So the heap is judged from 500 measured cycles up.
constexpr int kHeapJudgedFromCycles = 500;
constexpr double kHeapToleranceKBPerCycle = 3.0;
// Sizes of the cycled instances: few, all met before the measurement starts,
// since the host keeps an input texture and a framebuffer per size and new
// sizes would grow the heap by themselves. Wide and low, as in Checks.h.
constexpr int kCycleSizes[][2] = {{256, 4}, {400, 6}, {512, 8}, {640, 10}, {308, 5}};
constexpr int kCycleSizeCount = static_cast<int>(sizeof(kCycleSizes) / sizeof(kCycleSizes[0]));

}  // namespace

ValidatorCheck CheckCycles(Run& run, std::uint64_t seed, bool measure) {
    Random random(seed);
    const std::string name = measure ? "instance cycles: GL objects and memory" : "instance cycles";
    std::vector<Op> ops;
    const int bare = run.scale.bareCycles;
    const int anchored = run.scale.anchoredCycles;
    auto cycle = [&](int slot, bool render, int size) {
        const int w = kCycleSizes[size][0], h = kCycleSizes[size][1];
        ops.push_back(Create(slot, w, h));
        if (random.Chance(0.3)) RandomiseParameters(random, run.shapes, slot, ops);
        // Frames on a share of the cycles only: one frame costs more than a
        // whole open/close on llvmpipe, and the leaks show either way.
        const int frames = render ? random.Range(1, 2) : 0;
        for (int f = 0; f < frames; ++f) {
            SteadyClock(slot, f, ops);
            ops.push_back(Frame(slot, w, h));
        }
        ops.push_back(Simple(OpKind::Destroy, slot));
    };
    // Cycles with nothing else alive build and free every shared object.
    for (int i = 0; i < bare; ++i) cycle(0, true, random.Range(0, kCycleSizeCount - 1));
    // The rest keep one instance alive, as a host with a second slot does, so
    // shared programs stay compiled and the cycles are cheap.
    ops.push_back(Create(7, 512, 8));
    ops.push_back(Frame(7, 512, 8));
    // Memory is sampled after every cycle from the end of the warm-up fifth.
    const int warm = std::max(std::min(kCycleSizeCount, anchored), anchored / 5);
    for (int i = 0; i < anchored; ++i) {
        if (i >= warm) {
            Op mark = Simple(OpKind::Checkpoint, kNullSlot);
            mark.index = static_cast<FFUInt32>(i);
            ops.push_back(mark);
        }
        const bool second = random.Chance(0.05);
        if (i < kCycleSizeCount) {
            cycle(0, true, i);  // every size once, inside the warm-up
        } else {
            cycle(second ? 1 : 0, second || random.Chance(0.1), random.Range(0, kCycleSizeCount - 1));
        }
        if (random.Chance(0.05)) ops.push_back(Frame(7, 512, 8));
    }
    Op end = Simple(OpKind::Checkpoint, kNullSlot);
    end.index = static_cast<FFUInt32>(anchored);
    ops.push_back(end);
    ops.push_back(Simple(OpKind::Destroy, 7));

    GLObjectCounts baseline;
    // (cycle, bytes) samples of the whole process and of the live heap.
    std::vector<std::pair<double, double>> memory, heap;
    auto prepare = [&](Executor& executor) {
        if (!measure) return;
        executor.beginRun = [&] {
            baseline = CountGLObjects();
            memory.clear();
            heap.clear();
        };
        executor.endCategory = "GL objects";
        executor.checkpoint = [&](FFUInt32 index) {
            memory.emplace_back(index, static_cast<double>(ProcessMemoryBytes()));
            heap.emplace_back(index, static_cast<double>(LiveHeapBytes()));
        };
        executor.endCheck = [&]() -> std::string {
            const GLObjectCounts now = CountGLObjects();
            if (now != baseline) {
                return "GL objects not back to baseline after all instances were destroyed: " +
                       now.Difference(baseline) + " (baseline " + baseline.Describe() + ")";
            }
            return std::string();
        };
    };
    const int totalCycles = bare + anchored;
    ValidatorCheck check =
        RunOps(run, name, seed, ops,
               std::to_string(totalCycles) + " open/close cycles (" + std::to_string(bare) + " with no other instance)",
               prepare, 120.0);
    if (measure && check.passed) {
        const int measured = anchored - warm;
        // Figures for the report, "memory ...; live heap ...", as far as known.
        std::string figures, failure;
        char text[200];
        // Resident memory by its trend once settled; too short a run to tell
        // says so and is no failure.
        ResidentRule rule;
        rule.judgedFromCycles = kHeapJudgedFromCycles;
        rule.toleranceBytesPerCycle = kResidentToleranceKBPerCycle * 1024.0;
        const ResidentJudgement resident = JudgeResidentMemory(memory, rule);
        figures = resident.figures;
        if (resident.verdict == ResidentVerdict::Grows) failure = "process memory grows: ";
        // The live heap where the allocator tells it: what the plugin keeps
        // per cycle, besides anything the driver keeps for it.
        if (heap.size() >= 2 && heap.front().second > 0.0) {
            const double slope = FittedSlope(heap) / 1024.0;
            const bool judged = measured >= kHeapJudgedFromCycles;
            if (judged) {
                std::snprintf(text, sizeof(text),
                              "live heap %+.2f kB a cycle over %d cycles (fitted; tolerance %.1f kB)", slope, measured,
                              kHeapToleranceKBPerCycle);
            } else {
                std::snprintf(text, sizeof(text),
                              "live heap %+.2f kB a cycle over %d cycles (fitted; judged from %d cycles)", slope,
                              measured, kHeapJudgedFromCycles);
            }
            figures += (figures.empty() ? "" : "; ") + std::string(text);
            if (judged && slope > kHeapToleranceKBPerCycle) failure = "live heap grows: ";
        }
        check.detail += ", GL objects back to baseline";
        if (!figures.empty()) check.detail += "; " + figures;
        if (!failure.empty()) {
            check.passed = false;
            check.detail = failure + figures + "; GL objects back to baseline";
            check.sequence.push_back("seed " + std::to_string(run.options.seed) +
                                     ": memory is measured over the whole sequence; no shorter sequence applies");
        }
    }
    return check;
}

}  // namespace vadaz::validate
