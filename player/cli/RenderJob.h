// One `vadaz render`, as a class whose steps run in order (RenderCommand.cpp)
// and whose frames run through a pipeline of three threads (RenderFrames.cpp).
// Private to those two files.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "player/cli/BoundedQueue.h"
#include "player/media/AudioTrack.h"
#include "player/media/ContactSheet.h"
#include "player/media/DemoClip.h"
#include "player/media/PngFile.h"
#include "player/session/FrameReadback.h"
#include "player/session/HostSession.h"
#include "player/settings/CommandSettings.h"
#include "player/settings/OptionValues.h"
#include "player/media/RenderSafety.h"
#include "player/media/VideoReader.h"
#include "player/media/VideoWriter.h"
#include "player/settings/SizeLimits.h"
#include "player/settings/ExitStatus.h"
#include "player/settings/ParameterText.h"
#include "player/media/FilePath.h"

#include "player/cli/RenderCommand.h"

namespace vadaz {

inline int Complain(int status, const std::string& message) {
    std::fprintf(stderr, "vadaz: %s\n", message.c_str());
    return status;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The pipeline's depths. Decoding runs this many frames ahead; read-backs
// stay in flight this many frames deep (the GL thread never waits on the
// frame it has just drawn); this many frames wait for the encoder.
constexpr int kDecodeAhead = 3;
constexpr int kReadbackDepth = 3;
constexpr int kEncodeQueue = 3;

// A decoded input frame on its way to the GL thread, in frame order.
struct SourcePicture {
    int frame = 0;
    std::vector<std::uint8_t> pixels;
    bool ended = false;  // the input ended before this frame: the render stops here
    std::string error;   // decoding this frame failed
};

// A frame read back, on its way to the encoder.
struct RenderedPicture {
    int frame = 0;
    std::vector<std::uint8_t> pixels;
};

// One render, in the order it happens: what the files allow, the input, the
// plugin and output, the frames, the files made whole, the summary. Every
// step answers 0 or the exit status, having said why.
//
// The frames run through three threads: decoding ahead of the GL thread,
// which owns the context (upload, plugin, read-back through pixel buffer
// objects), and conversion and encoding behind it. Buffers go round between
// them through bounded queues, so nothing is allocated per frame and the
// slowest stage sets the pace.
class Render {
public:
    explicit Render(const RenderOptions& options) : options(options), sheetFile(options.sheetPath) {}
    ~Render() { StopPipeline(); }
    Render(const Render&) = delete;
    Render& operator=(const Render&) = delete;

    int Run();

private:
    // ---- before the plugin: the output, the input and their files ------------
    int CheckOutputs();

    int OpenInput();

    // No file may be two of input, output and sheet: writing one would destroy the other.
    int CheckFiles();

    // ---- the plugin's instance, its settings, the output ------------------------
    int Start();

    // ---- frames -------------------------------------------------------------------
    int RenderFrames();

    // What a host does every frame: clock, beat, changed parameters, the
    // picture, process; then the read-back is queued, not waited for.
    int DrawFrame(int frame, const std::vector<std::uint8_t>& picture, std::string& failure);

    // Queues the read of a drawn frame (none: -1), collecting the oldest
    // first when every buffer is in flight. False as CollectOldest.
    bool QueueRead(int frame, int& status, std::string& failure);

    // The oldest frame in flight into a spare buffer, then to the encoder.
    // False when the encoder has stopped or the read failed (status says).
    bool CollectOldest(int& status, std::string& failure);

    // The decoding thread: frames in order, each into a spare buffer, until
    // the last, the input's end or a failure (which travels as that frame).
    void DecodeAhead(int total);

    // The encoding thread: converts and writes frames in order; the first
    // failure stops it and wakes the GL thread.
    void EncodeBehind();

    // Stops and joins both threads wherever they are (safe twice).
    void StopPipeline();

    void AddSheetTile(const std::vector<std::uint8_t>& result, double hostTime, int frame);

    // ---- the files made whole ---------------------------------------------------------
    int Complete();

    void PrintSummary() const;

    // ---- ending -----------------------------------------------------------------------
    // Releases instance, context and plugin in order; GL errors seen on the way fail the render.
    int Finish(int code);

    // Stopped by a signal: nothing of this render stays, then the signal ends us.
    [[noreturn]] void Interrupted();

    const RenderOptions& options;
    std::string error;
    OutputTarget target;

    std::unique_ptr<VideoReader> reader;  // null: the demo clip
    std::string inputName = "the demo clip";
    int width = DemoClip::kWidth;
    int height = DemoClip::kHeight;
    FrameRate fps{static_cast<int>(DemoClip::kFps), 1};
    int frames = 0;
    bool stopAtInputEnd = false;

    HostSession session;
    std::vector<ParameterDescription> parameters;
    std::vector<ResolvedSetting> settings;

    std::optional<InterruptGuard> interrupt;  // from the output's opening on
    AudioTrack audio;                         // before the writer, which writes into it to the end
    VideoWriter writer;
    StagedFile sheetFile;
    ContactSheet sheet;
    std::vector<int> sheetFrames;
    std::size_t sheetTiles = 0;

    std::int64_t clockStart = 0;  // ns: the plugin's clock at the instance's making, frame 0

    // The pipeline.
    int plannedFrames = 0;  // frames asked for; ramps and the sheet count in these
    FrameReadback readback;
    bool readbackBroken = false;
    InputTexture spareInput;  // the second of each pair; the session holds the first
    HostFramebuffer spareOutput;
    InputTexture* inputs[2] = {nullptr, nullptr};
    HostFramebuffer* outputs[2] = {nullptr, nullptr};
    BoundedQueue<SourcePicture> spareSources{kDecodeAhead + 2};
    BoundedQueue<SourcePicture> decodedSources{kDecodeAhead};
    BoundedQueue<RenderedPicture> spareResults{kEncodeQueue + 2};
    BoundedQueue<RenderedPicture> encodeQueue{kEncodeQueue};
    std::thread decodeThread;
    std::thread encodeThread;
    int framesCollected = 0;
    std::atomic<int> framesEncoded{0};
    std::atomic<bool> encodeFailed{false};
    std::string encodeError;  // written before encodeFailed is set, read after the join

    // Seconds per stage, each written by one thread only and read after the joins.
    double decodeSeconds = 0.0;
    double uploadSeconds = 0.0;
    double pluginSeconds = 0.0;
    double readbackSeconds = 0.0;
    std::chrono::steady_clock::time_point begun;
    double seconds = 0.0;
};

}  // namespace vadaz
