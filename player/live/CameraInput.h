// A V4L2 camera through FFmpeg's device input. A thread reads and decodes the
// camera at its own pace and keeps the latest picture; the frame loop takes
// whatever is newest without waiting for the camera.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct SwsContext;

namespace vadaz {

class CameraInput {
public:
    CameraInput() = default;
    ~CameraInput();  // Close()
    CameraInput(const CameraInput&) = delete;
    CameraInput& operator=(const CameraInput&) = delete;

    // Opens the device and starts reading. A missing, busy or unusable device
    // answers false with one line in error.
    bool Open(const std::string& device, std::string& error);
    void Close();

    int Width() const { return width; }
    int Height() const { return height; }
    double FrameRate() const { return frameRate; }

    // The newest picture scaled to outWidth x outHeight, premultiplied RGBA8,
    // rows bottom-up; false until the camera has delivered one.
    bool Latest(int outWidth, int outHeight, std::vector<std::uint8_t>& rgba);

private:
    void ReadLoop();

    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    int streamIndex = -1;
    int width = 0;
    int height = 0;
    double frameRate = 30.0;

    std::thread reader;
    std::atomic<bool> stopping{false};
    std::mutex latestMutex;
    std::vector<std::uint8_t> latest;  // camera size, straight RGBA, top-down
    bool haveLatest = false;
    std::vector<std::uint8_t> scratch;
    SwsContext* scaler = nullptr;  // Latest's, on the caller's thread
};

}  // namespace vadaz
