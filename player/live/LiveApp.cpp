// ---------------------------------------------------------------------------
// Index
//   start-up        Start: input, plugin, window, context, instance, panel
//   frame           RunFrame: events, clock, input, plugin, picture, UI, swap
//   keys            the window's keys
//   (recording, snapshot and screenshot: LiveRecording.cpp; panel and
//   overlay: LivePanel.cpp)
//   teardown        Finish
// ---------------------------------------------------------------------------
#include "player/live/LiveApp.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "player/media/Pixels.h"
#include "player/settings/CommandSettings.h"
#include "player/media/VideoWriter.h"
#include "player/settings/ExitStatus.h"
#include "player/settings/SizeLimits.h"

namespace vadaz {

namespace {

// SIGINT / SIGTERM close the window the regular way, so a recording in
// progress is finished and stays playable.
std::atomic<bool> stopSignalled{false};

// Only stores the flag, since very little is allowed inside a signal handler. RunFrame looks at it
// once per frame, right after polling events.
void OnStopSignal(int) { stopSignalled = true; }

void OnGlfwError(int code, const char* text) { std::fprintf(stderr, "vadaz live: GLFW error %d: %s\n", code, text); }

std::string GlfwReason() {
    const char* description = nullptr;
    // glfwGetError also clears the stored error, so a second call for the same failure would
    // answer "unknown reason".
    glfwGetError(&description);
    return description != nullptr ? description : "unknown reason";
}

bool Exists(const std::string& path) {
    struct stat status = {};
    // Any stat failure counts as absent, including a folder that may not be searched or a link
    // whose target is gone.
    return stat(path.c_str(), &status) == 0;
}

std::string TimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_r(&now, &local);
    char text[32];
    // Local time to the second: eight digits, a dash and six digits, so 15 characters and the
    // terminator fit in text. Two calls within one second give the same name, which is why
    // RunFrame tests for an existing snapshot.
    std::strftime(text, sizeof(text), "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace

std::uint32_t LiveApp::BackgroundRgb() const {
    // The clamp keeps a channel from spilling into its neighbour's bits. Rounding makes this the
    // inverse of the unpacking in Start: 128 is stored as about 0.502 and comes back as 128, where
    // cutting off the fraction could give 127.
    auto channel = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return (channel(background[0]) << 16) | (channel(background[1]) << 8) | channel(background[2]);
}

LiveApp::LiveApp() = default;

// Finish returns at once if it has already run, so an explicit call before destruction is fine.
LiveApp::~LiveApp() { Finish(); }

// ---------------------------------------------------------------------------
// start-up
// ---------------------------------------------------------------------------

int LiveApp::Start(const LiveOptions& startOptions, std::string& error) {
    // Each step relies on the ones before it: the input gives the picture size, the window gives
    // the GL context, and the instance needs both. A failure returns with error set and leaves
    // whatever was already built; Finish uses glfwStarted, window and imguiStarted to tell what
    // there is to take down.
    options = startOptions;
    showPanel = showOverlay = !options.noUi;
    showPassGroups = options.passTimes;
    checkerboard = !options.hasBackground;
    // Unpacks 0xRRGGBB into floats from 0 to 1: 0xFF8000 becomes 1.0, about 0.502 and 0.0.
    background[0] = ((options.background >> 16) & 0xFF) / 255.0f;
    background[1] = ((options.background >> 8) & 0xFF) / 255.0f;
    background[2] = (options.background & 0xFF) / 255.0f;

    // The input first: a missing camera or file is the user's to fix, before any window opens.
    if (!input.Open(options.inputPath, options.cameraPath, error)) return kExitBadInput;
    // Width and height fall back to the input's size separately, so the range check has to wait
    // until both are settled.
    width = options.width > 0 ? options.width : input.Width();
    height = options.height > 0 ? options.height : input.Height();
    if (!SizeInRange(width, height)) {
        error =
            "the input is " + std::to_string(width) + "x" + std::to_string(height) + "; give --size " + SizeRangeText();
        return kExitBadInput;
    }
    // A valid rate from the options wins over the input's own.
    clock = LiveClock(options.start, options.fps.Valid() ? options.fps : input.Rate(), options.bpm);

    // The plugin's animation follows the host clock (so pause and step hold
    // the picture) when FX_DEMO_CLOCK is defined as it loads; a user's own setting wins.
    setenv("FX_DEMO_CLOCK", "1", 0);
    if (options.passTimes) {
        // Unlike FX_DEMO_CLOCK this replaces a value already in the environment, because the
        // option asks for the times explicitly. Both variables and the tap are in place before the
        // plugin is loaded.
        setenv("FX_PASS_TIMES", "1", 1);
        passTap.Start();
    }
    if (!session.Load(options.pluginPath)) {
        error = session.Error();
        return kExitBadInput;
    }
    PluginHost& host = session.Host();

    // ---- window and context --------------------------------------------------
    // Start-up failures become our one line (with GLFW's reason); later GLFW errors are printed as they come.
    glfwSetErrorCallback(nullptr);
    if (glfwInit() != GLFW_TRUE) {
        error = "cannot open a window: " + GlfwReason() + " (no display? set DISPLAY or run under xvfb-run)";
        return kExitFailed;
    }
    // Tells Finish that glfwTerminate is due, even if no window is ever made.
    glfwStarted = true;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_DEBUG_CONTEXT, GLFW_TRUE);
    // A run with a fixed frame count is meant to be repeatable: it gets a fixed window size, no
    // wait for the display, no mouse, and a clock driven by the frame number.
    const bool scripted = options.frames > 0;
    const int panelWidth = options.noUi ? 0 : kPanelWidth;
    int windowWidth = 0;
    int windowHeight = 0;
    if (scripted) {
        // The picture 1:1 beside the panel, so a screenshot holds it unscaled.
        windowWidth = width + panelWidth;
        windowHeight = options.noUi ? height : std::max(height, 720);
        glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    } else {
        // The box is never larger than the picture: 1920x1080 is fitted into 1280x720, while
        // 640x480 gets a box of its own size. With the panel in use the window is still at least
        // 720 high.
        const PictureRect fit = FitPicture(width, height, {0, 0, std::min(width, 1280), std::min(height, 720)});
        windowWidth = fit.width + panelWidth;
        windowHeight = options.noUi ? fit.height : std::max(fit.height, 720);
    }
    const std::string title = "vadaz live - " + host.PluginName();
    window = glfwCreateWindow(windowWidth, windowHeight, title.c_str(), nullptr, nullptr);
    if (window == nullptr) {
        error = "cannot open a window with an OpenGL 4.1 core context: " + GlfwReason();
        return kExitFailed;
    }
    glfwSetErrorCallback(OnGlfwError);
    glfwMakeContextCurrent(window);
    // An interval of 1 ties swaps to the display's refresh; 0 lets a scripted run draw as fast as
    // it can.
    glfwSwapInterval(scripted ? 0 : 1);
    // OnKey finds the app through this pointer and ignores keys while it is null.
    glfwSetWindowUserPointer(window, this);
    // Ours first: the ImGui back end calls it after its own handling.
    glfwSetKeyCallback(window, OnKey);
    // Needs the window's context to be current, as do the shaders built next.
    if (!session.AdoptGL()) {
        error = session.Error();
        return kExitFailed;
    }
    if (!view.Create()) {
        error = "cannot build the picture view's shaders";
        return kExitFailed;
    }
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini left in the user's folder
    // Nobody points at a scripted run: wherever the pointer happens to rest
    // must not light up a control in its screenshot.
    if (scripted) ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouse;
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 410");
    imguiStarted = true;

    // ---- instance and parameters -------------------------------------------
    if (!session.CreateInstance(width, height, "vadaz live")) {
        error = session.Error();
        return kExitFailed;
    }
    const FFInstanceID instance = session.Instance();
    std::vector<ParameterDescription> parameters = host.DescribeParameters(instance);
    // Entry i of values belongs to entry i of parameters. The plugin's current value is preferred,
    // and the described default stands in when the host returns none.
    std::vector<ParameterValue> values(parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (parameters[i].isText) {
            values[i].text = host.GetParameterText(instance, parameters[i].index).value_or(parameters[i].defaultText);
        } else {
            values[i].number = host.GetParameter(instance, parameters[i].index).value_or(parameters[i].defaultValue);
        }
    }
    // Both lists are moved into the panel, which holds them from now on. ApplySettings looks
    // parameters up there, so this has to come before it.
    panel.SetParameters(std::move(parameters), std::move(values));
    // The preset first: a --set of the same parameter replaces its value.
    presetPath = options.presetPath.empty() ? "vadaz-live-preset.json" : options.presetPath;
    // Passes the path from the options, not the default name just put in presetPath, so a file
    // that happens to have the default name is not loaded unasked.
    if (!ApplySettings(options.presetPath, options.settings, error)) return kExitBadInput;

    // Each slot of the ring holds two queries, one stamped before the plugin call and one after. A
    // single call fills them all, as the pairs lie next to each other in memory.
    glGenQueries(kQueryRing * 2, &timeQueries[0][0]);

    recordPath = options.recordPath.empty() ? "vadaz-live-" + TimeStamp() + ".mp4" : options.recordPath;
    // Recording starts now only if a path was given; otherwise recordPath just waits for the R
    // key. The reason for a failure is taken from status.
    if (!options.recordPath.empty() && !StartRecording(options.recordPath)) {
        error = status;
        return kExitBadInput;
    }
    // Cleared before the handlers go in, so a signal left over from an earlier run in this process
    // cannot end this one.
    stopSignalled = false;
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    // Set last, so the time spent starting up does not count as elapsed time in the first frame.
    lastFrame = fpsSince = std::chrono::steady_clock::now();
    return kExitDone;
}

// ---------------------------------------------------------------------------
// frame
// ---------------------------------------------------------------------------

bool LiveApp::RunFrame() {
    // Returns true while there is more to run. False means stop, and exitStatus tells why: closing
    // the window or a signal leaves it alone, while a failed input, plugin or screenshot sets it.
    if (window == nullptr || session.Instance() == nullptr || finished) return false;
    glfwPollEvents();
    if (glfwWindowShouldClose(window) || stopSignalled) return false;
    // The key handler only raises this flag during polling. Acting on it here starts or stops the
    // recording before the clock moves, so the frame is handled wholly one way or the other.
    if (recordToggleRequested) {
        recordToggleRequested = false;
        if (Recording()) {
            StopRecording();
        } else {
            StartRecording(recordPath);
        }
    }

    // ---- clock ---------------------------------------------------------------
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - lastFrame).count();
    lastFrame = now;
    if (options.frames > 0) {
        // The time depends on the frame number alone, so drawing speed has no influence on a
        // scripted run.
        clock.SetFrame(framesRun);
    } else if (Recording() && clock.Playing()) {
        // A recording advances one frame per frame, so the file plays at its
        // own rate however fast the window draws.
        if (RecordedFrames() > 0) clock.Step();
    } else {
        // After a stall of three seconds the clock moves on by 0.25 seconds only.
        clock.Advance(std::min(elapsed, 0.25));  // a stall (a dragged window) is not a jump
    }
    if (stepRequested) {
        // The request is a flag and not a count, so several key repeats handled in one poll still
        // make one step.
        stepRequested = false;
        clock.Step();
    }

