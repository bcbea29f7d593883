// The live window on a private Xvfb: the panel made from the plugin's
// parameters, real mouse and key events (XTest) changing an option in the
// plugin, a window closed mid-recording, and the scripted run's screenshot
// against `vadaz render` for the same input, parameters and host time.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "player/live/LiveApp.h"
#include "player/media/VideoReader.h"
#include "tests/common/ToolRun.h"
#include "tests/live/XvfbServer.h"

// GLFW's native header would also pull in XRandR's headers for this one call.
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace vadaz {
namespace {

constexpr int kWidth = 160;  // small: llvmpipe draws every pass on the CPU
constexpr int kHeight = 90;

// mkdtemp writes the final name over the X's, so the pattern has to be a writable array and not a
// string literal. The returned pointer refers to that local array; building the std::string copies
// it before the array goes away.
std::string TempFolder() {
    char pattern[] = "/tmp/vadaz-live-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made != nullptr ? made : "/tmp";
}

// The arguments are pasted into the command as they are, so callers have to Quote every path they
// put in.
RunResult RunTool(const std::string& arguments, const std::string& folder) {
    return RunCaptured(std::string(Quote(VADAZ_TOOL_PATH)) + " " + arguments, folder + "/tool");
}

// Straight RGBA, rows top-down, of a PNG.
std::vector<std::uint8_t> ReadPicture(const std::string& path, int& width, int& height) {
    VideoReader reader;
    std::string error;
    std::vector<std::uint8_t> rgba;
    // A PNG is read as a video of one frame. On failure the sizes stay untouched and the result is
    // empty, so callers start their sizes at 0 and assert on them before indexing any pixel.
    if (!reader.Open(path, error) || !reader.ReadNext(rgba)) {
        ADD_FAILURE() << path << ": " << error;
        return {};
    }
    width = reader.Width();
    height = reader.Height();
    return rgba;
}

// One X server serves the whole suite, while each test gets a folder of its own for the files it
// writes.
class LiveWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new XvfbServer;
        if (!server->Start()) {
            // A server that fails to start is turned into a null pointer, which SetUp then reports
            // for each test. A fatal failure in SetUp keeps the test body from running.
            delete server;
            server = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // Xvfb is one of the build's packages: without it these tests fail, not skip.
        ASSERT_NE(server, nullptr) << "Xvfb could not be started";
        folder = TempFolder();
    }

    // The common base of the in-process runs: tests add their settings, recording path or preset
    // to the copy they get.
    LiveOptions SmallRun() const {
        LiveOptions options;
        options.pluginPath = VADAZ_PLUGIN_PATH;
        options.width = kWidth;
        options.height = kHeight;
        return options;
    }

    static XvfbServer* server;
    std::string folder;
};

XvfbServer* LiveWindowTest::server = nullptr;

// Real pointer and key events from a second X connection, as a user's would arrive.
class XInput {
public:
    // A null name makes Xlib use the DISPLAY variable, so the X server must be up before this is
    // constructed. The methods below use the connection unchecked; callers ask Ok() first.
    XInput() : display(XOpenDisplay(nullptr)) {}
    ~XInput() {
        if (display != nullptr) XCloseDisplay(display);
    }
    bool Ok() const { return display != nullptr; }

    // Takes window coordinates, but XTest moves the pointer in screen coordinates, so the window's
    // position is added. Move, press and release each get a frame of their own, so the panel sees
    // them as separate steps.
    void Click(LiveApp& app, float x, float y) {
        int left = 0;
        int top = 0;
        glfwGetWindowPos(app.Window(), &left, &top);
        XTestFakeMotionEvent(display, -1, left + static_cast<int>(x), top + static_cast<int>(y), CurrentTime);
        Settle(app);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        Settle(app);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        Settle(app);
    }

    // Key events go to whichever window has the focus, so the app's window must have been focused
    // before. Press and release are both sent before the one frame that handles them.
    void Key(LiveApp& app, KeySym key) {
        const KeyCode code = XKeysymToKeycode(display, key);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        Settle(app);
    }

    // What a window manager sends when the user clicks the close box.
    void Close(GLFWwindow* window) {
        // The message goes straight to the window, so no window manager has to be running. With an
        // empty event mask the server delivers it to the client that created the window. Settle is
        // not used because it expects RunFrame to succeed, and after a close request it must not.
        const Window target = glfwGetX11Window(window);
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, target, False, NoEventMask, &event);
        XSync(display, False);
    }

private:
    // The server has the events once XSync returns; the window reads them in its next frame.
    void Settle(LiveApp& app) {
        XSync(display, False);
        // XSync covers only this connection; the short sleep gives the events time to arrive on
        // the app's own.
        usleep(20000);
        // The ASSERT leaves only this helper. The failure is recorded, but the calling test
        // carries on.
        ASSERT_TRUE(app.RunFrame());
    }

    Display* display;
};

