// `vadaz bench` arguments and the cases it times: the size list, the case
// names a user types, and which cases a plugin's parameters give. Pure, no GL.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/cli/BenchCommand.h"
#include "player/cli/CommandLine.h"

namespace vadaz {
namespace {

// Drives the bench command from raw arguments to the list of cases it would time. The first two
// tests go through ParseCommandLine and read the result from line.bench; the other two give
// BenchCases invented parameter descriptions made by Named, and SelectBenchCases a fixed list of
// cases. Names reduces cases to their names, so one comparison checks content and order together.
// In the tables an empty expected list marks a refused row.
TEST(BenchOptions, SizeListTakesEverySizeOrRefusesTheWholeList) {
    const struct {
        const char* text;
        std::vector<PictureSize> sizes;  // empty: refused
        const char* named;               // the item the one-line error quotes
    } cases[] = {
        {"640x360", {{640, 360}}, nullptr},
        {"640x360,1920x1080,3840x2160", {{640, 360}, {1920, 1080}, {3840, 2160}}, nullptr},
        {"16x16,8192x8192", {{16, 16}, {8192, 8192}}, nullptr},  // the limits every command has
        {"32x32,32x32", {{32, 32}, {32, 32}}, nullptr},          // a size twice is measured twice
        {"640x360,8x8", {}, "\"8x8\""},
        {"640x360,8193x16", {}, "\"8193x16\""},
        {"640x360,", {}, "\"\" in"},
        {",640x360", {}, "\"\" in"},
        {"640x360,,1920x1080", {}, "\"\" in"},
        {"640x360;1920x1080", {}, "640x360;1920x1080"},
        {"640x360, 1920x1080", {}, "\" 1920x1080\""},
        {"", {}, "\"\""},
        {"640", {}, "\"640\""},
    };
    for (const auto& c : cases) {
        // A fresh line for each row keeps the sizes of an earlier row out of the count below.
        CommandLine line;
        const ParseOutcome outcome = ParseCommandLine({"bench", "--size", c.text}, line);
        if (!c.sizes.empty()) {
            ASSERT_TRUE(outcome.run) << c.text << ": " << outcome.error;
            // The count has to match before the loop may index both lists, so this is an ASSERT; a
            // mismatch ends the whole test, not just the row.
            ASSERT_EQ(line.bench.sizes.size(), c.sizes.size()) << c.text;
            for (std::size_t i = 0; i < c.sizes.size(); ++i) {
                EXPECT_EQ(line.bench.sizes[i].width, c.sizes[i].width) << c.text;
                EXPECT_EQ(line.bench.sizes[i].height, c.sizes[i].height) << c.text;
            }
            // Accepted rows must leave here: their named is nullptr, which the string search below
            // cannot take.
            continue;
        }
        EXPECT_FALSE(outcome.run) << c.text;
        EXPECT_EQ(outcome.status, 2) << c.text;
        EXPECT_NE(outcome.error.find("--size"), std::string::npos) << outcome.error;
        // The quoted item shows which part was refused: "640x360,8x8" has to name "8x8", not the
        // valid first size. Only a comma separates items, so the semicolon row comes back as one
        // piece.
        EXPECT_NE(outcome.error.find(c.named), std::string::npos) << outcome.error;
        EXPECT_EQ(outcome.error.find('\n'), std::string::npos) << outcome.error;
    }
}

// With no options there is one size, 640x360, and an empty case list, the request that
// SelectBenchCases answers with every case.
TEST(BenchOptions, DefaultsAndRepeatedCases) {
    CommandLine line;
    ParseOutcome outcome = ParseCommandLine({"bench"}, line);
    ASSERT_TRUE(outcome.run) << outcome.error;
    ASSERT_EQ(line.bench.sizes.size(), 1u);
    EXPECT_EQ(line.bench.sizes[0].width, 640);
    EXPECT_EQ(line.bench.sizes[0].height, 360);
    EXPECT_TRUE(line.bench.cases.empty());
    EXPECT_TRUE(line.bench.jsonPath.empty());

    // Start again from defaults, so that what is checked next comes from this parse alone.
    line = CommandLine();
    outcome = ParseCommandLine(
        {"bench", "--case", "default", "--case", "debris Fragment", "--json", "out/bench.txt", "--frames", "1"}, line);
    ASSERT_TRUE(outcome.run) << outcome.error;
    // The names stay as typed, in order and with their spaces; matching them to cases is left to
    // SelectBenchCases.
    EXPECT_EQ(line.bench.cases, (std::vector<std::string>{"default", "debris Fragment"}));
    EXPECT_EQ(line.bench.jsonPath, "out/bench.txt");
    EXPECT_EQ(line.bench.frames, 1);

    outcome = ParseCommandLine({"bench", "--json", ""}, line);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.error.find("--json"), std::string::npos) << outcome.error;
}

// Builds a parameter as a plugin would describe it: with labels it is an option, without them a
// standard value. The type is chosen before the labels are moved out, since options may no longer
// be read afterwards.
ParameterDescription Named(const std::string& name, std::vector<std::string> options = {}) {
    ParameterDescription p;
    p.name = name;
    p.type = options.empty() ? FF_TYPE_STANDARD : FF_TYPE_OPTION;
    p.elementNames = std::move(options);
    return p;
}

std::vector<std::string> Names(const std::vector<BenchCase>& cases) {
    std::vector<std::string> names;
    for (const BenchCase& c : cases) names.push_back(c.name);
    return names;
}

// None and Auto give no debris case of their own, so the four Material labels yield two: Fragment
// and Sand Dust.
TEST(BenchCases, EveryMaterialOnThePersonAndOnlySetsThePluginCanTake) {
    // No Studio_3D: that set is left out rather than refused mid-run.
    const std::vector<ParameterDescription> parameters = {
        Named("Volume_3D"),
        Named("Render_Scale", {"Auto", "Full", "75%", "50%"}),
        Named("Motion_Mode", {"Off", "Motion"}),
        Named("Material", {"None", "Auto", "Fragment", "Sand Dust"}),
        Named("Scope", {"All", "Person"}),
    };
    const std::vector<BenchCase> cases = BenchCases(parameters);
    EXPECT_EQ(Names(cases), (std::vector<std::string>{"default", "Render Scale 50%", "motion reveal", "debris Fragment",
                                                      "debris Sand Dust"}));
    // A debris case carries two settings, the scope first and then the material, both as option
    // labels rather than indices.
    ASSERT_EQ(cases.back().settings.size(), 2u);
    EXPECT_EQ(cases.back().settings[0].first, "Scope");
    EXPECT_EQ(cases.back().settings[0].second, "Person");
    EXPECT_EQ(cases.back().settings[1].second, "Sand Dust");

    // Without a person scope debris would never be born: no debris cases.
    EXPECT_EQ(Names(BenchCases({Named("Material", {"None", "Fragment"})})), (std::vector<std::string>{"default"}));
}

// A name matches a full case name whatever its letter case, or the leading whole words of several.
// One unknown name refuses the request even beside a valid one, as in "default" with "nothing".
TEST(BenchCases, NamesPickACaseOrAFamilyAndUnknownNamesAreOneLine) {
    const std::vector<BenchCase> all = {
        {"default", {}}, {"Render Scale 50%", {}}, {"debris Fragment", {}}, {"debris Sand Dust", {}}};
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> picked;  // empty: refused
    } cases[] = {
        {{}, {"default", "Render Scale 50%", "debris Fragment", "debris Sand Dust"}},
        {{"DEFAULT"}, {"default"}},
        {{"debris"}, {"debris Fragment", "debris Sand Dust"}},
        {{"debris sand dust", "default"}, {"default", "debris Sand Dust"}},  // the run keeps its own order
        {{"debris", "debris Fragment"}, {"debris Fragment", "debris Sand Dust"}},
        {{"debr"}, {}},  // a family is whole words
        {{"Render Scale 50"}, {}},
        {{""}, {}},
        {{"default", "nothing"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<BenchCase> picked;
        std::string error;
        const bool ok = SelectBenchCases(all, c.names, picked, error);
        // The last name labels a failure; in the row with two names where one is unknown, that is
        // the unknown one.
        const std::string shown = c.names.empty() ? "(none)" : c.names.back();
        if (c.picked.empty()) {
            EXPECT_FALSE(ok) << shown;
            EXPECT_NE(error.find("--case"), std::string::npos) << error;
            EXPECT_NE(error.find("debris Sand Dust"), std::string::npos) << error;  // the names to choose from
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        } else {
            EXPECT_TRUE(ok) << shown << ": " << error;
            // Overlapping names must not time a case twice: "debris" with "debris Fragment" still
            // gives two entries, not three.
            EXPECT_EQ(Names(picked), c.picked) << shown;
        }
    }
}

}  // namespace
}  // namespace vadaz