    // ---- input and plugin ------------------------------------------------------
    std::string error;
    if (!input.FrameAt(clock.ClipTime(), width, height, picture, error)) {
        std::fprintf(stderr, "vadaz: %s: %s\n", input.Name().c_str(), error.c_str());
        exitStatus = kExitBadInput;
        return false;
    }
    session.Input().Upload(picture.data());
    session.SetClock(clock.HostTime(), clock.Bpm(), clock.BarPhase());
    const int slot = static_cast<int>(framesRun % kQueryRing);
    // A slot comes round again after kQueryRing frames. If its result is still unread it must be
    // fetched now, before the new timestamps overwrite it.
    if (queryPending[slot]) ReadGpuTimes();
    // Timestamps, not an elapsed-time query: the plugin may run its own elapsed-time queries.
    glQueryCounter(timeQueries[slot][0], GL_TIMESTAMP);
    const auto callStart = std::chrono::steady_clock::now();
    const bool processed = session.ProcessFrame(nullptr);  // the picture is uploaded above, outside the timing
    // This is the time the call takes on the CPU. The GPU may still be working when it returns,
    // which is what the two timestamps are for.
    callMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - callStart).count();
    glQueryCounter(timeQueries[slot][1], GL_TIMESTAMP);
    queryPending[slot] = true;
    if (!processed) {
        std::fprintf(stderr, "vadaz: the plugin failed frame %lld (code 17)\n", framesRun);
        exitStatus = kExitFailed;
        return false;
    }
    if (Recording()) {
        // The frame comes from the session and not from the window, so the panel and overlay are
        // not in the file. A failed write ends the recording but not the live run.
        if (!writer->Write(session.ReadBack().data(), error)) {
            SetStatus("recording stopped: " + error);
            writer->Abort();
            writer.reset();
        }
    }
    if (snapshotRequested) {
        snapshotRequested = false;
        std::string name = snapshotBase + "-" + TimeStamp() + ".png";
        // A second snapshot within the same second gets "-2" before the extension, the next "-3",
        // and so on until a name is free.
        for (int n = 2; Exists(name); ++n) name = snapshotBase + "-" + TimeStamp() + "-" + std::to_string(n) + ".png";
        Snapshot(name);
    }

