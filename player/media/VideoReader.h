// Reads a video file, a still picture or an image sequence (name with a
// frame number such as shot_%04d.png) with FFmpeg's libraries, keeping alpha
// where the file has it. Frames come out as premultiplied RGBA8 at any size,
// rows bottom-up, the way the player uploads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace vadaz {

class VideoReader {
public:
    VideoReader() = default;
    ~VideoReader();  // Close()
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // Opens path and decodes its first frame, so a file that cannot be read
    // fails here. On failure answers false with one line in error.
    bool Open(const std::string& path, std::string& error);
    void Close();

    int Width() const { return width; }
    int Height() const { return height; }
    bool IsStill() const { return still; }
    // Frames per second of the file; 0 for a still.
    double FrameRate() const { return frameRate; }
    // The number of frames the file holds as its header tells; 1 for a still,
    // 0 when unknown.
    int FrameCount() const { return frameCount; }
    bool HasAlpha() const { return hasAlpha; }

    // The frame on show at seconds from the clip's start (the last one that
    // began at or before it; the last frame holds after the end). Times must
    // not go backwards. Scaled to width x height, premultiplied, bottom-up.
    bool FrameAt(double seconds, int outWidth, int outHeight, std::vector<std::uint8_t>& rgba, std::string& error);

    // Plain sequential reading for checks: the next frame as straight RGBA8 at
    // the file's size, rows top-down. False at the end.
    bool ReadNext(std::vector<std::uint8_t>& rgba);

private:
    bool DecodeNext(AVFrame* frame);
    double FrameTime(const AVFrame* frame, int ordinal) const;
    bool Convert(const AVFrame* frame, int outWidth, int outHeight, bool bottomUp, std::vector<std::uint8_t>& rgba);

    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* current = nullptr;
    AVFrame* pending = nullptr;
    SwsContext* scaler = nullptr;
    int streamIndex = -1;
    int width = 0;
    int height = 0;
    double frameRate = 0.0;
    int frameCount = 0;
    bool still = false;
    bool hasAlpha = false;
    bool flushing = false;   // the demuxer is done; draining the decoder
    bool ended = false;      // the decoder is drained too
    bool haveCurrent = false;
    bool havePending = false;
    bool currentUsed = false;  // ReadNext has handed out the current frame
    int decoded = 0;
    double currentTime = 0.0;
    double pendingTime = 0.0;
    double startTime = 0.0;
};

}  // namespace vadaz
