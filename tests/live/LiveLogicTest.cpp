// The live host's pure parts: its arguments, clock and tap tempo, the fit of
// the picture into the window and the reading of the plugin's timing lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "player/cli/CommandLine.h"
#include "player/session/PassTimesTap.h"
#include "player/live/LiveApp.h"
#include "player/live/LiveClock.h"
#include "player/live/PictureView.h"

namespace vadaz {
namespace {

// `vadaz live` on the command line: its own options and the ones it shares with render.
TEST(LiveOptionsTest, BadArgumentsGiveOneLineNamingTheProblem) {
    // Each case is parsed as a `live` command that must be refused with status 2. Only a telling
    // part of the message is compared, so the rest of its wording is free to change.
    struct Case {
        std::vector<std::string> args;
        const char* expected;  // part of the error
    };
    const Case cases[] = {
        {{"--frames"}, "--frames"},
        {{"--frames", "0"}, "--frames wants a whole number"},
        {{"--size", "12x800"}, "--size wants"},
        {{"--screenshot", "shot.jpg", "--frames", "2"}, ".png"},
        {{"--screenshot", "shot.png"}, "--frames"},
        {{"clip.mp4", "--camera", "/dev/video0"}, "excludes"},
        {{"--set", "=3"}, "NAME=VALUE"},
        {{"--background", "red"}, "RRGGBB"},
        {{"--bpm", "0"}, "--bpm wants"},
        {{"--preset", "look.txt"}, ".json"},
        {{"--wobble"}, "wobble"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"live"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // A new CommandLine per case keeps options of one case from reaching the next.
        CommandLine line;
        const ParseOutcome outcome = ParseCommandLine(args, line);
        EXPECT_FALSE(outcome.run) << c.args[0];
        EXPECT_EQ(outcome.status, 2) << c.args[0];
        EXPECT_NE(outcome.error.find(c.expected), std::string::npos) << outcome.error;
        // Even a trailing newline fails here: the parser hands over the bare line and leaves
        // ending it to the caller.
        EXPECT_EQ(outcome.error.find('\n'), std::string::npos) << outcome.error;
    }
}

TEST(LiveOptionsTest, ScriptedRunArgumentsAreKept) {
    CommandLine line;
    const ParseOutcome outcome = ParseCommandLine({"live",
                                                   "clip.mov",
                                                   "--frames",
                                                   "12",
                                                   "--screenshot",
                                                   "s.png",
                                                   "--no-ui",
                                                   "--set",
                                                   "Cols=4",
                                                   "--set",
                                                   "Material=Water",
                                                   "--background",
                                                   "#336699",
                                                   "--size",
                                                   "320x180",
                                                   "--bpm",
                                                   "128",
                                                   "--record",
                                                   "out.webm",
                                                   "--fps",
                                                   "25"},
                                                  line);
    ASSERT_TRUE(outcome.run) << outcome.error;
    ASSERT_EQ(line.command, "live");
    const LiveOptions& options = line.live;
    EXPECT_EQ(options.inputPath, "clip.mov");
    EXPECT_EQ(options.frames, 12);
    EXPECT_EQ(options.screenshotPath, "s.png");
    EXPECT_TRUE(options.noUi);
    // A repeated --set adds to the list instead of replacing the earlier one, and the order given
    // is kept, so Material is at index 1.
    ASSERT_EQ(options.settings.size(), 2u);
    EXPECT_EQ(options.settings[1].name, "Material");
    EXPECT_EQ(options.settings[1].value, "Water");
    EXPECT_TRUE(options.hasBackground);
    // The leading # is dropped and the digits are read as one hex number, with red 0x33 in the
    // high byte and blue 0x99 in the low one.
    EXPECT_EQ(options.background, 0x336699u);
    EXPECT_EQ(options.width, 320);
    EXPECT_FLOAT_EQ(options.bpm, 128.0f);
    EXPECT_EQ(options.recordPath, "out.webm");
    // The rate is held as a fraction, so a plain 25 becomes 25/1 and can be compared exactly.
    EXPECT_EQ(options.fps, (FrameRate{25, 1}));
}

// Take 1 keeps the path as given. Later takes put the number before the extension, or before the
// closing slash of a folder. A numbered pattern gets it in front of the file name instead, which
// leaves the %04d field as it was.
TEST(LiveOptionsTest, LaterRecordingTakesGetTheirOwnNames) {
    struct Case {
        const char* path;
        int take;
        const char* expected;
    };
    const Case cases[] = {
        {"take.mp4", 1, "take.mp4"},
        {"take.mp4", 2, "take-2.mp4"},
        {"clips.v1/take", 3, "clips.v1/take-3"},  // a dot in a folder is no extension
        {"frames/", 2, "frames-2/"},
        {"out/f_%04d.png", 2, "out/take2-f_%04d.png"},
    };
    for (const Case& c : cases) EXPECT_EQ(RecordingTakeName(c.path, c.take), c.expected) << c.path;
}

TEST(LiveClockTest, FixedStepTimeAndBarPhaseMatchTheRenderFormula) {
    // `vadaz render` gives frame n host time start + n / fps and bar phase
    // fmod(time * bpm / 60 / 4, 1): a scripted live run must agree exactly.
    const FrameRate rate{30000, 1001};
    LiveClock clock(1.5, rate, 128.0f);
    // The jump from 29 to 1000 means that time has to come from the frame number, not from adding
    // up steps. Frame 29 is 29 * 1001 / 30000 = 0.9676 s, so host time is 2.4676 s, which is
    // 1.3161 bars at 128 bpm and a phase of 0.3161.
    for (long long frame : {0LL, 1LL, 29LL, 1000LL}) {
        clock.SetFrame(frame);
        const double time = 1.5 + rate.TimeOf(frame);
        EXPECT_EQ(clock.ClipTime(), rate.TimeOf(frame));
        EXPECT_EQ(clock.HostTime(), time);
        // The comparison is exact on purpose. The clock has to give the same floating-point result
        // as this expression, so regrouping its multiplications and divisions could break the
        // match in the last bit.
        EXPECT_EQ(clock.BarPhase(), static_cast<float>(std::fmod(time * 128.0f / 60.0 / 4.0, 1.0)));
    }
}

TEST(LiveClockTest, PauseHoldsTimeStepMovesOneFrameAndTempoChangesKeepThePhase) {
    LiveClock clock(0.0, FrameRate{25, 1}, 120.0f);
    clock.Advance(1.0);  // two beats at 120 bpm: half a bar
    EXPECT_NEAR(clock.BarPhase(), 0.5f, 1e-6);
    clock.SetPlaying(false);
    // Advancing while paused must add nothing: host time stays at 1.0 instead of reaching 4.0.
    clock.Advance(3.0);
    EXPECT_DOUBLE_EQ(clock.HostTime(), 1.0);
    // One step at 25 fps is 0.04 s and works although the clock is paused.
    clock.Step();
    EXPECT_DOUBLE_EQ(clock.HostTime(), 1.04);
    // At 1.04 s and 120 bpm, 2.08 beats have passed, a phase of 0.52. Working the phase out again
    // from time alone at 60 bpm would give 0.26, so the clock has to carry the phase over when the
    // tempo changes.
    const float before = clock.BarPhase();
    clock.SetBpm(60.0f);
    EXPECT_FLOAT_EQ(clock.BarPhase(), before);  // no jump where the tempo changes
    clock.SetPlaying(true);
    clock.Advance(1.0);  // one beat at 60 bpm: a quarter bar more
    EXPECT_NEAR(clock.BarPhase(), before + 0.25f, 1e-5);
}

TEST(TapTempoTest, AveragesTheTapsAndStartsAgainAfterAPause) {
    TapTempo tap;
    EXPECT_EQ(tap.Tap(10.0), 0.0f);  // one tap says nothing yet
    // The tempo is 60 divided by the average gap in seconds: a gap of 0.5 gives 120 bpm.
    EXPECT_FLOAT_EQ(tap.Tap(10.5), 120.0f);
    EXPECT_NEAR(tap.Tap(11.1), 60.0 / 0.55, 1e-3);  // average of 0.5 and 0.6
    EXPECT_EQ(tap.Tap(20.0), 0.0f);                 // long pause: a new count
    // The tap that ends the pause counts as the first of the new series, so the 0.4 s gap after it
    // gives 60 / 0.4 = 150 with none of the old gaps mixed in.
    EXPECT_EQ(tap.Taps(), 1);
    EXPECT_FLOAT_EQ(tap.Tap(20.4), 150.0f);
}

TEST(FitPictureTest, KeepsProportionsCentresAndShowsAnExactFitOneToOne) {
    struct Case {
        int width, height;
        PictureRect area;
        PictureRect expected;
    };
    // The smaller of the two scales wins and the spare room is split evenly. For 100x100 in a
    // 300x200 area at 10,20 the scales are 3 and 2, so the picture is 200x200 and its left edge is
    // 10 + (300 - 200) / 2 = 60.
    const Case cases[] = {
        {320, 180, {0, 0, 320, 720}, {0, 270, 320, 180}},    // exact width: 1:1, centred vertically
        {640, 360, {0, 0, 320, 400}, {0, 110, 320, 180}},    // halved
        {100, 100, {10, 20, 300, 200}, {60, 20, 200, 200}},  // height limits, centred across
        {100, 100, {0, 0, 0, 50}, {0, 0, 0, 0}},             // no room: nothing drawn
    };
    for (const Case& c : cases) {
        const PictureRect rect = FitPicture(c.width, c.height, c.area);
        EXPECT_EQ(rect.x, c.expected.x);
        EXPECT_EQ(rect.y, c.expected.y);
        EXPECT_EQ(rect.width, c.expected.width);
        EXPECT_EQ(rect.height, c.expected.height);
    }
}

// A report line holds pairs of a pass name and its milliseconds after the "passes ms:" prefix. The
// short line ends on a name with no value and is refused as a whole.
TEST(PassTimesTest, ReadsTheReportLineAndIgnoresOthers) {
    PassTimes times;
    EXPECT_FALSE(ParsePassTimesLine("Fragment Shader error: 0:1", times));
    EXPECT_FALSE(ParsePassTimesLine("passes ms: stab 0.1 fields", times));  // cut short
    // Refused lines must not count as reports, so that number tells whether any timing has
    // arrived.
    EXPECT_EQ(times.reports, 0);
    ASSERT_TRUE(ParsePassTimesLine(
        "passes ms: stab 0.120 fields 1.500 hist 0.001 pre 0.001 state 0.001 main 2.250 blit 0.000 debris 3.125",
        times));
    EXPECT_EQ(times.reports, 1);
    // Names and times share one index, in the order of the line: stab is 0, fields 1, main 5 and
    // debris 7.
    EXPECT_EQ(times.names[1], "fields");
    EXPECT_DOUBLE_EQ(times.ms[5], 2.25);
    EXPECT_DOUBLE_EQ(times.ms[7], 3.125);
}

}  // namespace
}  // namespace vadaz
