// The validator against a tiny plugin built for these tests
// (tests/fixtures/broken_plugin.cpp): well-behaved it passes, and each fault
// it can be switched to is caught by the right check with a clear line and a
// short call sequence.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "player/cli/CommandLine.h"
#include "tests/common/CaseName.h"
#include "tests/common/TempPath.h"
#include "player/validator/Report.h"
#include "player/validator/Validator.h"

namespace {

struct FaultCase {
    const char* fault;  // VADAZ_FIXTURE_FAULT
    int level;
    const char* only;    // checks to run ("" = all of the level)
    const char* check;   // the check that must fail ("" = none)
    const char* detail;  // text its line must contain
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << "fault \"" << c.fault << "\" at level " << c.level << (c.check[0] ? " fails " : " passes") << c.check;
}

std::vector<vadaz::ValidatorCheck> Validate(const FaultCase& c, int* status) {
    setenv("VADAZ_FIXTURE_FAULT", c.fault, 1);
    vadaz::ValidatorOptions options;
    options.pluginPath = VADAZ_FIXTURE_PLUGIN_PATH;
    options.level = c.level;
    options.seed = 7;
    options.only = c.only;
    std::vector<vadaz::ValidatorCheck> results;
    *status = vadaz::RunValidator(options, &results);
    unsetenv("VADAZ_FIXTURE_FAULT");
    return results;
}

class ValidatorFaultTest : public ::testing::TestWithParam<FaultCase> {};

// Test that each deliberate fault fails its check, names the fault, and comes
// with a shortened call sequence that still shows it.
TEST_P(ValidatorFaultTest, CatchesFault) {
    const FaultCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (std::string(c.fault) == "heap") GTEST_SKIP() << "the sanitizer's allocator keeps no live heap count";
#endif
    int status = -1;
    const std::vector<vadaz::ValidatorCheck> results = Validate(c, &status);
    ASSERT_FALSE(results.empty());
    if (std::string(c.check).empty()) {
        EXPECT_EQ(status, 0);
        for (const auto& r : results) EXPECT_TRUE(r.passed) << r.name << ": " << r.detail;
        return;
    }
    EXPECT_EQ(status, 1);
    bool found = false;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& r = results[i];
        if (r.name != c.check) continue;
        found = true;
        if (std::string(c.only).empty()) {
            // The fault fails its own check only; a plugin crashing under one
            // leaves the checks after it to run.
            for (const auto& other : results) EXPECT_TRUE(other.passed || other.name == c.check) << other.name;
            if (std::string(c.fault) == "crash") {
                EXPECT_LT(i + 1, results.size()) << "no check ran after " << c.check;
            }
        }
        EXPECT_FALSE(r.passed);
        EXPECT_NE(r.detail.find(c.detail), std::string::npos) << r.detail;
        ASSERT_FALSE(r.sequence.empty());
        EXPECT_NE(r.sequence.front().find("seed 7"), std::string::npos) << r.sequence.front();
        // Header, the calls, and the closing "->" line: a handful of calls at most.
        EXPECT_LE(r.sequence.size(), 2u + 4u);
    }
    EXPECT_TRUE(found) << c.check;
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, ValidatorFaultTest,
    ::testing::Values(FaultCase{"", 5, "", "", ""}, FaultCase{"unit", 1, "", "first frames", "texture unit 3"},
                      FaultCase{"nan", 1, "", "first frames", "is not finite"},
                      FaultCase{"clear", 1, "", "first frames", "clear colour 0 0 0 0"},
                      FaultCase{"edge", 3, "picture edges", "picture edges", "\"defaults\", input GL_REPEAT"},
                      FaultCase{"hdr", 3, "host modes", "host modes", "mode HDR input, RGBA16F output"},
                      FaultCase{"leak", 5, "instance cycles", "instance cycles", "textures +"},
                      // 10 kB kept a cycle; level 10 has the 800 measured cycles the heap is judged on.
                      FaultCase{"heap", 10, "instance cycles", "instance cycles", "live heap grows"},
                      FaultCase{"", 10, "instance cycles", "", ""},
                      // Driver faults: each names the fault point where it shows.
                      FaultCase{"incomplete", 3, "GPU faults", "GPU faults",
                                "(framebuffer check: glCheckFramebufferStatus of framebuffer 4): glDrawArrays into"},
                      FaultCase{"cached", 3, "GPU faults", "GPU faults",
                                "(shader compile: glCompileShader of shader 3): a new instance made after the fault "
                                "could not be made"},
                      FaultCase{"halfmade", 3, "GPU faults", "GPU faults",
                                "(allocation: glTexImage2D 96x54 GL_RGBA16F): GL objects not freed once the instance "
                                "was gone: textures +"},
                      // What a card does and a software renderer forgives: each names what it saw.
                      FaultCase{"uninit", 3, "driver hazards", "driver hazards",
                                "it shows through glTexImage2D 96x54 GL_RGBA16F level 0 of texture "},
                      FaultCase{"loop", 3, "driver hazards", "driver hazards",
                                "feedback loop: glDrawArrays samples texture "},
                      // Every check of the level, so the ones after it show the run went on.
                      FaultCase{"crash", 4, "", "GPU faults",
                                "(shader compile: glCompileShader of shader 3): the session did not finish ("}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        // "unit_level1", "none_level10": the fault and the level, not the bytes of the case.
        return vadaz::CaseName(info.param.fault[0] != '\0' ? info.param.fault : "none") + "_level" +
               std::to_string(info.param.level);
    });

