// The options of `vadaz live` (the command line fills them, CommandLine.cpp;
// player/live runs them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/cli/OptionValues.h"
#include "player/media/FrameRate.h"

namespace vadaz {

struct LiveOptions {
    std::string inputPath;       // empty: the demo clip (or the camera)
    std::string cameraPath;      // --camera /dev/videoN
    std::string pluginPath;      // empty: the plugin next to the tool
    std::string presetPath;      // --preset FILE.json, applied before --set
    std::string recordPath;      // --record OUTPUT: recording starts with the first frame
    std::string screenshotPath;  // --screenshot FILE.png: the window after the last frame
    int width = 0;               // 0: the input's size
    int height = 0;
    FrameRate fps;  // not valid: the input's rate (the demo clip's 30)
    float bpm = 120.0f;
    double start = 0.0;          // host time of the first frame, seconds
    bool hasBackground = false;  // false: the checkerboard under the picture
    std::uint32_t background = 0x000000;
    int frames = 0;          // > 0: a scripted run of this many frames at a fixed step
    bool noUi = false;       // neither panel nor overlay
    bool passTimes = false;  // the plugin's pass timing groups in the overlay
    bool listPanel = false;  // print the panel's controls after the first frame
    std::vector<RawSetting> settings;
};

}  // namespace vadaz
