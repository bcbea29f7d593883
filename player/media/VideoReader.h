// Reads a video file, a still picture or an image sequence (name with a
// frame number such as shot_%04d.png) with FFmpeg's libraries, keeping alpha
// where the file has it. Frames come out as premultiplied RGBA8 at any size,
// rows bottom-up, the way the player uploads them, turned and stretched as a
// player shows them (rotation from the display matrix, pixel aspect ratio).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/media/FrameRate.h"
#include "player/media/OutputTarget.h"

struct AVFrame;
struct SwsContext;

namespace vadaz {

class VideoReader {
public:
    VideoReader();
    ~VideoReader();  // Close()
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // Opens path and decodes its first frame, so a file that cannot be read
    // fails here. A sequence starts at the lowest number present (plates
    // often start at 1001). On failure answers false with one line in error.
    bool Open(const std::string& path, std::string& error);
    void Close();

    // The picture as shown: pixel aspect ratio and rotation applied.
    int Width() const { return width; }
    int Height() const { return height; }
    bool IsStill() const { return still; }
    bool IsSequence() const { return !sequence.empty(); }
    // The file's frame rate; a sequence has none of its own and plays at 25
    // frames per second unless told otherwise.
    FrameRate Rate() const { return rate; }
    void SetSequenceRate(FrameRate sequenceRate);
    // Frames the file holds as its header tells (a sequence: first to last
    // number, gaps included); 1 for a still, 0 when unknown.
    int FrameCount() const { return frameCount; }
    // Seconds the clip lasts as its header tells; 0 for a still or unknown.
    double Duration() const;
    bool HasAlpha() const { return hasAlpha; }
    // Degrees a player turns the picture clockwise: 0, 90, 180 or 270.
    int Rotation() const { return rotation; }
    // The files read: the one file, or every frame of a sequence.
    std::vector<std::string> InputFiles() const;

    // The frame on show at seconds from the clip's start (the last one that
    // began at or before it). Times must not go backwards. Scaled to
    // outWidth x outHeight (premultiplied colour is scaled, so soft edges
    // keep their colour), premultiplied, bottom-up.
    bool FrameAt(double seconds, int outWidth, int outHeight, std::vector<std::uint8_t>& rgba, std::string& error);

    // What the last FrameAt showed: the source frame (decode order from 0,
    // or a sequence's file number), and whether it stood in for a frame the
    // input does not have.
    struct Shown {
        std::int64_t frame = -1;
        bool pastEnd = false;  // after the input's last frame: the last one held
        bool missing = false;  // a sequence's missing number: the frame before held
    };
    const Shown& LastShown() const { return shown; }
    // What every FrameAt so far used, for the render's summary: "frames 0..9
    // of 10", holds and missing frames included.
    std::string UsageSummary() const;
    // Lines worth a warning: the input ended early, frames held, frames missing.
    std::vector<std::string> UsageWarnings() const;

    // Plain sequential reading for checks: the next frame as straight RGBA8 at
    // the file's stored size and orientation, rows top-down. False at the end.
    bool ReadNext(std::vector<std::uint8_t>& rgba);

private:
    struct Demux;
    bool OpenSequence(const std::string& path, std::string& error);
    bool DecodeNext(AVFrame* frame);
    bool DecodeSequenceFrame(std::size_t index, std::string& error);
    double FrameTime(const AVFrame* frame, int ordinal) const;
    double FrameDuration(const AVFrame* frame) const;
    void ApplyDisplay();
    bool ToStraight(const AVFrame* frame, int outWidth, int outHeight, std::uint8_t* pixels, int stride);
    bool Convert(const AVFrame* frame, int outWidth, int outHeight, std::vector<std::uint8_t>& rgba);
    void Note(std::int64_t frame, bool pastEnd, bool missing);
    bool EndedEarly() const;

    std::string path;
    std::unique_ptr<Demux> demux;
    AVFrame* current = nullptr;
    AVFrame* pending = nullptr;
    SwsContext* scaler = nullptr;       // decoded frame to RGBA
    SwsContext* resizer = nullptr;      // premultiplied RGBA to the size asked for
    std::vector<std::uint8_t> full;     // premultiplied RGBA at the stored size
    std::vector<std::uint8_t> resized;  // ... at the size asked for, before turning
    std::vector<SequenceFrame> sequence;
    std::size_t sequenceIndex = 0;  // the file current holds
    int width = 0;
    int height = 0;
    int rotation = 0;
    FrameRate rate;
    int frameCount = 0;
    double headerDuration = 0.0;
    bool still = false;
    bool hasAlpha = false;
    bool haveCurrent = false;
    bool havePending = false;
    bool currentUsed = false;  // ReadNext has handed out the current frame
    int decoded = 0;
    int currentOrdinal = 0;
    double currentTime = 0.0;
    double pendingTime = 0.0;
    double startTime = 0.0;

    Shown shown;
    std::int64_t firstUsed = -1;
    std::int64_t lastUsed = -1;
    int pastEndCount = 0;
    std::vector<std::int64_t> missingUsed;  // numbers asked for but absent
};

}  // namespace vadaz