// All three fields have to match. The result points into the panel's own list, so the tests read
// its rectangle before running another frame and look controls up again afterwards.
const PanelControl* FindControl(const ParameterPanel& panel, const std::string& kind, int parameter, int element = -1) {
    for (const PanelControl& control : panel.Controls()) {
        if (control.kind == kind && control.parameter == parameter && control.element == element) return &control;
    }
    return nullptr;
}

TEST_F(LiveWindowTest, PanelHasAControlForEveryParameterOfItsKind) {
    LiveApp app;
    std::string error;
    ASSERT_EQ(app.Start(SmallRun(), error), 0) << error;
    // Controls are looked up only after a first frame has drawn the panel.
    ASSERT_TRUE(app.RunFrame());
    const ParameterPanel& panel = app.Panel();
    ASSERT_EQ(panel.Parameters().size(), 23u);
    for (std::size_t i = 0; i < panel.Parameters().size(); ++i) {
        const ParameterDescription& parameter = panel.Parameters()[i];
        const char* kind = parameter.type == FF_TYPE_OPTION ? "list" : "slider";
        const PanelControl* control = FindControl(panel, kind, static_cast<int>(i));
        ASSERT_NE(control, nullptr) << parameter.name;
        EXPECT_EQ(control->label, parameter.displayName);
        EXPECT_NE(FindControl(panel, "reset", static_cast<int>(i)), nullptr) << parameter.name;
    }
    EXPECT_NE(FindControl(panel, "list", 16), nullptr);
    // The loop compares labels only with what the plugin itself reports. This fixed name ties
    // index 16 to Material, which the mouse test relies on.
    EXPECT_EQ(FindControl(panel, "list", 16)->label, "Material");
    EXPECT_EQ(app.Finish(), 0);
}

TEST_F(LiveWindowTest, MouseAndKeysDriveThePluginThroughThePanel) {
    LiveOptions options = SmallRun();
    options.settings.push_back({"Debris", "0"});  // many frames here: the cheaper pipeline
    LiveApp app;
    std::string error;
    ASSERT_EQ(app.Start(options, error), 0) << error;
    XInput input;
    ASSERT_TRUE(input.Ok());
    // Without the focus, the Space and Right presses further down would not reach this window.
    glfwFocusWindow(app.Window());
    ASSERT_TRUE(app.RunFrame());

    // Open the Material list and pick "Water".
    const PanelControl* list = FindControl(app.Panel(), "list", 16);
    ASSERT_NE(list, nullptr);
    input.Click(app, (list->x0 + list->x1) / 2, (list->y0 + list->y1) / 2);
    // One more frame after the click gives the opened list time to draw its items, which are then
    // searched for by label.
    ASSERT_TRUE(app.RunFrame());
    const PanelControl* water = nullptr;
    for (const PanelControl& control : app.Panel().Controls()) {
        if (control.kind == "item" && control.parameter == 16 && control.label == "Water") water = &control;
    }
    ASSERT_NE(water, nullptr) << "the list did not open";
    input.Click(app, (water->x0 + water->x1) / 2, (water->y0 + water->y1) / 2);
    const ParameterDescription& material = app.Panel().Parameters()[16];
    // Plugin and panel are checked separately, since the panel could show a new choice that never
    // reached the plugin. The fallback of -1 makes an unreadable parameter fail the comparison.
    EXPECT_EQ(app.Host().GetParameter(app.Instance(), material.index).value_or(-1.0f), 5.0f);
    EXPECT_EQ(app.Panel().Value(16).number, 5.0f);

    // Its reset button brings the default back, in the plugin too.
    const PanelControl* reset = FindControl(app.Panel(), "reset", 16);
    ASSERT_NE(reset, nullptr);
    input.Click(app, (reset->x0 + reset->x1) / 2, (reset->y0 + reset->y1) / 2);
    EXPECT_EQ(app.Host().GetParameter(app.Instance(), material.index).value_or(-1.0f), material.defaultValue);

    // Space pauses the host clock; Right steps exactly one frame.
    ASSERT_TRUE(app.Clock().Playing());
    input.Key(app, XK_space);
    EXPECT_FALSE(app.Clock().Playing());
    // Key runs a frame of its own, but a paused clock takes no time from it, so the difference is
    // one step of 1 / fps and nothing more.
    const double held = app.Clock().HostTime();
    input.Key(app, XK_Right);
    EXPECT_NEAR(app.Clock().HostTime(), held + 1.0 / app.Clock().Fps(), 1e-9);
    EXPECT_EQ(app.Finish(), 0);
}