    // ---- window ----------------------------------------------------------------
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    // The size is in pixels, which can differ from the window size on a scaled display; glViewport
    // needs pixels.
    glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
    // The steps above may leave another framebuffer bound, so the window's own is chosen before
    // clearing.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, framebufferWidth, framebufferHeight);
    glClearColor(0.08f, 0.08f, 0.09f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    DrawPicture(framebufferWidth, framebufferHeight);
    if (showPanel || showOverlay) {
        // The back ends must begin their frame before ImGui::NewFrame, and each NewFrame needs its
        // Render. With both the panel and the overlay hidden, the whole sequence is skipped.
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        if (showPanel) DrawPanel(framebufferWidth, framebufferHeight);
        if (showOverlay) DrawOverlay();
        ImGui::Render();
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // Printed once, after the panel has been drawn for the first time.
        if (framesRun == 0 && options.listPanel && showPanel) std::printf("%s", panel.Listing().c_str());
    }
    ++framesRun;
    // The count has already gone up: with frames set to 3, the calls that begin at 0, 1 and 2 run,
    // and the third sees 3 >= 3 and is the last.
    const bool lastScripted = options.frames > 0 && framesRun >= options.frames;
    // The screenshot must be taken before the swap, because the back buffer's contents are
    // undefined afterwards.
    if (lastScripted && !options.screenshotPath.empty() &&
        !WriteScreenshot(options.screenshotPath, framebufferWidth, framebufferHeight)) {
        exitStatus = kExitBadInput;
        return false;
    }
    glfwSwapBuffers(window);

    ++fpsFrames;
    const double since = std::chrono::duration<double>(now - fpsSince).count();
    // The rate is averaged over at least half a second so the figure stays readable: 30 frames in
    // 0.5 seconds give 60.
    if (since >= 0.5) {
        fps = fpsFrames / since;
        fpsFrames = 0;
        fpsSince = now;
    }
    return !lastScripted;
}

bool LiveApp::DrawPicture(int framebufferWidth, int framebufferHeight) {
    const int panelWidth = showPanel ? kPanelWidth : 0;
    // The panel's strip is left free on the right. The width stays at least 1 even if the
    // framebuffer is narrower than the panel.
    const PictureRect area = {0, 0, std::max(1, framebufferWidth - panelWidth), framebufferHeight};
    const PictureRect rect = FitPicture(width, height, area);
    view.Draw(session.Output().ColorTexture(), rect, checkerboard, BackgroundRgb());
    // Goes back to the whole framebuffer, so later drawing does not depend on the viewport
    // view.Draw leaves behind.
    glViewport(0, 0, framebufferWidth, framebufferHeight);
    return true;
}

void LiveApp::ReadGpuTimes() {
    for (int slot = 0; slot < kQueryRing; ++slot) {
        if (!queryPending[slot]) continue;
        GLint available = GL_FALSE;
        // The second timestamp of a pair is issued last, so once it is ready the first one is too.
        // Asking for availability does not wait for the GPU.
        glGetQueryObjectiv(timeQueries[slot][1], GL_QUERY_RESULT_AVAILABLE, &available);
        // Other unfinished slots are left for a later frame.
        if (available != GL_TRUE && slot != static_cast<int>(framesRun % kQueryRing)) continue;
        GLuint64 begin = 0;
        GLuint64 end = 0;
        // The slot about to be reused must be read even if it means waiting.
        glGetQueryObjectui64v(timeQueries[slot][0], GL_QUERY_RESULT, &begin);
        glGetQueryObjectui64v(timeQueries[slot][1], GL_QUERY_RESULT, &end);
        // Timestamps are in nanoseconds: a difference of 2,500,000 is 2.5 ms. Both values are
        // unsigned, so the comparison prevents a wrap to a huge number when end is not later.
        gpuMs = end > begin ? static_cast<double>(end - begin) / 1e6 : 0.0;
        queryPending[slot] = false;
    }
}

void LiveApp::SetStatus(const std::string& text) {
    // The text is kept as well as printed; Start, for one, passes it on as its error when a
    // recording cannot begin.
    status = text;
    std::fprintf(stderr, "vadaz live: %s\n", text.c_str());
}

void LiveApp::ApplyParameter(std::size_t index, const ParameterValue& value) {
    const ParameterDescription& parameter = panel.Parameters()[index];
    // The index refers to the panel's parameter list. A refusal is only reported, and the run goes
    // on.
    if (!session.Host().SetParameterValue(session.Instance(), parameter, value))
        SetStatus("the plugin refused a value for " + parameter.name);
}

bool LiveApp::ApplySettings(const std::string& presetPath, const std::vector<RawSetting>& sets, std::string& error) {
    std::vector<ResolvedSetting> settings;
    // The preset and the single settings are all resolved before any value is sent, so an error
    // found here changes nothing in the plugin.
    if (!LoadSettings(panel.Parameters(), presetPath, sets, settings, error)) return false;
    for (const ResolvedSetting& setting : settings) {
        const ParameterDescription& parameter = panel.Parameters()[setting.parameter];
        // The plugin is asked first and the panel updated only if it accepts, so the panel does
        // not take on a refused value. Settings applied before a refusal stay in force.
        if (!session.Host().SetParameterValue(session.Instance(), parameter, setting.first)) {
            error = "the plugin refused a value for " + parameter.name;
            return false;
        }
        panel.SetValue(setting.parameter, setting.first);
    }
    return true;
}

bool LiveApp::LoadPreset(const std::string& path) {
    std::string error;
    // No single settings are passed, so only the preset's values are applied. A failure becomes a
    // status message and does not end the run.
    if (!ApplySettings(path, {}, error)) {
        SetStatus("preset not loaded: " + error);
        return false;
    }
    SetStatus("loaded the preset " + path);
    return true;
}

bool LiveApp::SavePreset(const std::string& path) {
    const std::vector<ParameterDescription>& parameters = panel.Parameters();
    std::vector<ResolvedSetting> settings;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        // Momentary events and the host's audio buffers are no part of a look.
        if (parameters[i].type == FF_TYPE_EVENT || parameters[i].type == FF_TYPE_BUFFER) continue;
        ResolvedSetting setting;
        setting.parameter = i;
        // The value comes from the panel, not from the plugin. The index stored beside it is a
        // position in the panel's list, the same meaning ApplySettings gives it.
        setting.first = panel.Value(i);
        settings.push_back(setting);
    }
    Preset preset;
    preset.plugin = session.Host().PluginName();
    preset.values = PresetValuesOf(parameters, settings);
    std::string error;
    if (!WritePreset(path, preset, error)) {
        SetStatus("preset not saved: " + error);
        return false;
    }
    SetStatus("saved the preset " + path);
    return true;
}

