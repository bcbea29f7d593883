// The live host: one window with an OpenGL 4.1 core context, the plugin
// drawing into a host framebuffer as in any host, the picture shown scaled to
// fit, and a parameter panel with clock, view, recording and presets. One
// frame per RunFrame; the command runs them until the window closes, tests
// run them one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/settings/CommandOptions.h"
#include "player/session/HostSession.h"
#include "player/session/PassTimesTap.h"
#include "player/live/LiveClock.h"
#include "player/live/LiveInput.h"
#include "player/live/ParameterPanel.h"
#include "player/live/PictureView.h"

struct GLFWwindow;

namespace vadaz {

class VideoWriter;

// The name of take n (from 1) of a recording, so a later take never replaces
// an earlier one: take.mp4, take-2.mp4, take-3.mp4; frames/, frames-2/;
// out/f_%04d.png, out/take2-f_%04d.png.
std::string RecordingTakeName(const std::string& path, int take);

class LiveApp {
public:
    static constexpr int kPanelWidth = 380;

    LiveApp();
    ~LiveApp();  // Finish()
    LiveApp(const LiveApp&) = delete;
    LiveApp& operator=(const LiveApp&) = delete;

    // Opens the input, loads the plugin, opens the window and creates the
    // instance. Answers 0, or the exit status with one line in error
    // (2: bad input such as a missing camera or file; 1: no window, GL or plugin failure).
    int Start(const LiveOptions& options, std::string& error);
    // One frame: events, clock, input, plugin, picture, panel, swap. False
    // once the window is closing, a scripted run is done, or a frame failed.
    bool RunFrame();
    // Ends a recording (so the file is complete), tears everything down and
    // answers the exit status.
    int Finish();

    // ---- for the window's controls and for tests ----------------------------
    GLFWwindow* Window() const { return window; }
    PluginHost& Host() { return session.Host(); }
    FFInstanceID Instance() const { return session.Instance(); }
    const ParameterPanel& Panel() const { return panel; }
    LiveClock& Clock() { return clock; }
    bool Recording() const { return writer != nullptr; }
    int RecordedFrames() const;
    bool StartRecording(const std::string& path);
    void StopRecording();
    // Preset files of `vadaz render --preset`: every parameter's value by name.
    bool LoadPreset(const std::string& path);
    bool SavePreset(const std::string& path);
    // Writes the plugin's last output frame (alpha kept) to path.
    bool Snapshot(const std::string& path);
    const std::string& StatusLine() const { return status; }

private:
    static void OnKey(GLFWwindow* window, int key, int scancode, int action, int mods);
    void HandleKey(int key);
    void ToggleFullScreen();
    void ApplyParameter(std::size_t index, const ParameterValue& value);
    // Resolves a preset file's values (none for an empty path) and then the
    // typed settings against the panel's parameters (LoadSettings) and sends
    // them; a ramp gives its first value (ramps play in `vadaz render`).
    bool ApplySettings(const std::string& presetPath, const std::vector<RawSetting>& sets, std::string& error);
    bool DrawPicture(int framebufferWidth, int framebufferHeight);
    void DrawPanel(int framebufferWidth, int framebufferHeight);
    void DrawOverlay();
    bool WriteScreenshot(const std::string& path, int framebufferWidth, int framebufferHeight);
    void ReadGpuTimes();
    void SetStatus(const std::string& text);
    std::uint32_t BackgroundRgb() const;  // the view's background colour as RRGGBB

    LiveOptions options;
    LiveInput input;
    HostSession session;  // plugin, instance, input texture and host framebuffer in the window's context
    GLFWwindow* window = nullptr;
    bool glfwStarted = false;
    bool imguiStarted = false;
    PictureView view;
    ParameterPanel panel;
    LiveClock clock{0.0, FrameRate{30, 1}, 120.0f};
    TapTempo tapTempo;
    PassTimesTap passTap;
    std::unique_ptr<VideoWriter> writer;
    std::string recordPath;
    std::string presetPath;
    int takes = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> picture;

    // view
    bool showPanel = true;
    bool showOverlay = true;
    bool checkerboard = true;
    float background[3] = {0.0f, 0.0f, 0.0f};
    bool showPassGroups = false;
    bool fullScreen = false;
    int windowedRect[4] = {0, 0, 0, 0};

    // frame loop
    long long framesRun = 0;
    bool stepRequested = false;
    bool snapshotRequested = false;
    bool recordToggleRequested = false;
    int exitStatus = 0;
    bool finished = false;
    std::chrono::steady_clock::time_point lastFrame;
    std::string status;
    std::string snapshotBase = "vadaz-snapshot";

    // timing: frames per second, plugin call on the CPU, plugin frame on the GPU
    double fps = 0.0;
    int fpsFrames = 0;
    std::chrono::steady_clock::time_point fpsSince;
    double callMs = 0.0;
    double gpuMs = 0.0;
    static constexpr int kQueryRing = 4;
    unsigned int timeQueries[kQueryRing][2] = {};
    bool queryPending[kQueryRing] = {};
};

}  // namespace vadaz
