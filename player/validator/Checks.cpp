/*
 * Builds the results that checks return, and plays a list of calls against the plugin for them.
 * RunOps makes one Executor on the run's context, lets the caller hook into it, then plays the
 * calls. A clean run becomes a Pass; a violation becomes a Fail whose sequence holds the seeds,
 * the shortened calls and the final message.
 */
#include "player/validator/Checks.h"

#include "player/validator/Shrink.h"

namespace vadaz::validate {

ValidatorCheck Pass(const std::string& name, const std::string& detail) {
    ValidatorCheck c;
    c.name = name;
    c.detail = detail;
    return c;
}

ValidatorCheck Fail(const std::string& name, const std::string& detail) {
    ValidatorCheck c = Pass(name, detail);
    c.passed = false;
    return c;
}

ValidatorCheck Skip(const std::string& name, const std::string& why) {
    ValidatorCheck c = Pass(name, why);
    // A skipped check also counts as not passed, so readers must look at skipped to tell it from a
    // failure.
    c.passed = false;
    c.skipped = true;
    return c;
}

ValidatorCheck RunOps(Run& run, const std::string& name, std::uint64_t seed, const std::vector<Op>& ops,
                      const std::string& passDetail, const std::function<void(Executor&)>& prepare,
                      double shrinkBudget) {
    Executor executor(run.host, run.context);
    if (prepare) prepare(executor);
    Violation violation;
    if (executor.Run(ops, &violation)) {
        return Pass(name, passDetail + ", " + std::to_string(executor.FramesRendered()) + " frames");
    }
    ValidatorCheck check = Fail(name, violation.message);
    // Replays go through the same executor, so hooks set by prepare apply to every shortened
    // candidate too.
    auto replay = [&](const std::vector<Op>& candidate, Violation* v) { return executor.Run(candidate, v); };
    const std::vector<Op> shortest = Shrink(ops, violation.category, replay, shrinkBudget);
    Violation last;
    // Played once more because the shortened sequence may fail with another message; if it yields
    // none, the first violation's message is reported.
    replay(shortest, &last);
    check.sequence.push_back("seed " + std::to_string(run.options.seed) + " (check seed " + std::to_string(seed) +
                             "); shortest failing sequence: " + std::to_string(shortest.size()) + " of " +
                             std::to_string(ops.size()) + " calls");
    for (std::size_t i = 0; i < shortest.size(); ++i) {
        check.sequence.push_back(std::to_string(i + 1) + ". " + Describe(shortest[i]));
    }
    check.sequence.push_back("-> " + (last.message.empty() ? violation.message : last.message));
    return check;
}

}  // namespace vadaz::validate
