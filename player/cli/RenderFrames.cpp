/*
 * Renders the planned frames in a three-stage pipeline and reports progress on standard error.
 * RenderFrames prepares the buffers, starts DecodeAhead and EncodeBehind on their own threads, and
 * runs the GL stage itself: DrawFrame, QueueRead, CollectOldest. Picture buffers circulate, so a
 * stage that holds one must hand it on or give it back, or its neighbours run dry. Frames keep
 * their order throughout, which is what lets plain counters identify them. On the way out the
 * encode queue is closed and drained before StopPipeline abandons what is left.
 */
#include <unistd.h>

#include "player/cli/RenderJob.h"
#include "player/interposer/PluginClock.h"

namespace vadaz {

namespace {

// Progress on standard error: a bar redrawn in place on a terminal, else a
// plain line at most once per second (logs and CI stay readable). The rate
// is of frames written, the one that counts in a pipeline.
class Progress {
public:
    explicit Progress(int total) : total(total), terminal(isatty(fileno(stderr)) != 0) {}

    void Update(int done, double framesPerSecond) {
        const auto now = std::chrono::steady_clock::now();
        const bool last = done == total;
        // With no frame written yet the rate is 0, so the remaining time is shown as 0 instead of
        // dividing by zero.
        const double remaining = framesPerSecond > 0.0 ? (total - done) / framesPerSecond : 0.0;
        if (terminal) {
            // The last update bypasses the throttle; otherwise the bar could stay short of its end
            // and its line would not be closed.
            if (!last && now - lastShown < std::chrono::milliseconds(100)) return;
            constexpr int kBar = 30;
            // Integer division rounds down: 15 of 60 frames gives 15 * 30 / 60 = 7 marks and 23
            // dashes. A total of 0 counts as a full bar.
            const int filled = total > 0 ? done * kBar / total : kBar;
            std::string bar(static_cast<std::size_t>(filled), '#');
            bar.append(static_cast<std::size_t>(kBar - filled), '-');
            std::fprintf(stderr, "\r[%s] %d/%d  %.1f fps  %.0f s left ", bar.c_str(), done, total, framesPerSecond,
                         remaining);
            if (last) std::fputc('\n', stderr);
        } else {
            if (!last && now - lastShown < std::chrono::seconds(1)) return;
            std::fprintf(stderr, "vadaz: frame %d/%d, %.1f fps, %.0f s left\n", done, total, framesPerSecond,
                         remaining);
        }
        std::fflush(stderr);
        lastShown = now;
    }

