// The options of every vadaz command, as the command line fills them
// (CommandLine.cpp) and each command runs them: one place, so a command's
// options are found where every other's are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/media/FrameRate.h"

namespace vadaz {

struct PictureSize {
    int width = 0;
    int height = 0;
};

// One --set NAME=VALUE as typed; VALUE may be a ramp FIRST..LAST.
struct RawSetting {
    std::string name;
    std::string value;
};

// vadaz render
struct RenderOptions {
    std::string inputPath;  // empty: the built-in demo clip
    std::string outputPath;
    std::string pluginPath;      // empty: the plugin next to the tool
    std::string sheetPath;       // empty: no contact sheet
    std::string presetPath;      // empty: no preset; its values come before the --set ones
    std::string savePresetPath;  // empty: none written; else the resolved settings go there
    int width = 0;               // 0: the input's size (the demo clip's 640x360)
    int height = 0;
    FrameRate fps;          // not valid: the input's rate (the demo clip's 30)
    int frames = 0;         // 0: from duration, else the whole input
    double duration = 0.0;  // seconds; 0: not given
    float bpm = 120.0f;
    double start = 0.0;                   // host time of the first frame, seconds
    std::uint32_t background = 0x000000;  // RRGGBB under MP4 output
    bool backgroundGiven = false;
    bool noAudio = false;  // leave the input's sound out
    std::vector<RawSetting> settings;
};

// vadaz live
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

// vadaz bench
struct BenchOptions {
    std::string pluginPath;  // empty: the plugin next to the tool
    std::vector<PictureSize> sizes = {{640, 360}};
    int frames = 30;                 // timed frames per case, rounded up to whole timing reports
    std::vector<std::string> cases;  // names to run (see SelectBenchCases); empty: every case
    std::string jsonPath;            // empty: no JSON report
};

// vadaz info
struct InfoOptions {
    std::string pluginPath;  // empty: the plugin next to the tool
};

// vadaz validate
struct ValidatorOptions {
    std::string pluginPath;  // empty: the plugin next to the tool
    int level = 5;
    std::uint64_t seed = 1;
    std::string jsonPath;  // empty: no JSON report
    std::string only;      // run only the checks whose name contains this
};

}  // namespace vadaz