TEST_F(LiveWindowTest, ClosingTheWindowMidRecordingLeavesAPlayableFile) {
    const std::string path = folder + "/take.mp4";
    LiveOptions options = SmallRun();
    options.recordPath = path;
    LiveApp app;
    std::string error;
    ASSERT_EQ(app.Start(options, error), 0) << error;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(app.RunFrame());
    ASSERT_TRUE(app.Recording());
    XInput input;
    ASSERT_TRUE(input.Ok());
    input.Close(app.Window());
    usleep(20000);
    // The frame that notices the close request must not be recorded as well: the file is expected
    // to hold just the three frames from before.
    EXPECT_FALSE(app.RunFrame());  // the close request ends the loop
    // Finish has to come before the file is opened below, as it completes the recording.
    EXPECT_EQ(app.Finish(), 0);

    VideoReader reader;
    ASSERT_TRUE(reader.Open(path, error)) << error;
    EXPECT_EQ(reader.Width(), kWidth);
    int frames = 0;
    std::vector<std::uint8_t> rgba;
    while (reader.ReadNext(rgba)) ++frames;
    EXPECT_EQ(frames, 3);
}

TEST_F(LiveWindowTest, ScriptedScreenshotShowsTheRenderedFrameInThePictureArea) {
    // Both tools follow the host clock, so the same frame count means the same host time.
    setenv("FX_DEMO_CLOCK", "1", 1);
    // Both tools get the same string, so the two pictures can differ only in how each tool
    // produces and shows them.
    const std::string settings = "--size 160x90 --set Cols=4 --set Jitter=0.8 --set Material=Sand_Dust --bpm 128";
    const RunResult rendered =
        RunTool("render " + settings + " --frames 3 -o " + Quote(folder + "/r_%02d.png"), folder);
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    const RunResult live = RunTool(
        "live " + settings + " --frames 3 --background 336699 --list-panel --screenshot " + Quote(folder + "/shot.png"),
        folder);
    ASSERT_EQ(live.status, 0) << live.err;
    EXPECT_NE(live.out.find("panel: 23 of 23 parameters"), std::string::npos) << live.out;

    std::smatch where;
    // The tool prints where it placed the picture, so the comparison does not depend on the
    // panel's layout.
    ASSERT_TRUE(std::regex_search(live.out, where, std::regex("picture at (\\d+),(\\d+) size (\\d+)x(\\d+)")))
        << live.out;
    const int left = std::stoi(where[1]);
    const int top = std::stoi(where[2]);
    ASSERT_EQ(std::stoi(where[3]), kWidth);  // a scripted run shows the picture 1:1
    ASSERT_EQ(std::stoi(where[4]), kHeight);

    int shotWidth = 0, shotHeight = 0, width = 0, height = 0;
    const std::vector<std::uint8_t> shot = ReadPicture(folder + "/shot.png", shotWidth, shotHeight);
    // Numbering starts at 0, so r_02 is the third and last rendered frame, the one that a live run
    // of three frames ends on.
    const std::vector<std::uint8_t> frame = ReadPicture(folder + "/r_02.png", width, height);
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);
    ASSERT_GT(shotWidth, LiveApp::kPanelWidth);  // the panel was shown
    const int under[3] = {0x33, 0x66, 0x99};
    // Keeping only the largest difference gives one verdict instead of up to 160 * 90 * 3 = 43200
    // separate failures.
    int worst = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* expected = &frame[(static_cast<std::size_t>(y) * width + x) * 4];
            // The screenshot is wider than the picture, so its own width is the row length and the
            // picture's corner is added to the position.
            const std::uint8_t* seen = &shot[(static_cast<std::size_t>(y + top) * shotWidth + x + left) * 4];
            // With alpha 128, a red of 200 over the background's 51 gives 200 * 0.502 + 51 *
            // 0.498, about 125.8, so a seen value of 126 counts as no difference.
            const double alpha = expected[3] / 255.0;
            for (int c = 0; c < 3; ++c) {
                // The file keeps straight colour; the window shows it over the background.
                const double over = expected[c] * alpha + under[c] * (1.0 - alpha);
                worst = std::max(worst, static_cast<int>(std::lround(std::abs(over - seen[c]))));
            }
        }
    }
    // The file and the window each round to 8 bits on their own, so a small difference is allowed.
    EXPECT_LE(worst, 2);
}