    // The render ended before its planned total: close the bar's line.
    void StopEarly() {
        if (terminal) std::fputc('\n', stderr);
    }

private:
    int total;
    bool terminal;
    // Starts at construction, so the throttle also holds back the first update.
    std::chrono::steady_clock::time_point lastShown = std::chrono::steady_clock::now();
};

std::string TimeLabel(double seconds, int frame) {
    char text[48];
    std::snprintf(text, sizeof(text), "F=%d T=%.3f", frame, seconds);
    return text;
}

}  // namespace

// Returns 0 or the exit status. Buffers are created before either thread starts, so the early
// returns have nothing to stop.
int Render::RenderFrames() {
    // Kept apart because `frames` is cut to the real count when the input ends early, while ramps
    // must keep the length they began with.
    plannedFrames = frames;
    if (!readback.Create(width, height, kReadbackDepth)) {
        return Complain(kExitFailed, "cannot create " + std::to_string(kReadbackDepth) + " read-back buffers of " +
                                         std::to_string(width) + "x" + std::to_string(height));
    }
    // Frames alternate between two input textures and host framebuffers,
    // so one frame is drawn while the one before is still being finished
    // and read (a software renderer finishes a frame only when read).
    if (!spareInput.Create(width, height, nullptr) || !spareOutput.Create(width, height)) {
        return Complain(kExitFailed, "cannot create a second " + std::to_string(width) + "x" + std::to_string(height) +
                                         " input texture and host framebuffer");
    }
    inputs[0] = &session.Input();
    inputs[1] = &spareInput;
    outputs[0] = &session.Output();
    outputs[1] = &spareOutput;
    // Two more buffers than the queue holds: one for the thread filling a picture and one for the
    // thread using it. With 3 queued that makes 5, and both stages can work while the queue is
    // full.
    for (int i = 0; i < kDecodeAhead + 2; ++i) spareSources.Push(SourcePicture());
    for (int i = 0; i < kEncodeQueue + 2; ++i) spareResults.Push(RenderedPicture());
    begun = std::chrono::steady_clock::now();
    decodeThread = std::thread(&Render::DecodeAhead, this, plannedFrames);
    encodeThread = std::thread(&Render::EncodeBehind, this);

    Progress progress(plannedFrames);
    int status = kExitDone;
    std::string failure;  // the GL thread's own, or decoding's
    bool endedEarly = false;
    int unread = -1;  // drawn, its read not queued yet
    for (int frame = 0; frame < plannedFrames && status == kExitDone; ++frame) {
        if (interrupt->Caught() != 0) Interrupted();
        // Only the flag is looked at here; the message waits until the encoder has been joined.
        if (encodeFailed.load()) break;
        SourcePicture source;
        if (!decodedSources.Pop(source)) break;
        if (!source.error.empty()) {
            status = kExitBadInput;
            failure = source.error;
        } else if (source.ended) {
            frames = frame;
            endedEarly = true;
        } else {
            status = DrawFrame(frame, source.pixels, failure);
        }
        // Given back only after DrawFrame has returned, because the decoder writes its next
        // picture into the same pixels.
        spareSources.Push(std::move(source));
        if (endedEarly) break;
        if (status != kExitDone) break;
        // The frame before is read now, this one having been drawn meanwhile.
        const int previous = unread;
        // Set before the read of the previous frame is tried, so that a frame already drawn is
        // still picked up by the drain below if the loop breaks here.
        unread = frame;
        // Has to happen before the next DrawFrame: frame n + 1 draws into the same framebuffer as
        // frame n - 1 and would overwrite it unread.
        if (!QueueRead(previous, status, failure)) break;
        const int done = framesEncoded.load();
        progress.Update(done, done / std::max(1e-9, SecondsSince(begun)));
    }
    // Frames drawn before a failure still reach the encoder: a failure
    // there comes first, as when each frame was written before the next
    // was drawn.
    int drained = kExitDone;
    std::string drainFailure;
    // The drain reports into its own status, so a decoding or plugin failure already noted is
    // replaced only if a frame before it failed too.
    if (QueueRead(unread, drained, drainFailure)) {
        while (readback.InFlight() > 0 && CollectOldest(drained, drainFailure)) {}
    }
    if (drained != kExitDone) {  // an earlier frame's failure comes first
        status = drained;
        failure = drainFailure;
    }
    // The encoder finishes what it was given before the rest is stopped.
    encodeQueue.Close();
    if (encodeThread.joinable()) encodeThread.join();
    StopPipeline();
    readback.Release();
    if (interrupt->Caught() != 0) Interrupted();
    // Comes before `status`, since the encoder works on frames older than the one the GL thread
    // stopped at.
    if (encodeFailed.load()) return Complain(kExitFailed, encodeError);
    if (status != kExitDone) return Complain(status, failure);
    if (endedEarly) {
        progress.StopEarly();
    } else {
        // Inside the loop the newest frame is still unread, so the count cannot reach the total
        // there. This call shows the finished bar.
        progress.Update(framesEncoded.load(), framesEncoded.load() / std::max(1e-9, SecondsSince(begun)));
    }
    if (frames == 0) return Complain(kExitBadInput, options.inputPath + " has no frame to render");
    if (session.Context().ErrorCount() != 0) return kExitFailed;  // Finish reports them
    return kExitDone;
}

// Sets both clocks and the parameters before processing, so the plugin sees values that belong to
// this frame. On failure it fills `failure` and returns the exit status without printing.
int Render::DrawFrame(int frame, const std::vector<std::uint8_t>& picture, std::string& failure) {
    PluginHost& host = session.Host();
    const FFInstanceID instance = session.Instance();
    const double hostTime = options.start + fps.TimeOf(frame);
    session.SetClock(hostTime, options.bpm);
    // The start option shifts the host time only; this clock counts from clockStart. At 25 fps,
    // frame 50 is 2 s or 2,000,000,000 ns after it.
    interposer::SetPluginClock(clockStart + std::llround(fps.TimeOf(frame) * 1e9));
    for (const ResolvedSetting& setting : settings) {
        // Fixed settings are sent once, with frame 0, and rely on the instance keeping them; ramps
        // are sent again every frame.
        if (frame > 0 && !setting.isRamp) continue;
        const ParameterDescription& parameter = parameters[setting.parameter];
        ParameterValue value = setting.first;
        if (!parameter.isText) value.number = SettingValueAt(parameter, setting, frame, plannedFrames);
        if (!host.SetParameterValue(instance, parameter, value)) {
            failure = "the plugin refused a value for " + parameter.name;
            return kExitBadInput;
        }
    }
    // As HostSession::ProcessFrame does, into this frame's pair.
    const int slot = frame % 2;
    auto started = std::chrono::steady_clock::now();
    inputs[slot]->Upload(picture.data());
    uploadSeconds += SecondsSince(started);
    started = std::chrono::steady_clock::now();
    // The framebuffer still holds the picture from two frames ago, which would show wherever the
    // plugin blends or leaves pixels untouched.
    outputs[slot]->Clear(0.0f, 0.0f, 0.0f, 0.0f);
    if (host.ProcessFrame(instance, inputs[slot], *outputs[slot]) != FF_SUCCESS) {
        failure = "the plugin failed frame " + std::to_string(frame) + " (code 17)";
        return kExitFailed;
    }
    pluginSeconds += SecondsSince(started);
    return kExitDone;
}

bool Render::QueueRead(int frame, int& status, std::string& failure) {
    if (frame < 0) return true;
    if (readbackBroken) return false;
    if (readback.Full() && !CollectOldest(status, failure)) return false;
    const auto started = std::chrono::steady_clock::now();
    readback.Start(*outputs[frame % 2]);
    readbackSeconds += SecondsSince(started);
    return true;
}

// Waiting for a spare buffer is how a slow encoder holds back the GL thread.
bool Render::CollectOldest(int& status, std::string& failure) {
    RenderedPicture result;
    if (readbackBroken || !spareResults.Pop(result)) return false;  // the encoder failed
    const auto started = std::chrono::steady_clock::now();
    result.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u);
    // Reads are queued and collected in frame order, so a running count is enough to name the
    // frame.
    result.frame = framesCollected;
    if (!readback.Collect(result.pixels.data())) {
        readbackBroken = true;  // the frames after it cannot be told apart any more
        status = kExitFailed;
        failure = "cannot read frame " + std::to_string(framesCollected) + " back from GL";
        return false;
    }
    readbackSeconds += SecondsSince(started);
    // Only the next wanted frame is compared, so sheetFrames must be strictly ascending: a
    // repeated or smaller number would never match and would block those after it.
    if (sheetTiles < sheetFrames.size() && sheetFrames[sheetTiles] == result.frame) {
        AddSheetTile(result.pixels, options.start + fps.TimeOf(result.frame), result.frame);
    }
    ++framesCollected;
    // The tile is taken before this line because the move gives the pixels away.
    return encodeQueue.Push(std::move(result));
}