// ---------------------------------------------------------------------------
// keys
// ---------------------------------------------------------------------------

void LiveApp::OnKey(GLFWwindow* window, int key, int /*scancode*/, int action, int /*mods*/) {
    // Holding the right arrow keeps stepping. For the other keys repeats are dropped, or holding
    // one would flip its toggle back and forth.
    if (action != GLFW_PRESS && !(action == GLFW_REPEAT && key == GLFW_KEY_RIGHT)) return;
    auto* app = static_cast<LiveApp*>(glfwGetWindowUserPointer(window));
    // Keys typed into a text field belong to the field.
    if (app == nullptr || (app->imguiStarted && ImGui::GetIO().WantTextInput)) return;
    app->HandleKey(key);
}

void LiveApp::HandleKey(int key) {
    // This runs inside glfwPollEvents, before the frame's work. Stepping, snapshots and recording
    // therefore only raise flags, and RunFrame carries them out at the right point of the frame.
    switch (key) {
        case GLFW_KEY_SPACE: clock.TogglePlaying(); break;
        case GLFW_KEY_RIGHT:
            // Pausing first makes the picture stay on the frame that was stepped to.
            clock.SetPlaying(false);
            stepRequested = true;
            break;
        case GLFW_KEY_F: ToggleFullScreen(); break;
        case GLFW_KEY_H: showPanel = !showPanel; break;
        case GLFW_KEY_O: showOverlay = !showOverlay; break;
        case GLFW_KEY_S: snapshotRequested = true; break;
        case GLFW_KEY_R: recordToggleRequested = true; break;
        // Only marks the window for closing; RunFrame checks the mark straight after polling and
        // ends the normal way.
        case GLFW_KEY_ESCAPE: glfwSetWindowShouldClose(window, GLFW_TRUE); break;
        default: break;
    }
}

