// Instance cycles: open and close again and again; from level 5 GL objects
// must return to baseline and memory must stay flat.
#include "player/validator/Checks.h"

#include <algorithm>
#include <cstdio>

#include "player/validator/Resources.h"

namespace vadaz::validate {


#if defined(__SANITIZE_ADDRESS__)
// ASan keeps freed memory in a quarantine of up to 256 MB, so resident memory
// grows by that much without any leak; LeakSanitizer checks leaks instead.
constexpr double kMemoryToleranceMB = 320.0;
#else
constexpr double kMemoryToleranceMB = 48.0;
#endif

ValidatorCheck CheckCycles(Run& run, std::uint64_t seed, bool measure) {
    Random random(seed);
    const std::string name = measure ? "instance cycles: GL objects and memory" : "instance cycles";
    std::vector<Op> ops;
    const int bare = run.scale.bareCycles;
    const int anchored = run.scale.anchoredCycles;
    auto cycle = [&](int slot, bool render) {
        const int w = random.Range(256, 512), h = random.Range(4, 8);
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
    for (int i = 0; i < bare; ++i) cycle(0, true);
    // The rest keep one instance alive, as a host with a second slot does, so
    // shared programs stay compiled and the cycles are cheap.
    ops.push_back(Create(7, 512, 8));
    ops.push_back(Frame(7, 512, 8));
    // Memory samples: after the warm-up fifth, half way, and at the end.
    const int warm = std::max(1, anchored / 5);
    const int half = std::max(warm, anchored / 2 + anchored / 10);
    for (int i = 0; i < anchored; ++i) {
        if (i == warm || i == half) {
            Op mark = Simple(OpKind::Checkpoint, kNullSlot);
            mark.index = i == warm ? 0 : 1;
            ops.push_back(mark);
        }
        const bool second = random.Chance(0.05);
        cycle(second ? 1 : 0, second || random.Chance(0.1));
        if (random.Chance(0.05)) ops.push_back(Frame(7, 512, 8));
    }
    Op end = Simple(OpKind::Checkpoint, kNullSlot);
    end.index = 2;
    ops.push_back(end);
    ops.push_back(Simple(OpKind::Destroy, 7));

    GLObjectCounts baseline;
    std::size_t memory[3] = {0, 0, 0};
    std::size_t heap[3] = {0, 0, 0};
    auto prepare = [&](Executor& executor) {
        if (!measure) return;
        executor.beginRun = [&] { baseline = CountGLObjects(); };
        executor.endCategory = "GL objects";
        executor.checkpoint = [&](FFUInt32 index) {
            if (index < 3) {
                memory[index] = ProcessMemoryBytes();
                heap[index] = LiveHeapBytes();
            }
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
    const double mb = 1024.0 * 1024.0;
    const int totalCycles = bare + anchored;
    ValidatorCheck check =
        RunOps(run, name, seed, ops,
               std::to_string(totalCycles) + " open/close cycles (" + std::to_string(bare) + " with no other instance)",
               prepare, 120.0);
    if (measure && check.passed && memory[0] != 0 && memory[2] != 0) {
        // A leak grows steadily; driver and allocator caches level off. Both
        // the whole measured stretch and its last part must stay in tolerance.
        const double grown = (static_cast<double>(memory[2]) - static_cast<double>(memory[0])) / mb;
        const double late = (static_cast<double>(memory[2]) - static_cast<double>(memory[1])) / mb;
        const int measured = anchored - warm;
        char text[200];
        std::snprintf(
            text, sizeof(text),
            "; memory %.1f -> %.1f -> %.1f MB over %d cycles (%+.1f MB, last part %+.1f MB, tolerance %.0f MB)",
            memory[0] / mb, memory[1] / mb, memory[2] / mb, measured, grown, late, kMemoryToleranceMB);
        check.detail += text;
        check.detail += ", GL objects back to baseline";
        // The live heap is exact where resident memory moves in pages. It is
        // reported, not judged: under llvmpipe a minimal plugin that compiles
        // and draws one program per instance grows by about 300 kB a cycle
        // while keeping nothing itself, so the driver's share cannot be told
        // from a plugin's leak here.
        const int lateCycles = anchored - half;
        const double heapLate = (static_cast<double>(heap[2]) - static_cast<double>(heap[1]));
        const bool heapKnown = heap[1] != 0 && heap[2] != 0 && lateCycles > 0;
        if (heapKnown) {
            std::snprintf(text, sizeof(text), "; live heap %+.1f kB over the last %d cycles (%+.2f kB a cycle)",
                          heapLate / 1024.0, lateCycles, heapLate / 1024.0 / lateCycles);
            check.detail += text;
        }
        if (grown > kMemoryToleranceMB || late > kMemoryToleranceMB / 2) {
            check.passed = false;
            check.detail = "process memory grows: " + check.detail.substr(check.detail.find("memory"));
            check.sequence.push_back("seed " + std::to_string(run.options.seed) +
                                     ": memory is measured over the whole sequence; no shorter sequence applies");
        }
    }
    return check;
}

}  // namespace vadaz::validate