void Render::DecodeAhead(int total) {
    for (int frame = 0; frame < total; ++frame) {
        SourcePicture source;
        if (!spareSources.Pop(source)) break;  // the render stopped
        const auto started = std::chrono::steady_clock::now();
        // The buffer is a used one, so the marks of its former frame are cleared before decoding.
        source.frame = frame;
        source.ended = false;
        source.error.clear();
        const double clipTime = fps.TimeOf(frame);
        if (reader) {
            std::string why;
            if (!reader->FrameAt(clipTime, width, height, source.pixels, why)) {
                source.error = options.inputPath + ": " + why;
            } else if (stopAtInputEnd && reader->LastShown().pastEnd) {
                source.ended = true;
            }
        } else {
            RenderDemoFrame(width, height, clipTime, source.pixels);
        }
        decodeSeconds += SecondsSince(started);
        const bool last = source.ended || !source.error.empty();
        if (!decodedSources.Push(std::move(source)) || last) break;
    }
    // Tells the GL thread that no more pictures will come, so it does not wait for one.
    decodedSources.Close();
}

void Render::EncodeBehind() {
    RenderedPicture result;
    while (encodeQueue.Pop(result)) {
        std::string why;
        if (!writer.Write(result.pixels.data(), why)) {
            encodeError = why;
            encodeFailed.store(true);
            // The GL thread may be waiting on either queue, for room in this one or for a spare
            // buffer in the other, so both are abandoned.
            encodeQueue.Abandon();
            spareResults.Abandon();
            return;
        }
        framesEncoded.fetch_add(1);
        spareResults.Push(std::move(result));
    }
}

// All four queues are abandoned before any join, since a thread blocked on one of them would never
// finish. The joinable checks allow a second call, as from the destructor.
void Render::StopPipeline() {
    encodeQueue.Abandon();
    spareResults.Abandon();
    decodedSources.Abandon();
    spareSources.Abandon();
    if (encodeThread.joinable()) encodeThread.join();
    if (decodeThread.joinable()) decodeThread.join();
}

// Computes ramp values from the same frame and planned length as DrawFrame, so a label shows the
// value the frame was drawn with.
void Render::AddSheetTile(const std::vector<std::uint8_t>& result, double hostTime, int frame) {
    std::vector<std::string> labels = {TimeLabel(hostTime, frame)};
    for (const ResolvedSetting& setting : settings) {
        const ParameterDescription& parameter = parameters[setting.parameter];
        const std::string shown = parameter.displayName.empty() ? parameter.name : parameter.displayName;
        labels.push_back(shown + "=" +
                         (parameter.isText ? setting.first.text
                                           : ParameterValueLabel(
                                                 parameter, SettingValueAt(parameter, setting, frame, plannedFrames))));
    }
    sheet.AddTile(static_cast<int>(sheetTiles), result.data(), labels);
    ++sheetTiles;
}

}  // namespace vadaz