// Test that the JSON report holds what the run answered, check by check, and
// that a fault's sequence survives the trip.
TEST(ValidatorReportTest, JsonReadsBackAsTheRun) {
    const std::string path = vadaz::TestTempPath(".json");
    setenv("VADAZ_FIXTURE_FAULT", "nan", 1);
    vadaz::ValidatorOptions options;
    options.pluginPath = VADAZ_FIXTURE_PLUGIN_PATH;
    options.level = 1;
    options.seed = 7;
    options.jsonPath = path;
    std::vector<vadaz::ValidatorCheck> results;
    const int status = vadaz::RunValidator(options, &results);
    unsetenv("VADAZ_FIXTURE_FAULT");
    EXPECT_EQ(status, 1);

    std::ifstream file(path);
    ASSERT_TRUE(file.good()) << path;
    const nlohmann::json report = nlohmann::json::parse(file);
    std::filesystem::remove(path);
    EXPECT_EQ(report["plugin"], VADAZ_FIXTURE_PLUGIN_PATH);
    EXPECT_EQ(report["level"], 1);
    EXPECT_EQ(report["seed"], 7u);
    // The machine it ran on, for a report sent from somebody else's.
    EXPECT_FALSE(report["gl_version"].get<std::string>().empty());
    EXPECT_FALSE(report["renderer"].get<std::string>().empty());
    EXPECT_FALSE(report["vadaz_version"].get<std::string>().empty());
    ASSERT_EQ(report["checks"].size(), results.size());
    int failed = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const nlohmann::json& check = report["checks"][i];
        EXPECT_EQ(check["name"], results[i].name);
        EXPECT_EQ(check["passed"], results[i].passed);
        EXPECT_EQ(check["detail"], results[i].detail);
        EXPECT_EQ(check["sequence"].get<std::vector<std::string>>(), results[i].sequence);
        failed += results[i].passed ? 0 : 1;
    }
    EXPECT_GE(failed, 1);
    EXPECT_EQ(report["failed"], failed);
    EXPECT_EQ(report["passed"], static_cast<int>(results.size()) - failed);
    EXPECT_EQ(report["skipped"], 0);
    // How GL errors were found on this driver.
    EXPECT_FALSE(report["gl_errors"].get<std::string>().empty());
}

