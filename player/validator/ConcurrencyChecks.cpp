// Several instances: interleaved on one context, and on two contexts from two
// threads.
#include "player/validator/Checks.h"

#include <algorithm>
#include <thread>

namespace vadaz::validate {

// Builds one list of calls that hops between instances at random, so state one instance leaves in
// the shared context meets the next one's frame. RunOps then plays it, and shrinks it on failure.
ValidatorCheck CheckInterleaved(Run& run, std::uint64_t seed) {
    Random random(seed);
    std::vector<Op> ops;
    const int count = run.scale.interleaved;
    std::vector<std::pair<int, int>> sizes;
    for (int s = 0; s < count; ++s) {
        // Every slot gets its own width, while the height cycles through 4 to 8: slots 0, 1 and 2
        // are 384x4, 416x6 and 448x8.
        sizes.emplace_back(384 + 32 * s, 4 + (s * 7) % 5);
        ops.push_back(Create(s, sizes.back().first, sizes.back().second));
    }
    for (int f = 0; f < run.scale.interleavedFrames; ++f) {
        const int s = random.Range(0, count - 1);
        if (random.Chance(0.3)) RandomiseParameters(random, run.shapes, s, ops);
        // Now and then the slot is closed and reopened just before its frame. It comes back at its
        // recorded size, which the Frame below relies on.
        if (random.Chance(0.08)) {
            ops.push_back(Simple(OpKind::Destroy, s));
            ops.push_back(
                Create(s, sizes[static_cast<std::size_t>(s)].first, sizes[static_cast<std::size_t>(s)].second));
        }
        SteadyClock(s, f, ops);
        ops.push_back(Frame(s, sizes[static_cast<std::size_t>(s)].first, sizes[static_cast<std::size_t>(s)].second));
    }
    return RunOps(run, "instances interleaved", seed, ops,
                  std::to_string(count) + " instances on one context, frames in random order");
}

ValidatorCheck CheckThreads(Run& run, std::uint64_t seed) {
    const std::string name = "two contexts on two threads";
    // Each thread writes only its own entry and the caller reads them after both joins, so no lock
    // is needed.
    struct ThreadResult {
        bool ok = true;
        std::string message;
        std::vector<Op> ops;
        std::size_t at = 0;
        int frames = 0;
    };
    ThreadResult results[2];
    // The prototype and the plugin's one-time GL set-up happen on this thread
    // first, as on a host that loaded the plugin before its render threads ran.
    {
        FFInstanceID first = run.host.CreateInstance(16, 16);
        if (first == nullptr) return Fail(name, "the plugin created no instance (code 18, 16x16)");
        run.host.DestroyInstance(first);
    }
    const int rounds = run.scale.threadRounds;
    // Captures locals by reference, which holds because both threads are joined before the
    // function returns.
    auto work = [&](int t) {
        ThreadResult& result = results[t];
        GLContext context;
        if (!context.Create()) {
            result.ok = false;
            result.message = "thread " + std::to_string(t) + ": " + context.CreationError();
            return;
        }
        // Each thread draws from its own generator, so its calls depend on the seed and thread
        // number alone, not on scheduling.
        Random random(seed + static_cast<std::uint64_t>(t) * 7919u);
        for (int r = 0; r < rounds; ++r) {
            // Sizes differ by thread and round: thread 1 in round 2 uses 402x6 for slot 0 and
            // 402x10 for slot 1. The six frames alternate between the two slots.
            const int w = 384 + 16 * t + r, h = 4 + r;
            result.ops.push_back(Create(0, w, h));
            result.ops.push_back(Create(1, w, h + 4));
            for (int f = 0; f < 6; ++f) {
                const int slot = f % 2;
                if (random.Chance(0.3)) RandomiseParameters(random, run.shapes, slot, result.ops);
                SteadyClock(slot, f, result.ops);
                result.ops.push_back(slot == 0 ? Frame(0, w, h) : Frame(1, w, h + 4));
            }
            result.ops.push_back(Simple(OpKind::Destroy, 0));
            result.ops.push_back(Simple(OpKind::Destroy, 1));
        }
        Executor executor(run.host, context);
        Violation violation;
        if (!executor.Run(result.ops, &violation)) {
            result.ok = false;
            result.message = "thread " + std::to_string(t) + ": " + violation.message;
            // Index of the failing call, from which the report below cuts its excerpt.
            result.at = violation.op;
        }
        result.frames = executor.FramesRendered();
        context.Destroy();
    };
    std::thread a(work, 0);
    std::thread b(work, 1);
    a.join();
    b.join();
    // Makes the run's own context current on this thread again for whatever uses it next.
    run.context.MakeCurrent();
    for (int t = 0; t < 2; ++t) {
        // If both threads failed, only thread 0 is reported.
        if (results[t].ok) continue;
        ValidatorCheck check = Fail(name, results[t].message);
        check.sequence.push_back("seed " + std::to_string(run.options.seed) + " (check seed " + std::to_string(seed) +
                                 "); thread " + std::to_string(t) + "'s calls up to the failure, while thread " +
                                 std::to_string(1 - t) + " rendered on its own context:");
        // Lists at most the last 40 calls, ending with the failing one: a failure at index 99
        // gives end 100 and begin 60, printed as calls 61 to 100. When the context could not be
        // created, ops is empty, end is 0 and nothing is listed.
        const std::size_t end = std::min(results[t].at + 1, results[t].ops.size());
        const std::size_t begin = end > 40 ? end - 40 : 0;
        for (std::size_t i = begin; i < end; ++i) {
            check.sequence.push_back(std::to_string(i + 1) + ". " + Describe(results[t].ops[i]));
        }
        return check;
    }
    return Pass(name, std::to_string(rounds) + " create/render/destroy rounds per thread, " +
                          std::to_string(results[0].frames + results[1].frames) + " frames");
}

}  // namespace vadaz::validate
