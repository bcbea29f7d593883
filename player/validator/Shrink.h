// The failing-case minimiser: cuts a failing op sequence down to a short one
// that still fails the same way, so a report shows the calls that matter.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "player/validator/Ops.h"

namespace vadaz::validate {

// Greedy shrink: removes chunks (halves, quarters, ... single ops) as long as
// the sequence still fails in the same category; stops after budgetSeconds.
// run answers true when the sequence passes (like Executor::Run).
std::vector<Op> Shrink(const std::vector<Op>& ops, const std::string& category,
                       const std::function<bool(const std::vector<Op>&, Violation*)>& run, double budgetSeconds);

}  // namespace vadaz::validate
