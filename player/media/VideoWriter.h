// Writes the rendered frames: MP4 (H.264, composited over a background
// colour), MOV (QuickTime Animation, keeps alpha) and WebM (VP9 with alpha)
// with FFmpeg's libraries, or a PNG sequence (keeps alpha) through PngFile.h,
// the tools' one PNG writer. Everything goes to temporary names beside the
// output; Finish renames them into place, and a writer that is not finished
// deletes them, so a failed render leaves no partial file behind (and an older
// file of the same name untouched).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/media/FrameRate.h"
#include "player/media/OutputTarget.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace vadaz {

class AudioTrack;

class VideoWriter {
public:
    VideoWriter() = default;
    ~VideoWriter();  // Abort() unless finished
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Creates the temporary output now, so an unwritable place fails before
    // any frame is rendered. background is RRGGBB, used by MP4 only.
    bool Open(const OutputTarget& target, int width, int height, FrameRate fps, std::uint32_t background,
              std::string& error);
    // Sound to write beside the pictures (called before Open; the track must
    // outlive the writer's output). Only single-file outputs carry it.
    void CarryAudio(AudioTrack* track) { audio = track; }
    // One frame: width*height premultiplied RGBA8, rows bottom-up. The sound
    // that starts before the frame's end goes with it.
    bool Write(const std::uint8_t* rgba, std::string& error);
    // Complete() then Commit().
    bool Finish(std::string& error);
    // Flushes and closes; the output is whole but still under its temporary
    // names, so whatever else the render must write can fail without leaving
    // a half-made set of files behind.
    bool Complete(std::string& error);
    // Renames into place; a sequence also loses the frames an earlier, longer
    // render left beyond this one's end.
    bool Commit(std::string& error);
    // Deletes everything written so far (safe to call at any time).
    void Abort();

    // "H.264 (libx264)", "QuickTime Animation (qtrle), alpha", ...
    const std::string& Description() const { return description; }
    int FramesWritten() const { return framesWritten; }
    // Bytes in the finished output (all frames of a sequence).
    std::uint64_t OutputBytes() const { return outputBytes; }
    // The finished output: the file, or the sequence's first..last names.
    std::string OutputName() const;
    // After Commit: what was there before and is gone now ("replaced the
    // earlier out.mp4"); empty when nothing was.
    std::string ReplacedNote() const { return replacedNote; }
    // Seconds spent in Write so far: turning frames into what the encoder
    // takes, and encoding and writing them (sound included).
    double ConvertSeconds() const { return convertSeconds; }
    double EncodeSeconds() const { return encodeSeconds; }

private:
    bool OpenStream(std::string& error);
    bool EncodeFrame(AVFrame* frame, std::string& error);
    bool WriteSequenceFrame(std::string& error);  // writes the frame in `straight`
    void CloseCodec();

    OutputTarget target;
    int width = 0;
    int height = 0;
    FrameRate fps{30, 1};
    std::uint32_t background = 0;
    std::string description;

    AVFormatContext* muxer = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* converter = nullptr;
    std::vector<std::uint8_t> straight;  // top-down straight (or composited) RGBA
    AudioTrack* audio = nullptr;
    double convertSeconds = 0.0;
    double encodeSeconds = 0.0;

    std::string tempPath;                  // single-file output
    std::vector<std::string> tempFrames;   // PNG sequence: written temp names
    std::vector<std::string> finalFrames;  // ... and where they go
    std::size_t renamedFrames = 0;         // finalFrames already in place
    bool createdFolder = false;
    std::string folder;
    bool open = false;
    bool completed = false;
    bool finished = false;
    std::string replacedNote;
    int framesWritten = 0;
    std::uint64_t outputBytes = 0;
};

}  // namespace vadaz
