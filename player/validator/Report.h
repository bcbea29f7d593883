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
// The machine goes into the file too (GL version and renderer): a report a
// user sends from a show's machine must say which driver failed.
struct ReportMachine {
    std::string glVersion;
    std::string renderer;
};
bool WriteJson(const std::string& path, const ValidatorOptions& options, const ReportMachine& machine,
               const std::vector<ValidatorCheck>& checks, int passed, int failed);

}  // namespace vadaz::validate