TEST_F(LiveWindowTest, APresetSavedLiveBringsTheSameValuesBackAndRenders) {
    const std::string path = folder + "/look.json";
    LiveOptions options = SmallRun();
    // A value as a slider leaves it: more digits than anyone types.
    options.settings = {{"Cols", "5"}, {"Material", "Water"}, {"Jitter", "0.42718393"}};
    std::vector<float> saved;
    {
        // The inner block destroys the first app, window included, before the second one starts.
        LiveApp app;
        std::string error;
        ASSERT_EQ(app.Start(options, error), 0) << error;
        ASSERT_TRUE(app.SavePreset(path));
        for (FFUInt32 i = 0; i < 23; ++i) saved.push_back(app.Host().GetParameter(app.Instance(), i).value_or(-1.0f));
        EXPECT_EQ(app.Finish(), 0);
    }
    // No settings are given this time, so values that differ from the defaults can come only from
    // the preset.
    LiveOptions again = SmallRun();
    again.presetPath = path;
    LiveApp app;
    std::string error;
    ASSERT_EQ(app.Start(again, error), 0) << error;
    for (FFUInt32 i = 0; i < 23; ++i) {
        // The fallback here is -2 where the first run used -1, so a parameter that cannot be read
        // in either run does not pass as equal.
        EXPECT_EQ(app.Host().GetParameter(app.Instance(), i).value_or(-2.0f), saved[i]) << "parameter " << i;
        EXPECT_EQ(app.Panel().Value(i).number, saved[i]) << "parameter " << i;
    }
    // Parameter 2 is Jitter. The exact match shows that the setting reached the plugin unrounded;
    // together with the loop above, it shows that the preset file kept every digit that matters.
    EXPECT_EQ(saved[2], 0.42718393f);
    EXPECT_EQ(app.Finish(), 0);
    // ... and `vadaz render` takes the same file.
    const RunResult rendered = RunTool(
        "render --preset " + Quote(path) + " --size 32x32 --frames 1 -o " + Quote(folder + "/p_%02d.png"), folder);
    EXPECT_EQ(rendered.status, 0) << rendered.err;
}

// This runs outside the Xvfb fixture, as it only needs the tool to fail.
TEST(LiveCameraTest, AMissingOrUnusableCameraIsOneLineAndStatusTwo) {
    const std::string folder = TempFolder();
    const std::string notACamera = folder + "/camera.txt";
    // The temporary stream is destroyed at the end of this statement, which writes and closes the
    // file before the tool looks at it.
    std::ofstream(notACamera) << "not a device";
    struct Case {
        std::string device;
        const char* expected;
    };
    const Case cases[] = {
        {"/dev/video97", "no camera at /dev/video97"},
        {notACamera, "is not a camera device"},
    };
    for (const Case& c : cases) {
        const RunResult result = RunTool("live --camera " + Quote(c.device), folder);
        EXPECT_EQ(result.status, 2) << c.device;
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
        // One newline means one finished line on the error output, with no usage text or second
        // message after it.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

}  // namespace
}  // namespace vadaz
