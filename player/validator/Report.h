// The validator's report: a line per check as it finishes, a summary table,
// and the same results as JSON.
#pragma once

#include <string>
#include <vector>

#include "player/validator/Validator.h"

namespace vadaz::validate {

void PrintLine(const ValidatorCheck& c);
// Prints the summary table and counts the results.
void PrintSummary(const ValidatorOptions& options, const std::vector<ValidatorCheck>& checks, int& passed, int& failed);
bool WriteJson(const std::string& path, const ValidatorOptions& options, const std::vector<ValidatorCheck>& checks,
               int passed, int failed);

}  // namespace vadaz::validate
