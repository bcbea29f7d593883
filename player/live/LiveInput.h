// What the live host feeds the plugin: the demo clip, a video file, a still
// picture or an image sequence (all looped), or a camera.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/live/CameraInput.h"
#include "player/media/FrameRate.h"
#include "player/media/VideoReader.h"

namespace vadaz {

class LiveInput {
public:
    // Opens the source named by the options: camera when cameraPath is set,
    // else the file at inputPath, else the demo clip. One line in error on failure.
    bool Open(const std::string& inputPath, const std::string& cameraPath, std::string& error);

    int Width() const { return width; }
    int Height() const { return height; }
    FrameRate Rate() const { return rate; }
    bool IsCamera() const { return camera != nullptr; }
    const std::string& Name() const { return name; }

    // The picture at clipSeconds (files and the demo clip loop; a camera
    // gives its newest picture), premultiplied RGBA8 at outWidth x outHeight,
    // rows bottom-up. False with error when a file cannot be read; a camera
    // that has delivered nothing yet gives transparent black.
    bool FrameAt(double clipSeconds, int outWidth, int outHeight, std::vector<std::uint8_t>& rgba, std::string& error);

private:
    std::string path;
    std::string name;
    std::unique_ptr<VideoReader> reader;
    std::unique_ptr<CameraInput> camera;
    int width = 0;
    int height = 0;
    FrameRate rate{30, 1};
    double loopLength = 0.0;  // seconds; 0: a still, or a clip of unknown length (holds its last frame)
    double lastClipTime = -1.0;
};

}  // namespace vadaz
