// The vadaz command line: help and version for every command, and every bad
// value one line naming the option, status 2.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VadazVersion.h"
#include "player/cli/CommandLine.h"

namespace vadaz {
namespace {

// Feeds argument lists to ParseCommandLine and checks both results: the returned ParseOutcome and
// the CommandLine it fills. When run is true, the options are in the member named after the
// command. When it is false, status tells the two endings apart: 0 with text in output for help
// and version, 2 with a message in error for a refusal. Tables cover the endings that do not run,
// and the last test reads filled options.
TEST(CommandLine, HelpAndVersionAnswerZeroWithText) {
    const struct {
        std::vector<std::string> args;
        const char* shows;
    } cases[] = {
        {{"--help"}, "render"},
        {{"render", "--help"}, "--save-preset"},
        {{"bench", "--help"}, "--frames"},
        {{"validate", "--help"}, "--level"},
        {{"info", "--help"}, "--plugin"},
        {{"--version"}, VADAZ_VERSION},
    };
    for (const auto& c : cases) {
        CommandLine line;
        const ParseOutcome outcome = ParseCommandLine(c.args, line);
        EXPECT_FALSE(outcome.run) << c.args[0];
        EXPECT_EQ(outcome.status, 0) << c.args[0];
        EXPECT_NE(outcome.output.find(c.shows), std::string::npos) << outcome.output;
        EXPECT_TRUE(outcome.error.empty()) << outcome.error;
    }
}

// Numbers must be decimal and used up whole, so "10abc" and "0x10" are refused rather than read as
// 10 or 0. The large seed is 2^64, one more than an unsigned 64-bit value can hold.
TEST(CommandLine, BadValuesAreOneLineNamingTheOptionStatusTwo) {
    const struct {
        std::vector<std::string> args;
        const char* mentions;
    } cases[] = {
        {{}, "command"},
        {{"frob"}, "unknown command frob"},
        {{"bench", "--frames", "10abc"}, "--frames"},
        {{"bench", "--frames", "0x10"}, "--frames"},
        {{"bench", "--size", "8x8"}, "--size"},
        {{"render", "-o", "x.mp4", "--size", "8x8"}, "--size"},  // one limit for every command
        {{"validate", "--level", "11"}, "--level"},
        {{"validate", "--seed", "-1"}, "--seed"},
        {{"validate", "--seed", "18446744073709551616"}, "--seed"},
        {{"info", "a.so", "b.so"}, "b.so"},
        {{"render", "-o", "x.mp4", "--bpm", "0x10"}, "--bpm"},
        {{"render", "-o", "x.mp4", "--preset", "p.txt"}, "--preset"},
        {{"render", "-o", "x.mp4", "--save-preset", "p"}, "--save-preset"},
        {{"render", "-o", "x.mp4", "--loud"}, "--loud"},
    };
    for (const auto& c : cases) {
        CommandLine line;
        const ParseOutcome outcome = ParseCommandLine(c.args, line);
        // The first row has no arguments, and back() on an empty vector is undefined, so it gets a
        // label of its own.
        const std::string shown = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_FALSE(outcome.run) << shown;
        EXPECT_EQ(outcome.status, 2) << shown;
        EXPECT_NE(outcome.error.find(c.mentions), std::string::npos) << outcome.error;
        EXPECT_EQ(outcome.error.find('\n'), std::string::npos) << outcome.error;
    }
}

TEST(CommandLine, SharedOptionsFillTheirCommand) {
    CommandLine line;
    ParseOutcome outcome = ParseCommandLine({"bench", "p.so", "--size", "320x180", "--frames", "5"}, line);
    ASSERT_TRUE(outcome.run) << outcome.error;
    EXPECT_EQ(line.command, "bench");
    EXPECT_EQ(line.bench.pluginPath, "p.so");
    ASSERT_EQ(line.bench.sizes.size(), 1u);
    EXPECT_EQ(line.bench.sizes[0].width, 320);
    EXPECT_EQ(line.bench.sizes[0].height, 180);
    EXPECT_EQ(line.bench.frames, 5);

    // Clears the bench values, so the render checks see only what this parse sets.
    line = CommandLine();
    outcome = ParseCommandLine(
        {"render", "-o", "o.mp4", "--preset", "a.json", "--save-preset", "b.JSON", "--frames", "3", "--frames", "4"},
        line);
    ASSERT_TRUE(outcome.run) << outcome.error;
    EXPECT_EQ(line.render.presetPath, "a.json");
    // The preset extension is accepted in capitals too, while the table above refuses a name with
    // none.
    EXPECT_EQ(line.render.savePresetPath, "b.JSON");
    EXPECT_EQ(line.render.frames, 4);  // a repeated option keeps its last value

    line = CommandLine();
    outcome = ParseCommandLine({"validate"}, line);
    ASSERT_TRUE(outcome.run) << outcome.error;
    // Only checked for being filled in, because the default path depends on where the tool is
    // located.
    EXPECT_FALSE(line.validate.pluginPath.empty());  // the plugin next to the tool
}

}  // namespace
}  // namespace vadaz