// Test that a skipped check is counted apart, neither passed nor failed, in
// the summary line and the JSON report, and says why.
TEST(ValidatorReportTest, SkippedIsNeitherPassedNorFailed) {
    struct Row {
        std::vector<vadaz::ValidatorCheck> checks;
        const char* summary;
        std::vector<const char*> results;
    };
    auto check = [](const char* name, bool passed, bool skipped) {
        vadaz::ValidatorCheck c;
        c.name = name;
        c.passed = passed;
        c.skipped = skipped;
        c.detail = skipped ? "this host cannot do it" : "";
        return c;
    };
    const Row rows[] = {
        {{check("a", true, false), check("b", false, true)}, "1 passed, 0 failed, 1 skipped", {"pass", "skip"}},
        {{check("a", false, false), check("b", false, true), check("c", true, false)},
         "1 passed, 1 failed, 1 skipped",
         {"fail", "skip", "pass"}},
        {{check("a", true, false)}, "1 passed, 0 failed, 0 skipped", {"pass"}},
    };
    for (const Row& row : rows) {
        const vadaz::validate::ResultCounts counts = vadaz::validate::CountResults(row.checks);
        EXPECT_EQ(std::to_string(counts.passed) + " passed, " + std::to_string(counts.failed) + " failed, " +
                      std::to_string(counts.skipped) + " skipped",
                  row.summary);
        testing::internal::CaptureStdout();
        vadaz::validate::PrintSummary(vadaz::ValidatorOptions(), row.checks);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(std::string(row.summary) + "\n"), std::string::npos) << printed;
        // The table's line of each check: its name, then its result word.
        for (std::size_t i = 0; i < row.checks.size(); ++i) {
            char line[80];
            std::snprintf(line, sizeof(line), "%-40s  %-6s", row.checks[i].name.c_str(), row.results[i]);
            std::string expected = line;
            if (expected.find("fail") != std::string::npos) expected.replace(expected.find("fail"), 4, "FAIL");
            EXPECT_NE(printed.find(expected), std::string::npos) << printed;
        }

        const std::string path = vadaz::TestTempPath(".json");
        ASSERT_TRUE(
            vadaz::validate::WriteJson(path, vadaz::ValidatorOptions(), {"4.1", "test", "debug output"}, row.checks));
        std::ifstream file(path);
        const nlohmann::json report = nlohmann::json::parse(file);
        std::filesystem::remove(path);
        EXPECT_EQ(report["passed"], counts.passed);
        EXPECT_EQ(report["failed"], counts.failed);
        EXPECT_EQ(report["skipped"], counts.skipped);
        ASSERT_EQ(report["checks"].size(), row.results.size());
        for (std::size_t i = 0; i < row.results.size(); ++i) {
            EXPECT_EQ(report["checks"][i]["result"], row.results[i]) << row.summary;
            EXPECT_EQ(report["checks"][i]["skipped"], row.checks[i].skipped);
            if (row.checks[i].skipped) {
                EXPECT_EQ(report["checks"][i]["passed"], false);
                EXPECT_EQ(report["checks"][i]["detail"], "this host cannot do it");
            }
        }
    }
}

// Test that bad command lines are refused with one line and good ones parse.
TEST(ValidatorOptionsTest, ParsesArguments) {
    struct Row {
        std::vector<std::string> args;
        bool ok;
    };
    const Row rows[] = {
        {{}, true},
        {{"plugin.so", "--level", "10", "--seed", "18446744073709551615", "--json", "out.json"}, true},
        {{"--level", "0"}, false},
        {{"--level", "11"}, false},
        {{"--level", "x"}, false},
        {{"--seed", "-1"}, false},
        {{"--seed"}, false},
        {{"--frobnicate"}, false},
        {{"a.so", "b.so"}, false},
        {{"--json", ""}, false},
    };
    for (const Row& row : rows) {
        vadaz::ValidatorOptions options;
        std::string error;
        const bool ok = vadaz::ParseValidatorOptions(row.args, options, error);
        EXPECT_EQ(ok, row.ok) << (row.args.empty() ? "(none)" : row.args[0]) << " " << error;
        if (!ok) {
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
