// The arguments of `vadaz live` and what they resolve to. Pure: no window, no
// plugin, no files, so every rule is testable on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/cli/RenderOptions.h"

namespace vadaz {

extern const char kLiveUsage[];

struct LiveOptions {
    std::string inputPath;       // empty: the demo clip (or the camera)
    std::string cameraPath;      // --camera /dev/videoN
    std::string pluginPath;      // empty: the plugin next to the tool
    std::string presetPath;      // --preset FILE.json, applied before --set
    std::string recordPath;      // --record OUTPUT: recording starts with the first frame
    std::string screenshotPath;  // --screenshot FILE.png: the window after the last frame
    int width = 0;               // 0: the input's size
    int height = 0;
    double fps = 0.0;            // 0: the input's rate (the demo clip's 30)
    float bpm = 120.0f;
    double start = 0.0;          // host time of the first frame, seconds
    bool hasBackground = false;  // false: the checkerboard under the picture
    std::uint32_t background = 0x000000;
    int frames = 0;              // > 0: a scripted run of this many frames at a fixed step
    bool noUi = false;           // neither panel nor overlay
    bool passTimes = false;      // the plugin's pass timing groups in the overlay
    bool listPanel = false;      // print the panel's controls after the first frame
    std::vector<RawSetting> settings;
};

// Parses the arguments after "live". On failure answers false with one line in error.
bool ParseLiveOptions(const std::vector<std::string>& args, LiveOptions& options, std::string& error);

// The name of take n (from 1) of a recording, so a later take never replaces
// an earlier one: take.mp4, take-2.mp4, take-3.mp4; frames/, frames-2/;
// out/f_%04d.png, out/take2-f_%04d.png.
std::string RecordingTakeName(const std::string& path, int take);

}  // namespace vadaz
