// The validator's report: a line per check as it finishes, a summary table,
// and the same results as JSON.
#pragma once

#include <string>
#include <vector>

#include "player/validator/Validator.h"

namespace vadaz::validate {

void PrintLine(const ValidatorCheck& c);
// "pass", "FAIL" or "skip".
const char* ResultWord(const ValidatorCheck& c);

struct ResultCounts {
    int passed = 0, failed = 0, skipped = 0;
};
ResultCounts CountResults(const std::vector<ValidatorCheck>& checks);
// Prints the summary table and its "N passed, M failed, K skipped" line.
void PrintSummary(const ValidatorOptions& options, const std::vector<ValidatorCheck>& checks);
// The machine goes into the file too (GL version and renderer): a report a
// user sends from a show's machine must say which driver failed.
struct ReportMachine {
    std::string glVersion;
    std::string renderer;
    std::string glErrors;  // how GL errors were found (GLContext::ErrorSource)
};
bool WriteJson(const std::string& path, const ValidatorOptions& options, const ReportMachine& machine,
               const std::vector<ValidatorCheck>& checks);

}  // namespace vadaz::validate
