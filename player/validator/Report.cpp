/*
 * Turns check results into console lines, a closing table and a JSON file. ResultWord and
 * CountResults supply the wording and the totals for console and file alike, so the two agree.
 * PrintLine takes a single check, while PrintSummary and WriteJson need the whole list.
 */
#include "player/validator/Report.h"
#include "player/media/FilePath.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "VadazVersion.h"

namespace vadaz::validate {

// Skipped is tested before passed, so a check with both flags set reads "skip". CountResults uses
// the same order, which keeps the words and the totals in step.
const char* ResultWord(const ValidatorCheck& c) {
    if (c.skipped) return "skip";
    return c.passed ? "pass" : "FAIL";
}

ResultCounts CountResults(const std::vector<ValidatorCheck>& checks) {
    ResultCounts counts;
    for (const ValidatorCheck& c : checks) {
        if (c.skipped) {
            ++counts.skipped;
        } else if (c.passed) {
            ++counts.passed;
        } else {
            ++counts.failed;
        }
    }
    return counts;
}

void PrintLine(const ValidatorCheck& c) {
    std::printf("%-4s  %-40s %8.2fs  %s\n", ResultWord(c), c.name.c_str(), c.seconds, c.detail.c_str());
    for (const std::string& line : c.sequence) std::printf("        %s\n", line.c_str());
    // Output to a file or pipe is buffered; flushing here gets the line out even if the process
    // dies in a later check.
    std::fflush(stdout);
}

bool WriteJson(const std::string& path, const ValidatorOptions& options, const ReportMachine& machine,
               const std::vector<ValidatorCheck>& checks) {
    const ResultCounts counts = CountResults(checks);
    // The ordered variant writes keys in the order they are added; the plain json type would sort
    // them.
    nlohmann::ordered_json report;
    report["plugin"] = options.pluginPath;
    report["vadaz_version"] = VADAZ_VERSION;
    report["gl_version"] = machine.glVersion;
    report["renderer"] = machine.renderer;
    report["gl_errors"] = machine.glErrors;
    report["level"] = options.level;
    report["seed"] = options.seed;
    report["passed"] = counts.passed;
    report["failed"] = counts.failed;
    report["skipped"] = counts.skipped;
    report["checks"] = nlohmann::ordered_json::array();
    for (const ValidatorCheck& c : checks) {
        // ResultWord is compared as a std::string because comparing two char pointers would
        // compare addresses. The file says "fail" where the console says "FAIL".
        report["checks"].push_back({{"name", c.name},
                                    {"result", ResultWord(c) == std::string("FAIL") ? "fail" : ResultWord(c)},
                                    {"passed", c.passed},
                                    {"skipped", c.skipped},
                                    {"seconds", c.seconds},
                                    {"detail", c.detail},
                                    {"sequence", c.sequence}});
    }
    std::ofstream file(PathOf(path), std::ios::binary | std::ios::trunc);
    // Plugin texts may hold any bytes: invalid UTF-8 is replaced, not a reason to fail.
    if (file) file << report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    // Closed before the state is tested, because buffered text may reach the disk only now and a
    // full disk shows up here. A file that never opened answers false as well.
    file.close();
    return static_cast<bool>(file);
}

void PrintSummary(const ValidatorOptions& options, const std::vector<ValidatorCheck>& checks) {
    std::printf("\n%-40s  %-6s %9s\n", "check", "result", "time");
    for (const ValidatorCheck& c : checks) {
        std::printf("%-40s  %-6s %8.2fs\n", c.name.c_str(), ResultWord(c), c.seconds);
    }
    const ResultCounts counts = CountResults(checks);
    std::printf("%d passed, %d failed, %d skipped\n", counts.passed, counts.failed, counts.skipped);
    if (counts.failed > 0)
        std::printf("reproduce with: --level %d --seed %llu\n", options.level,
                    static_cast<unsigned long long>(options.seed));
    std::fflush(stdout);
}

}  // namespace vadaz::validate
