/*
 * Cuts a failing op list down by replaying smaller candidates through the caller's run callback
 * and keeping a candidate only when it fails in the wanted category. The tail after the reported
 * op goes first, then chunks whose size halves after a pass that removed nothing. The result is
 * therefore either the input itself or a list that was seen to fail.
 */
#include "player/validator/Shrink.h"

#include <algorithm>
#include <chrono>

namespace vadaz::validate {

std::vector<Op> Shrink(const std::vector<Op>& ops, const std::string& category,
                       const std::function<bool(const std::vector<Op>&, Violation*)>& run, double budgetSeconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    auto inBudget = [&] { return std::chrono::duration<double>(Clock::now() - start).count() < budgetSeconds; };
    auto stillFails = [&](const std::vector<Op>& candidate, Violation* v) {
        Violation local;
        if (!run(candidate, &local) && local.category == category) {
            if (v != nullptr) *v = local;
            return true;
        }
        return false;
    };

    std::vector<Op> current = ops;
    // Nothing after the op that showed the fault matters for most categories.
    Violation first;
    if (stillFails(current, &first) && first.op + 1 < current.size()) {
        std::vector<Op> cut(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(first.op + 1));
        if (stillFails(cut, nullptr)) current = cut;
    }
    // Ten ops from which nothing can be removed are tried in chunks of 5, then 2, then 1.
    std::size_t chunk = std::max<std::size_t>(1, current.size() / 2);
    while (inBudget()) {
        bool removed = false;
        for (std::size_t begin = 0; begin < current.size() && inBudget();) {
            const std::size_t end = std::min(current.size(), begin + chunk);
            std::vector<Op> candidate;
            candidate.reserve(current.size());
            candidate.insert(candidate.end(), current.begin(), current.begin() + static_cast<std::ptrdiff_t>(begin));
            candidate.insert(candidate.end(), current.begin() + static_cast<std::ptrdiff_t>(end), current.end());
            // After a removal begin stays put, because the following ops have slid into its place.
            // An empty candidate is not tried.
            if (!candidate.empty() && stillFails(candidate, nullptr)) {
                current = std::move(candidate);
                removed = true;
            } else {
                begin = end;
            }
        }
        if (chunk == 1 && !removed) break;
        if (!removed) chunk = std::max<std::size_t>(1, chunk / 2);
        chunk = std::min(chunk, std::max<std::size_t>(1, current.size() / 2));
    }
    return current;
}

}  // namespace vadaz::validate
