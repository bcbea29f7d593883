// End to end: the built `vadaz bench` times the built plugin at a tiny size and
// writes its figures as JSON; the pass groups come from the plugin's own
// timing report. Nothing here asserts a time: only that every figure is there.
#if defined(VADAZ_TOOL_PATH)

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/TempPath.h"
#include "tests/common/ToolRun.h"

namespace vadaz {
namespace {

RunResult Bench(const std::vector<std::string>& args) {
    std::string command = Quote(VADAZ_TOOL_PATH) + " bench --plugin " + Quote(VADAZ_PLUGIN_PATH);
    for (const std::string& arg : args) command += " " + Quote(arg);
    return RunCaptured(command, TestTempPath(""));
}

bool IsNumberAtLeastZero(const nlohmann::json& value) { return value.is_number() && value.get<double>() >= 0.0; }

// Test that a tiny real run writes every size, case, group, copy and GPU
// memory figure, names the groups as the plugin does, keeps the report lines
// off the terminal, and prints each size's 60 fps headroom by the frames' GPU time.
TEST(BenchTool, JsonHoldsEveryFigureOfARun) {
    const std::string path = TestTempPath(".json");
    const RunResult run =
        Bench({"--size", "32x32,48x27", "--frames", "1", "--case", "debris Fragment", "--json", path});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("passes ms:"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("debris Fragment"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("plain copy pass"), std::string::npos) << run.out;

    const nlohmann::json report = nlohmann::json::parse(ReadFile(path), nullptr, false);
    std::remove(path.c_str());
    ASSERT_FALSE(report.is_discarded());
    const std::vector<std::string> groups = {"stab", "fields", "hist", "pre", "state", "main", "blit", "debris"};
    EXPECT_EQ(report["groups"].get<std::vector<std::string>>(), groups);
    EXPECT_EQ(report["timed_frames"], 30);  // whole reports of the plugin's timer
    EXPECT_TRUE(report["renderer"].is_string());
    for (const std::string& group : groups) EXPECT_NE(run.out.find(group), std::string::npos) << group;

    ASSERT_EQ(report["sizes"].size(), 2u);
    const int sizes[2][2] = {{32, 32}, {48, 27}};
    for (int s = 0; s < 2; ++s) {
        const nlohmann::json& size = report["sizes"][s];
        EXPECT_EQ(size["width"], sizes[s][0]);
        EXPECT_EQ(size["height"], sizes[s][1]);
        EXPECT_TRUE(IsNumberAtLeastZero(size["copy_ms"])) << size;
        EXPECT_TRUE(IsNumberAtLeastZero(size["copy_gpu_ms"])) << size;
        ASSERT_EQ(size["cases"].size(), 1u);
        const nlohmann::json& c = size["cases"][0];
        EXPECT_EQ(c["name"], "debris Fragment");
        EXPECT_EQ(c["settings"]["Scope"], "Person");
        EXPECT_EQ(c["settings"]["Material"], "Fragment");
        for (const char* key : {"frame_ms", "ratio", "copy_ms", "copy_gpu_ms", "groups_ms"}) {
            EXPECT_TRUE(IsNumberAtLeastZero(c[key])) << key << ": " << c;
        }
        ASSERT_TRUE(c["groups"].is_object()) << c;
        ASSERT_EQ(c["groups"].size(), groups.size());
        double total = 0.0;
        for (const std::string& group : groups) {
            EXPECT_TRUE(IsNumberAtLeastZero(c["groups"][group]["ms"])) << group << ": " << c;
            EXPECT_TRUE(c["groups"][group].contains("ratio")) << group;
            total += c["groups"][group]["ms"].get<double>();
        }
        EXPECT_NEAR(c["groups_ms"].get<double>(), total, 1e-6 * (1.0 + total));
        // The headroom: the frame's GPU time and the instances it leaves room for at 60 fps.
        ASSERT_TRUE(c["gpu_ms"].is_number()) << c;
        const double gpuMs = c["gpu_ms"].get<double>();
        EXPECT_GT(gpuMs, 0.0) << c;
        EXPECT_EQ(c["instances_at_60fps"].get<int>(), static_cast<int>(1000.0 / 60.0 / gpuMs)) << c;
        // The plugin holds at least its fixed analysis targets; what it holds
        // in pictures is its textures and renderbuffers.
        ASSERT_TRUE(c["gpu_memory"].is_object()) << c;
        const nlohmann::json& memory = c["gpu_memory"];
        EXPECT_GT(memory["bytes"].get<double>(), 1e6) << memory;
        EXPECT_EQ(memory["bytes"].get<double>(),
                  memory["texture_bytes"].get<double>() + memory["renderbuffer_bytes"].get<double>())
            << memory;
        EXPECT_TRUE(IsNumberAtLeastZero(memory["buffer_bytes"])) << memory;
    }
    // One headroom line per size, naming the case.
    std::size_t lines = 0;
    for (std::size_t at = run.out.find("60 fps headroom"); at != std::string::npos;
         at = run.out.find("60 fps headroom", at + 1)) {
        const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
        EXPECT_NE(line.find("debris Fragment "), std::string::npos) << line;
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << run.out;
    EXPECT_NE(run.out.find("GPU MB"), std::string::npos) << run.out;
}

// Test that a case name that picks nothing and a JSON file that cannot be
// written stop the run before any frame: one line, status 2, no file left.
TEST(BenchTool, BadCaseOrUnwritableJsonIsOneLineBeforeAnyFrame) {
    const std::string path = TestTempPath(".json");
    const struct {
        std::vector<std::string> args;
        const char* mentions;
    } cases[] = {
        {{"--case", "nothing", "--json", path}, "\"nothing\""},
        {{"--json", "/nonexistent-folder/bench.json"}, "/nonexistent-folder/bench.json"},
    };
    for (const auto& c : cases) {
        const RunResult run = Bench(c.args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_EQ(run.out.find("vadaz bench:"), std::string::npos) << run.out;
        EXPECT_FALSE(std::ifstream(path).good()) << "left " << path;
    }
}

}  // namespace
}  // namespace vadaz

#endif