void LiveApp::ToggleFullScreen() {
    if (!fullScreen) {
        GLFWmonitor* monitor = glfwGetPrimaryMonitor();
        const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
        // Without a monitor or its video mode the window stays as it is.
        if (mode == nullptr) return;
        // Position and size must be saved before the switch, as they are what the way back
        // restores.
        glfwGetWindowPos(window, &windowedRect[0], &windowedRect[1]);
        glfwGetWindowSize(window, &windowedRect[2], &windowedRect[3]);
        // Asking for the monitor's current mode avoids a change of resolution.
        glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
        fullScreen = true;
    } else {
        // The last argument is a refresh rate, which GLFW ignores for a window without a monitor.
        glfwSetWindowMonitor(window, nullptr, windowedRect[0], windowedRect[1], windowedRect[2], windowedRect[3], 0);
        fullScreen = false;
    }
}

// ---------------------------------------------------------------------------
// teardown
// ---------------------------------------------------------------------------

int LiveApp::Finish() {
    if (finished) return exitStatus;
    // Set before the work starts, so the teardown runs once and RunFrame refuses further frames.
    finished = true;
    // The GL objects below can only be deleted with their own context current.
    if (window != nullptr) glfwMakeContextCurrent(window);
    // Comes first, while the session and the context still exist.
    StopRecording();
    if (window != nullptr) {
        session.DestroyInstance();
        view.Release();
        // A first name of zero means Start gave up before the queries were made.
        if (timeQueries[0][0] != 0) glDeleteQueries(kQueryRing * 2, &timeQueries[0][0]);
    }
    // Collected before the session closes. GL errors turn a run that was otherwise fine into a
    // failed one, but an earlier exit status is kept.
    const std::string glErrors = session.TakeGLErrors();
    if (!glErrors.empty()) {
        std::fprintf(stderr, "vadaz: GL errors during the live run:\n%s", glErrors.c_str());
        if (exitStatus == 0) exitStatus = kExitFailed;
    }
    // The library may release process-wide GL state as it unloads: the window's context is still current.
    session.Close();
    if (imguiStarted) {
        // The back ends go before the ImGui context they belong to, and before the window, whose
        // GL context the renderer needs to delete its objects.
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        imguiStarted = false;
    }
    if (window != nullptr) {
        glfwDestroyWindow(window);
        window = nullptr;
    }
    if (glfwStarted) {
        glfwTerminate();
        glfwStarted = false;
    }
    // The tap was started before the plugin was loaded and stops only after it is closed, so it
    // covers the plugin's whole stay.
    passTap.Stop();
    // With the default handlers back, Ctrl-C ends the process again instead of setting a flag that
    // nobody reads any more.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return exitStatus;
}

}  // namespace vadaz
