// `vadaz render` argument parsing, output naming, ramps, and the parameter
// name and value resolution it shares with `vadaz info`: all pure, no GL.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/TempPath.h"
#include "player/session/PluginHost.h"
#include "player/settings/Preset.h"
#include "player/cli/CommandLine.h"
#include "player/settings/OptionValues.h"
#include "player/settings/ParameterText.h"

namespace vadaz {
namespace {

// Runs the pure steps behind the render command on literal input: arguments become RenderOptions,
// the output name is classified, and NAME=VALUE texts are resolved against a parameter list and
// then evaluated frame by frame. The helpers build that list by hand, so the tests load no plugin.
// Tests address the list by position and expect name lookups to return the same numbers, so the
// order of the entries in Parameters() matters. Refused input is judged by the return value and,
// mostly, by a fragment of the error.
ParameterDescription Range(FFUInt32 index, const std::string& name, float low, float high) {
    ParameterDescription p;
    p.index = index;
    p.name = name;
    p.displayName = name;
    // The display name differs from the name only in its underscores: "Volume_3D" shows as "Volume
    // 3D". The name tests need both spellings.
    for (char& c : p.displayName) c = c == '_' ? ' ' : c;
    p.type = FF_TYPE_STANDARD;
    p.range = {low, high};
    return p;
}

ParameterDescription Option(FFUInt32 index, const std::string& name, std::vector<std::string> labels) {
    ParameterDescription p = Range(index, name, 0.0f, 1.0f);
    p.type = FF_TYPE_OPTION;
    // Each element's value is its position, so "Sparks", the tenth material, has value 9. This
    // loop has to run before labels is moved from on the next line.
    for (std::size_t e = 0; e < labels.size(); ++e) p.elementValues.push_back(static_cast<float>(e));
    p.elementNames = std::move(labels);
    return p;
}

// A slice of the plugin's own list, plus a text and a boolean parameter.
std::vector<ParameterDescription> Parameters() {
    std::vector<ParameterDescription> list = {
        Range(0, "Cols", 1.0f, 6.0f),
        Range(1, "Volume_3D", 0.0f, 1.0f),
        Option(2, "Material",
               {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks",
                "Sand Dust", "Digital"}),
        Option(3, "Render_Scale", {"Auto", "Full", "75%", "50%"}),
        Range(4, "Motion_Decay", 0.0f, 0.99f),
    };
    // Built without Range, which would mark it as a standard parameter and give it limits that
    // mean nothing for a text.
    ParameterDescription text;
    text.index = 5;
    text.name = "Caption";
    text.type = FF_TYPE_TEXT;
    text.isText = true;
    list.push_back(text);
    ParameterDescription flag = Range(6, "Freeze", 0.0f, 1.0f);
    flag.type = FF_TYPE_BOOLEAN;
    list.push_back(flag);
    return list;
}

// ---------------------------------------------------------------------------
// Arguments
// ---------------------------------------------------------------------------

TEST(RenderOptions, ParsesEveryOption) {
    RenderOptions o;
    std::string error;
    // --frames is absent on purpose: it cannot be combined with --duration, as the table of
    // rejected arguments shows.
    ASSERT_TRUE(ParseRenderOptions(
        {"in.mov", "-o",    "out.mp4",   "--size", "320x180",         "--fps", "25",           "--duration", "2.5",
         "--bpm",  "128",   "--start",   "10",     "--plugin",        "p.so",  "--background", "#ff8000",    "--sheet",
         "s.png",  "--set", "Cols=1..6", "--set",  "Render Scale=50%"},
        o, error))
        << error;
    EXPECT_EQ(o.inputPath, "in.mov");
    EXPECT_EQ(o.outputPath, "out.mp4");
    EXPECT_EQ(o.width, 320);
    EXPECT_EQ(o.height, 180);
    EXPECT_EQ(o.fps.num, 25);
    EXPECT_EQ(o.fps.den, 1);
    // This duration outranks the input's own 40 s in the FrameCount check below: 2.5 s at 25 fps
    // is 62.5 frames, which rounds to 63.
    EXPECT_DOUBLE_EQ(o.duration, 2.5);
    EXPECT_FLOAT_EQ(o.bpm, 128.0f);
    EXPECT_DOUBLE_EQ(o.start, 10.0);
    EXPECT_EQ(o.pluginPath, "p.so");
    // Packed as 0xRRGGBB, with the hash dropped and the case of the digits ignored.
    EXPECT_EQ(o.background, 0xFF8000u);
    EXPECT_EQ(o.sheetPath, "s.png");
    ASSERT_EQ(o.settings.size(), 2u);
    EXPECT_EQ(o.settings[0].name, "Cols");
    // The parser only cuts at the equals sign. The ramp stays raw text, and the name is not looked
    // up, until ResolveSettings has a parameter list to check against.
    EXPECT_EQ(o.settings[0].value, "1..6");
    EXPECT_EQ(o.settings[1].name, "Render Scale");
    EXPECT_EQ(o.settings[1].value, "50%");
    // Frame count: the duration at the rate.
    EXPECT_EQ(FrameCount(o, {25, 1}, {1000, {25, 1}, 40.0}), 63);
}

TEST(RenderOptions, DefaultsToTheDemoClipAndTheInputsLength) {
    RenderOptions o;
    std::string error;
    // The output is the only argument that has to be given; without an input the path stays empty
    // and the size stays 0.
    ASSERT_TRUE(ParseRenderOptions({"-o", "out/"}, o, error)) << error;
    EXPECT_TRUE(o.inputPath.empty());
    EXPECT_EQ(o.width, 0);
    EXPECT_EQ(o.background, 0u);
    // With neither frames nor duration set, the input decides: 3 s at 30 fps is 90 frames.
    EXPECT_EQ(FrameCount(o, {30, 1}, {90, {30, 1}, 3.0}), 90);
    o.frames = 7;
    // An explicit frame count is taken as it is, whatever the input's length.
    EXPECT_EQ(FrameCount(o, {30, 1}, {90, {30, 1}, 3.0}), 7);
}

// The default length is counted in seconds, not in source frames, so changing the output rate must
// not change how long the result plays.
TEST(RenderOptions, DefaultLengthKeepsTheInputsDurationAtAnyRate) {
    RenderOptions o;
    // The fields are frame count, frame rate and seconds. One second makes the expected count
    // simply the output rate rounded: 30000/1001 is about 29.97 and gives 30.
    const SourceLength second{30, {30, 1}, 1.0};  // 1 s at 30 fps
    struct Case {
        FrameRate fps;
        int frames;
    };
    const Case cases[] = {
        {{30, 1}, 30},                       // its own rate: its own frame count
        {{10, 1}, 10},                       // not 30 frames (3 s with the last frozen for 2)
        {{60, 1}, 60},                       // not 30 frames (the second half dropped)
        {{30000, 1001}, 30}, {{25, 2}, 13},  // 12.5 fps: 12.5 frames, rounded
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrameCount(o, c.fps, second), c.frames) << c.fps.num << "/" << c.fps.den;
    }
    // Without a duration in the header: frames over the clip's rate.
    EXPECT_EQ(FrameCount(o, {60, 1}, {30, {30, 1}, 0.0}), 60);
    EXPECT_EQ(FrameCount(o, {60, 1}, {0, {30, 1}, 0.0}), 0);  // unknown stays unknown
    // No length has been asked for yet: the counts so far all came from the source.
    EXPECT_FALSE(LengthGiven(o));
    o.duration = 0.5;
    EXPECT_TRUE(LengthGiven(o));
    // The asked-for half second replaces the source's full second: 0.5 s at 60 fps is 30 frames.
    EXPECT_EQ(FrameCount(o, {60, 1}, second), 30);
}

// Rates are held as fractions because a decimal such as 29.97 only approximates 30000/1001. The
// familiar short spellings map to the exact rate over 1001, while other decimals become the
// reduced fraction they spell: 12.5 is 25/2 and 29.9 is 299/10.
TEST(RenderOptions, FrameRatesAreExactFractions) {
    struct Case {
        const char* text;
        int num;
        int den;
    };
    const Case good[] = {
        {"25", 25, 1},
        {"30000/1001", 30000, 1001},
        {"29.97", 30000, 1001},
        {"23.976", 24000, 1001},
        {"59.94", 60000, 1001},
        {"119.88", 120000, 1001},
        {"12.5", 25, 2},
        {"29.9", 299, 10},
        {"24/1", 24, 1},
        {"240", 240, 1},
        {"1", 1, 1},
    };
    for (const Case& c : good) {
        FrameRate rate;
        ASSERT_TRUE(ParseFrameRate(c.text, rate)) << c.text;
        EXPECT_EQ(rate.num, c.num) << c.text;
        EXPECT_EQ(rate.den, c.den) << c.text;
    }
    // Rates from 1 to 240 pass, so 0.5 and 241 fall just outside. The whole text has to be a plain
    // number or one fraction: a blank at either end, a missing half, a second slash, a zero
    // denominator, hex and an exponent inside a fraction are all refused.
    for (const char* bad : {"", "0", "0.5", "241", "30000/0", "/1001", "30000/", "1/2/3", "0x1e", "inf", "nan", "-30",
                            " 30", "30 ", "1e9/1"}) {
        FrameRate rate;
        EXPECT_FALSE(ParseFrameRate(bad, rate)) << bad;
    }
    RenderOptions o;
    std::string error;
    ASSERT_TRUE(ParseRenderOptions({"-o", "x.mov", "--fps", "30000/1001"}, o, error)) << error;
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(o.fps, (FrameRate{30000, 1001}));
}

TEST(RenderOptions, BackgroundOnlyWhereItIsUsed) {
    struct Case {
        const char* output;
        bool withBackground;
        bool accepted;
    };
    const Case cases[] = {
        {"a.mp4", true, true},       {"a.mov", true, false}, {"a.webm", true, false},
        {"a_%04d.png", true, false}, {"a.mov", false, true}, {"a.mp4", false, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-o", c.output};
        // Given without a hash here; the colour parser takes both forms.
        if (c.withBackground) args.insert(args.end(), {"--background", "FFFFFF"});
        RenderOptions o;
        std::string error;
        // Parsing has to succeed even for the refused pairs, since the parser does not weigh the
        // background against the output name. That happens in CheckOptionsForOutput, which needs
        // the target ClassifyOutput fills in, so the three calls must run in this order.
        ASSERT_TRUE(ParseRenderOptions(args, o, error)) << error;
        OutputTarget target;
        ASSERT_TRUE(ClassifyOutput(c.output, false, target, error)) << error;
        EXPECT_EQ(CheckOptionsForOutput(o, target, error), c.accepted) << c.output;
        if (!c.accepted) {
            EXPECT_NE(error.find("--background"), std::string::npos) << error;
        }
    }
}

// After the first two cases every row carries a usable output, so the error can only come from the
// argument under test. "0x40" has its own row because the C library's strtod would read it as 64,
// while the parser must refuse it.
TEST(RenderOptions, RejectsBadArgumentsWithOneLineNamingThem) {
    struct Case {
        std::vector<std::string> args;
        std::string mentions;
    };
    const Case cases[] = {
        {{"in.mp4"}, "output"},
        {{"-o"}, "--output"},
        {{"-o", "x.mp4", "--size", "640by360"}, "640by360"},
        {{"-o", "x.mp4", "--size", "8x8"}, "--size"},
        {{"-o", "x.mp4", "--fps", "0"}, "--fps"},
        {{"-o", "x.mp4", "--fps", "abc"}, "abc"},
        {{"-o", "x.mp4", "--frames", "-3"}, "--frames"},
        {{"-o", "x.mp4", "--frames", "3", "--duration", "1"}, "not both"},
        {{"-o", "x.mp4", "--bpm", "0"}, "--bpm"},
        {{"-o", "x.mp4", "--bpm", "0x40"}, "0x40"},
        {{"-o", "x.mp4", "--start", "-1"}, "--start"},
        {{"-o", "x.mp4", "--background", "red"}, "red"},
        {{"-o", "x.mp4", "--set", "Cols"}, "NAME=VALUE"},
        {{"-o", "x.mp4", "--set", "=3"}, "NAME=VALUE"},
        {{"-o", "x.mp4", "--sheet", "sheet.jpg"}, "sheet.jpg"},
        {{"-o", "x.mp4", "--loud"}, "--loud"},
        {{"a.mp4", "b.mp4", "-o", "x.mp4"}, "b.mp4"},
    };
    for (const Case& c : cases) {
        RenderOptions o;
        std::string error;
        EXPECT_FALSE(ParseRenderOptions(c.args, o, error)) << c.mentions;
        // The fragment is the option's name in some rows and the offending text in others, so a
        // message has to carry whichever one its row lists.
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// The extension decides, in any case of letters. PNG output needs exactly one %d-style number, and
// it must be in the file name: "still.png" has none, "out_%d_%d.png" has two and "d%d/out_%d.png"
// has one in the folder part. A folder gets the default pattern, so its first frame is
// frame_0000.png.
TEST(RenderOptions, OutputFormatFollowsTheName) {
    struct Case {
        std::string path;
        // Passed to ClassifyOutput to say the path is a folder, so that "frames" without a
        // trailing slash can be tested without creating one on disk.
        bool folder;
        bool ok;
        // In rows that must be refused this is only a filler; the loop moves on before comparing
        // it.
        OutputKind kind;
        std::string firstFrame;  // PNG sequences
    };
    const Case cases[] = {
        {"clip.mp4", false, true, OutputKind::Mp4, ""},
        {"CLIP.MOV", false, true, OutputKind::Mov, ""},
        {"a/clip.webm", false, true, OutputKind::WebM, ""},
        {"out_%04d.png", false, true, OutputKind::PngSequence, "out_0000.png"},
        {"dir/f%d.png", false, true, OutputKind::PngSequence, "dir/f0.png"},
        {"frames/", false, true, OutputKind::PngSequence, "frames/frame_0000.png"},
        {"frames", true, true, OutputKind::PngSequence, "frames/frame_0000.png"},
        {"still.png", false, false, OutputKind::Mp4, ""},
        {"out_%s.png", false, false, OutputKind::Mp4, ""},
        {"out_%d_%d.png", false, false, OutputKind::Mp4, ""},
        {"d%d/out_%d.png", false, false, OutputKind::Mp4, ""},
        {"clip.avi", false, false, OutputKind::Mp4, ""},
    };
    for (const Case& c : cases) {
        OutputTarget target;
        std::string error;
        EXPECT_EQ(ClassifyOutput(c.path, c.folder, target, error), c.ok) << c.path << ": " << error;
        if (!c.ok) continue;
        EXPECT_EQ(target.kind, c.kind) << c.path;
        if (c.kind == OutputKind::PngSequence) {
            // Numbering starts at 0, so %04d gives 0000 for the first frame and %d gives 0.
            EXPECT_EQ(SequenceFrameName(target.pattern, 0), c.firstFrame);
        }
    }
}

// ---------------------------------------------------------------------------
// Names and values (shared with vadaz info through PluginHost)
// ---------------------------------------------------------------------------

TEST(ParameterNames, ResolveByNameDisplayNameOrLooseSpelling) {
    // Case is ignored, and either the name or the display name will do. The match still covers the
    // whole text: the prefixes "Col" and "Motion" find nothing, nor does "Volume  3D" with two
    // blanks, nor an empty text.
    const auto list = Parameters();
    const struct {
        const char* typed;
        int index;  // -1: no match
    } cases[] = {
        {"Cols", 0},         {"Volume_3D", 1}, {"Volume 3D", 1},
        {"volume 3d", 1},    {"VOLUME_3D", 1}, {"Render Scale", 3},
        {"render_scale", 3}, {"Material", 2},  {"Caption", 5},
        {"Col", -1},         {"", -1},         {"Volume  3D", -1},
        {"Motion", -1},
    };
    for (const auto& c : cases) {
        const auto found = ResolveParameterName(list, c.typed);
        if (c.index < 0) {
            EXPECT_FALSE(found.has_value()) << c.typed;
        } else {
            // Must stop the test here, since the next line reads through the optional.
            ASSERT_TRUE(found.has_value()) << c.typed;
            EXPECT_EQ(*found, static_cast<std::size_t>(c.index)) << c.typed;
        }
    }
}

// "mix" fits the first two entries loosely but the second exactly, so the exact one wins. "ab"
// fits the last two loosely and neither exactly; it is refused rather than given to whichever
// comes first.
TEST(ParameterNames, ExactNameWinsOverALooseMatchAndAmbiguityIsNoMatch) {
    std::vector<ParameterDescription> list = {Range(0, "Mix", 0, 1), Range(1, "mix", 0, 1), Range(2, "Ab", 0, 1),
                                              Range(3, "AB", 0, 1)};
    EXPECT_EQ(ResolveParameterName(list, "mix"), std::optional<std::size_t>(1));
    EXPECT_EQ(ResolveParameterName(list, "Mix"), std::optional<std::size_t>(0));
    EXPECT_FALSE(ResolveParameterName(list, "ab").has_value());
}

// Numbers are checked against the parameter's range with both ends included: Cols takes 1 and 6
// but not 0 or 7. An option takes a label in any case, or a whole element index: with 12 materials
// 11 is the last one valid, and 1.5 is refused.
TEST(ParameterValues, ParseByKind) {
    const auto list = Parameters();
    // Number syntax is narrower than strtod's: "2e0" and "+3" are read, but hex, "nan", a leading
    // blank and trailing letters are refused. For Render_Scale "75%" is a label, so it yields
    // element 2 and not 75 or 0.75.
    const struct {
        std::size_t parameter;
        const char* typed;
        bool ok;
        float number;
    } cases[] = {
        {0, "3", true, 3.0f},      {0, "2.5", true, 2.5f},    {0, "1", true, 1.0f},
        {0, "6", true, 6.0f},      {0, "0", false, 0},        {0, "7", false, 0},
        {0, "abc", false, 0},      {0, "3x", false, 0},       {0, "", false, 0},
        {0, "nan", false, 0},      {0, " 3", false, 0},       {4, "0.99", true, 0.99f},
        {2, "Sparks", true, 9.0f}, {2, "sparks", true, 9.0f}, {2, "Leaf Paper", true, 4.0f},
        {2, "0", true, 0.0f},      {2, "11", true, 11.0f},    {2, "12", false, 0},
        {2, "1.5", false, 0},      {2, "Banana", false, 0},   {3, "50%", true, 3.0f},
        {3, "75%", true, 2.0f},    {6, "on", true, 1.0f},     {6, "false", true, 0.0f},
        {6, "maybe", false, 0},    {0, "0x3", false, 0},      {0, "0X3", false, 0},
        {0, "0x1p1", false, 0},    {2, "0x3", false, 0},      {0, "2e0", true, 2.0f},
        {0, "+3", true, 3.0f},     {2, "1e30", false, 0},  // an option index past any size_t: refused, not cast
    };
    for (const auto& c : cases) {
        ParameterValue value;
        std::string error;
        EXPECT_EQ(ParseParameterValue(list[c.parameter], c.typed, value, &error), c.ok)
            << list[c.parameter].name << "=" << c.typed << ": " << error;
        if (c.ok) {
            EXPECT_FLOAT_EQ(value.number, c.number) << c.typed;
        } else {
            // The message has to name the parameter, as the typed value alone would not tell which
            // of several settings failed.
            EXPECT_NE(error.find(list[c.parameter].name), std::string::npos) << error;
        }
    }
    ParameterValue text;
    // Text is taken unchanged, including the dots that would mark a ramp in a number. The error
    // argument is optional and left out here.
    ASSERT_TRUE(ParseParameterValue(list[5], "../hello 1..2", text));
    EXPECT_EQ(text.text, "../hello 1..2");
}

// The reverse of parsing: options give their label, and numbers print short. 0.35f is really about
// 0.34999999, yet it must come out as "0.35" to be fit for a preset.
TEST(ParameterValues, LabelsReadBackAsTyped) {
    const auto list = Parameters();
    EXPECT_EQ(ParameterValueLabel(list[2], 9.0f), "Sparks");
    EXPECT_EQ(ParameterValueLabel(list[3], 3.0f), "50%");
    EXPECT_EQ(ParameterValueLabel(list[0], 3.0f), "3");
    EXPECT_EQ(ParameterValueLabel(list[4], 0.35f), "0.35");
}

// ---------------------------------------------------------------------------
// Settings and ramps
// ---------------------------------------------------------------------------

TEST(RenderSettings, RampsRunFromTheFirstToTheLastFrame) {
    const auto list = Parameters();
    std::vector<ResolvedSetting> resolved;
    std::string error;
    // The results keep the order of the settings given here, not of the parameter list; the
    // indices used below depend on that.
    ASSERT_TRUE(ResolveSettings(
        list, {{"Cols", "1..6"}, {"Material", "None..Digital"}, {"Volume 3D", "0.5"}, {"Caption", "a..b"}}, resolved,
        error))
        << error;
    ASSERT_EQ(resolved.size(), 4u);
    const ResolvedSetting& cols = resolved[0];
    EXPECT_TRUE(cols.isRamp);
    EXPECT_FLOAT_EQ(SettingValueAt(list[0], cols, 0, 11), 1.0f);
    // The ramp reaches its last value on the last frame, so the divisor is frames minus one: 1 +
    // (6 - 1) * 5 / 10 = 3.5.
    EXPECT_FLOAT_EQ(SettingValueAt(list[0], cols, 5, 11), 3.5f);
    EXPECT_FLOAT_EQ(SettingValueAt(list[0], cols, 10, 11), 6.0f);
    EXPECT_FLOAT_EQ(SettingValueAt(list[0], cols, 0, 1), 1.0f);  // one frame: the first value
    // Options step through their elements.
    const ResolvedSetting& material = resolved[1];
    // None..Digital runs over elements 0 to 11, so 12 frames show each element exactly once.
    EXPECT_FLOAT_EQ(SettingValueAt(list[2], material, 0, 12), 0.0f);
    EXPECT_FLOAT_EQ(SettingValueAt(list[2], material, 5, 12), 5.0f);
    EXPECT_FLOAT_EQ(SettingValueAt(list[2], material, 11, 12), 11.0f);
    EXPECT_FALSE(resolved[2].isRamp);
    // A plain setting ignores the frame and gives the same value throughout.
    EXPECT_FLOAT_EQ(SettingValueAt(list[1], resolved[2], 7, 12), 0.5f);
    // Text is never a ramp.
    EXPECT_FALSE(resolved[3].isRamp);
    EXPECT_EQ(resolved[3].first.text, "a..b");
}

// Duplicates are found after the names are resolved: "cols" means the same parameter as "Cols", so
// the second setting replaces the first and one entry is left.
TEST(RenderSettings, ALaterSetOfTheSameParameterWins) {
    const auto list = Parameters();
    std::vector<ResolvedSetting> resolved;
    std::string error;
    ASSERT_TRUE(ResolveSettings(list, {{"Cols", "2"}, {"cols", "4"}}, resolved, error)) << error;
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_FLOAT_EQ(resolved[0].first.number, 4.0f);
}

// Both ends of a ramp are checked: in "1..9" the 1 fits Cols and the 9 does not. A malformed ramp
// such as "1..2..3" or "..3" is quoted whole.
TEST(RenderSettings, UnknownNamesAndBadValuesAreNamedInTheError) {
    const auto list = Parameters();
    const struct {
        RawSetting setting;
        const char* mentions;
    } cases[] = {
        {{"Colz", "3"}, "Colz"},          {{"Cols", "1..9"}, "outside"},
        {{"Cols", "a..b"}, "a"},          {{"Material", "Banana"}, "Banana"},
        {{"Cols", "1..2..3"}, "1..2..3"}, {{"Cols", "..3"}, "..3"},
    };
    for (const auto& c : cases) {
        std::vector<ResolvedSetting> resolved;
        std::string error;
        EXPECT_FALSE(ResolveSettings(list, {c.setting}, resolved, error)) << c.setting.name << "=" << c.setting.value;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    }
}

// Test that a preset written from resolved settings reads back to the same
// settings: names as the plugin spells them, options by label, numbers exact
// enough, ramps and texts kept.
TEST(RenderSettings, PresetRoundTripKeepsEverySetting) {
    const auto list = Parameters();
    std::vector<ResolvedSetting> typed;
    std::string error;
    // Typed loosely on purpose, so that the preset has to correct the spelling. Caption's "007"
    // looks like a number and would lose its zeros if it were treated as one.
    ASSERT_TRUE(ResolveSettings(list,
                                {{"cols", "4"},
                                 {"Material", "leaf paper"},
                                 {"Motion Decay", "0.35"},
                                 {"Volume_3D", "0..1"},
                                 {"Caption", "007"},
                                 {"Freeze", "on"}},
                                typed, error))
        << error;
    Preset preset;
    preset.plugin = "Deda VadazAvavir";
    // Turns the resolved settings back into text: "cols" becomes "Cols", "leaf paper" becomes
    // "Leaf Paper" and "on" becomes "1", while the ramp stays a single "0..1".
    preset.values = PresetValuesOf(list, typed);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Cols", "4"},         {"Material", "Leaf Paper"}, {"Motion_Decay", "0.35"},
        {"Volume_3D", "0..1"}, {"Caption", "007"},         {"Freeze", "1"}};
    // The loop below indexes both lists by the same counter, so a difference in length has to end
    // the test.
    ASSERT_EQ(preset.values.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(preset.values[i].name, expected[i].first);
        EXPECT_EQ(preset.values[i].value, expected[i].second);
    }

    const std::string path = TestTempPath(".json");
    ASSERT_TRUE(WritePreset(path, preset, error)) << error;
    Preset read;
    ASSERT_TRUE(ReadPreset(path, read, error)) << error;
    std::filesystem::remove(path);
    EXPECT_EQ(read.plugin, "Deda VadazAvavir");
    std::vector<ResolvedSetting> again;
    // Values read from a file go through the same resolution as typed ones, so what PresetValuesOf
    // writes must also be valid input for ResolveSettings.
    ASSERT_TRUE(ResolveSettings(list, SettingsOf(read.values), again, error)) << error;
    ASSERT_EQ(again.size(), typed.size());
    for (std::size_t i = 0; i < typed.size(); ++i) {
        EXPECT_EQ(again[i].parameter, typed[i].parameter);
        EXPECT_EQ(again[i].isRamp, typed[i].isRamp);
        EXPECT_FLOAT_EQ(again[i].first.number, typed[i].first.number);
        EXPECT_FLOAT_EQ(again[i].last.number, typed[i].last.number);
        EXPECT_EQ(again[i].first.text, typed[i].first.text);
    }
}

TEST(RenderSettings, RampSplitting) {
    std::string first;
    std::string last;
    EXPECT_TRUE(SplitRamp("1..6", first, last));
    EXPECT_EQ(first, "1");
    EXPECT_EQ(last, "6");
    // A ramp may fall, and the single dots inside the numbers are not taken for the separator.
    EXPECT_TRUE(SplitRamp("0.5..0.25", first, last));
    EXPECT_EQ(first, "0.5");
    EXPECT_EQ(last, "0.25");
    // Both sides of the two dots need text, and the lone dot in "1.5" is a decimal point. Text
    // that is no ramp is handled as a single value.
    for (const char* notRamp : {"3", "..6", "1..", "1...6x..2", "1.5"}) {
        EXPECT_FALSE(SplitRamp(notRamp, first, last)) << notRamp;
    }
}

TEST(RenderOptions, ColoursAreSixHexDigits) {
    std::uint32_t colour = 0;
    EXPECT_TRUE(ParseColour("00FF7f", colour));
    EXPECT_EQ(colour, 0x00FF7Fu);
    EXPECT_TRUE(ParseColour("#102030", colour));
    EXPECT_EQ(colour, 0x102030u);
    // The short form "fff" and seven digits are refused. "#-10203" has six characters after the
    // hash, so a check of the length alone would let it through; each one has to be a hex digit.
    for (const char* bad : {"", "#", "fff", "1020304", "gg0000", "#-10203"}) EXPECT_FALSE(ParseColour(bad, colour));
}

}  // namespace
}  // namespace vadaz
