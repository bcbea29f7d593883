#include "player/validator/Report.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "VadazVersion.h"

namespace vadaz::validate {

void PrintLine(const ValidatorCheck& c) {
    std::printf("%-4s  %-40s %8.2fs  %s\n", c.passed ? "pass" : "FAIL", c.name.c_str(), c.seconds, c.detail.c_str());
    for (const std::string& line : c.sequence) std::printf("        %s\n", line.c_str());
    std::fflush(stdout);
}

bool WriteJson(const std::string& path, const ValidatorOptions& options, const ReportMachine& machine,
               const std::vector<ValidatorCheck>& checks, int passed, int failed) {
    nlohmann::ordered_json report;
    report["plugin"] = options.pluginPath;
    report["vadaz_version"] = VADAZ_VERSION;
    report["gl_version"] = machine.glVersion;
    report["renderer"] = machine.renderer;
    report["level"] = options.level;
    report["seed"] = options.seed;
    report["passed"] = passed;
    report["failed"] = failed;
    report["checks"] = nlohmann::ordered_json::array();
    for (const ValidatorCheck& c : checks) {
        report["checks"].push_back({{"name", c.name},
                                    {"passed", c.passed},
                                    {"seconds", c.seconds},
                                    {"detail", c.detail},
                                    {"sequence", c.sequence}});
    }
    std::ofstream file(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    // Plugin texts may hold any bytes: invalid UTF-8 is replaced, not a reason to fail.
    if (file) file << report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    file.close();
    return static_cast<bool>(file);
}

void PrintSummary(const ValidatorOptions& options, const std::vector<ValidatorCheck>& checks, int& passed,
                  int& failed) {
    passed = 0;
    failed = 0;
    std::printf("\n%-40s  %-6s %9s\n", "check", "result", "time");
    for (const ValidatorCheck& c : checks) {
        std::printf("%-40s  %-6s %8.2fs\n", c.name.c_str(), c.passed ? "pass" : "FAIL", c.seconds);
        (c.passed ? passed : failed) += 1;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    if (failed > 0)
        std::printf("reproduce with: --level %d --seed %llu\n", options.level,
                    static_cast<unsigned long long>(options.seed));
    std::fflush(stdout);
}

}  // namespace vadaz::validate
