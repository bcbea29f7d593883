#include "player/cli/RenderCommand.h"

#include <unistd.h>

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

namespace vadaz {

namespace {

int Complain(int status, const std::string& message) {
    std::fprintf(stderr, "vadaz: %s\n", message.c_str());
    return status;
}

std::string Megabytes(std::uint64_t bytes) {
    char text[32];
    if (bytes < 1024u * 1024u) {
        std::snprintf(text, sizeof(text), "%.1f kB", static_cast<double>(bytes) / 1024.0);
    } else {
        std::snprintf(text, sizeof(text), "%.2f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }
    return text;
}

bool IsFolder(const std::string& path) {
    std::error_code failed;
    return std::filesystem::is_directory(PathOf(path), failed);
}

std::string FolderOf(const std::string& path) {
    const std::filesystem::path folder = PathOf(path).parent_path();
    return folder.empty() ? "." : folder.u8string();
}

// A file can be made in path's folder: proven by making (and removing) the
// temporary the real write will use, which also sees read-only mounts and ACLs.
bool CanWriteBeside(const std::string& path) {
    if (!IsFolder(FolderOf(path))) return false;
    const std::filesystem::path probe = PathOf(TempNameFor(path));
    bool made = false;
    {
        std::ofstream file(probe, std::ios::binary | std::ios::trunc);
        made = static_cast<bool>(file);
    }
    std::error_code failed;
    if (made) std::filesystem::remove(probe, failed);
    return made;
}

// Progress on standard error: a bar redrawn in place on a terminal, else a
// plain line at most once per second (logs and CI stay readable). The rate
// is of frames written, the one that counts in a pipeline.
class Progress {
public:
    explicit Progress(int total) : total(total), terminal(isatty(fileno(stderr)) != 0) {}

    void Update(int done, double framesPerSecond) {
        const auto now = std::chrono::steady_clock::now();
        const bool last = done == total;
        const double remaining = framesPerSecond > 0.0 ? (total - done) / framesPerSecond : 0.0;
        if (terminal) {
            if (!last && now - lastShown < std::chrono::milliseconds(100)) return;
            constexpr int kBar = 30;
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
    std::chrono::steady_clock::time_point lastShown = std::chrono::steady_clock::now();
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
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

std::string TimeLabel(double seconds, int frame) {
    char text[48];
    std::snprintf(text, sizeof(text), "F=%d T=%.3f", frame, seconds);
    return text;
}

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

    int Run() {
        int status = CheckOutputs();
        if (status == kExitDone) status = OpenInput();
        if (status == kExitDone) status = CheckFiles();
        if (status != kExitDone) return status;
        if (!session.Load(options.pluginPath)) return Complain(kExitBadInput, session.Error());
        if (!session.StartGL()) return Complain(kExitFailed, session.Error());
        // From here on every exit goes through Finish, which releases in order.
        status = Start();
        if (status == kExitDone) status = RenderFrames();
        if (status == kExitDone) status = Complete();
        if (status == kExitDone) PrintSummary();
        return Finish(status);
    }

private:
    // ---- before the plugin: the output, the input and their files ------------
    int CheckOutputs() {
        if (!ClassifyOutput(options.outputPath, IsFolder(options.outputPath), target, error)) {
            return Complain(kExitBadInput, error);
        }
        if (!CheckOptionsForOutput(options, target, error)) return Complain(kExitBadInput, error);
        if (!options.sheetPath.empty() && IsFolder(options.sheetPath)) {
            return Complain(kExitBadInput, "cannot write the sheet " + options.sheetPath + ": it is a folder");
        }
        if (!options.sheetPath.empty() && !CanWriteBeside(options.sheetPath)) {
            return Complain(kExitBadInput, "cannot write the sheet " + options.sheetPath + ": no writable folder " +
                                               FolderOf(options.sheetPath));
        }
        return kExitDone;
    }

    int OpenInput() {
        SourceLength source{static_cast<int>(DemoClip::kDuration * DemoClip::kFps), fps, DemoClip::kDuration};
        if (!options.inputPath.empty()) {
            reader = std::make_unique<VideoReader>();
            if (!reader->Open(options.inputPath, error)) return Complain(kExitBadInput, error);
            // A sequence has no rate of its own: it plays at the rate asked for.
            reader->SetSequenceRate(options.fps);
            width = reader->Width();
            height = reader->Height();
            if (reader->Rate().Valid()) fps = reader->Rate();
            source = {reader->IsStill() ? 0 : reader->FrameCount(), reader->Rate(), reader->Duration()};
            inputName = options.inputPath;
        }
        if (options.width > 0) {
            width = options.width;
            height = options.height;
        }
        if (options.fps.Valid()) fps = options.fps;
        frames = FrameCount(options, fps, source);
        if (frames <= 0) frames = std::max(1, static_cast<int>(std::lround(DemoClip::kDuration * fps.Value())));
        // A default length ends with the input, wherever the file really ends.
        stopAtInputEnd = reader && !LengthGiven(options);
        return kExitDone;
    }

    // No file may be two of input, output and sheet: writing one would destroy the other.
    int CheckFiles() {
        std::vector<std::string> outputs = OutputFiles(target, frames);
        for (std::string& stale : StaleOutputFrames(target, frames)) outputs.push_back(std::move(stale));
        std::vector<RoleFiles> files = {{"the input", reader ? reader->InputFiles() : std::vector<std::string>()},
                                        {"the output", outputs}};
        if (!options.sheetPath.empty()) files.push_back({"the sheet", {options.sheetPath}});
        if (!options.savePresetPath.empty()) files.push_back({"the saved preset", {options.savePresetPath}});
        if (!CheckDistinctFiles(files, error)) return Complain(kExitBadInput, error);
        if (!SizeInRange(width, height)) {
            return Complain(kExitBadInput, "the input is " + std::to_string(width) + "x" + std::to_string(height) +
                                               "; give --size " + SizeRangeText());
        }
        return kExitDone;
    }

    // ---- the plugin's instance, its settings, the output ------------------------
    int Start() {
        if (!session.CreateInstance(width, height)) return Complain(kExitFailed, session.Error());
        parameters = session.Host().DescribeParameters(session.Instance());
        if (!LoadSettings(parameters, options.presetPath, options.settings, settings, error)) {
            return Complain(kExitBadInput, error);
        }
        interrupt.emplace();
        audio.Plan(options.inputPath, target.kind, target.pattern, !options.noAudio);
        writer.CarryAudio(&audio);
        if (!writer.Open(target, width, height, fps, options.background, error)) return Complain(kExitBadInput, error);
        if (!options.sheetPath.empty()) {
            sheetFrames = ContactSheet::PickFrames(frames);
            sheet.Begin(width, height, static_cast<int>(sheetFrames.size()), 1 + static_cast<int>(settings.size()));
        }
        return kExitDone;
    }

    // ---- frames -------------------------------------------------------------------
    int RenderFrames() {
        plannedFrames = frames;
        if (!readback.Create(width, height, kReadbackDepth)) {
            return Complain(kExitFailed, "cannot create " + std::to_string(kReadbackDepth) + " read-back buffers of " +
                                             std::to_string(width) + "x" + std::to_string(height));
        }
        // Frames alternate between two input textures and host framebuffers,
        // so one frame is drawn while the one before is still being finished
        // and read (a software renderer finishes a frame only when read).
        if (!spareInput.Create(width, height, nullptr) || !spareOutput.Create(width, height)) {
            return Complain(kExitFailed, "cannot create a second " + std::to_string(width) + "x" +
                                             std::to_string(height) + " input texture and host framebuffer");
        }
        inputs[0] = &session.Input();
        inputs[1] = &spareInput;
        outputs[0] = &session.Output();
        outputs[1] = &spareOutput;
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
            spareSources.Push(std::move(source));
            if (endedEarly) break;
            if (status != kExitDone) break;
            // The frame before is read now, this one having been drawn meanwhile.
            const int previous = unread;
            unread = frame;
            if (!QueueRead(previous, status, failure)) break;
            const int done = framesEncoded.load();
            progress.Update(done, done / std::max(1e-9, SecondsSince(begun)));
        }
        // Frames drawn before a failure still reach the encoder: a failure
        // there comes first, as when each frame was written before the next
        // was drawn.
        int drained = kExitDone;
        std::string drainFailure;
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
        if (encodeFailed.load()) return Complain(kExitFailed, encodeError);
        if (status != kExitDone) return Complain(status, failure);
        if (endedEarly) {
            progress.StopEarly();
        } else {
            progress.Update(framesEncoded.load(), framesEncoded.load() / std::max(1e-9, SecondsSince(begun)));
        }
        if (frames == 0) return Complain(kExitBadInput, options.inputPath + " has no frame to render");
        if (session.Context().ErrorCount() != 0) return kExitFailed;  // Finish reports them
        return kExitDone;
    }

    // What a host does every frame: clock, beat, changed parameters, the
    // picture, process; then the read-back is queued, not waited for.
    int DrawFrame(int frame, const std::vector<std::uint8_t>& picture, std::string& failure) {
        PluginHost& host = session.Host();
        const FFInstanceID instance = session.Instance();
        const double hostTime = options.start + fps.TimeOf(frame);
        session.SetClock(hostTime, options.bpm);
        for (const ResolvedSetting& setting : settings) {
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
        outputs[slot]->Clear(0.0f, 0.0f, 0.0f, 0.0f);
        if (host.ProcessFrame(instance, inputs[slot], *outputs[slot]) != FF_SUCCESS) {
            failure = "the plugin failed frame " + std::to_string(frame) + " (code 17)";
            return kExitFailed;
        }
        pluginSeconds += SecondsSince(started);
        return kExitDone;
    }

    // Queues the read of a drawn frame (none: -1), collecting the oldest
    // first when every buffer is in flight. False as CollectOldest.
    bool QueueRead(int frame, int& status, std::string& failure) {
        if (frame < 0) return true;
        if (readbackBroken) return false;
        if (readback.Full() && !CollectOldest(status, failure)) return false;
        const auto started = std::chrono::steady_clock::now();
        readback.Start(*outputs[frame % 2]);
        readbackSeconds += SecondsSince(started);
        return true;
    }

    // The oldest frame in flight into a spare buffer, then to the encoder.
    // False when the encoder has stopped or the read failed (status says).
    bool CollectOldest(int& status, std::string& failure) {
        RenderedPicture result;
        if (readbackBroken || !spareResults.Pop(result)) return false;  // the encoder failed
        const auto started = std::chrono::steady_clock::now();
        result.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u);
        result.frame = framesCollected;
        if (!readback.Collect(result.pixels.data())) {
            readbackBroken = true;  // the frames after it cannot be told apart any more
            status = kExitFailed;
            failure = "cannot read frame " + std::to_string(framesCollected) + " back from GL";
            return false;
        }
        readbackSeconds += SecondsSince(started);
        if (sheetTiles < sheetFrames.size() && sheetFrames[sheetTiles] == result.frame) {
            AddSheetTile(result.pixels, options.start + fps.TimeOf(result.frame), result.frame);
        }
        ++framesCollected;
        return encodeQueue.Push(std::move(result));
    }

    // The decoding thread: frames in order, each into a spare buffer, until
    // the last, the input's end or a failure (which travels as that frame).
    void DecodeAhead(int total) {
        for (int frame = 0; frame < total; ++frame) {
            SourcePicture source;
            if (!spareSources.Pop(source)) break;  // the render stopped
            const auto started = std::chrono::steady_clock::now();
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
        decodedSources.Close();
    }

    // The encoding thread: converts and writes frames in order; the first
    // failure stops it and wakes the GL thread.
    void EncodeBehind() {
        RenderedPicture result;
        while (encodeQueue.Pop(result)) {
            std::string why;
            if (!writer.Write(result.pixels.data(), why)) {
                encodeError = why;
                encodeFailed.store(true);
                encodeQueue.Abandon();
                spareResults.Abandon();
                return;
            }
            framesEncoded.fetch_add(1);
            spareResults.Push(std::move(result));
        }
    }

    // Stops and joins both threads wherever they are (safe twice).
    void StopPipeline() {
        encodeQueue.Abandon();
        spareResults.Abandon();
        decodedSources.Abandon();
        spareSources.Abandon();
        if (encodeThread.joinable()) encodeThread.join();
        if (decodeThread.joinable()) decodeThread.join();
    }

    void AddSheetTile(const std::vector<std::uint8_t>& result, double hostTime, int frame) {
        std::vector<std::string> labels = {TimeLabel(hostTime, frame)};
        for (const ResolvedSetting& setting : settings) {
            const ParameterDescription& parameter = parameters[setting.parameter];
            const std::string shown = parameter.displayName.empty() ? parameter.name : parameter.displayName;
            labels.push_back(shown + "=" +
                             (parameter.isText ? setting.first.text
                                               : ParameterValueLabel(parameter, SettingValueAt(parameter, setting,
                                                                                               frame, plannedFrames))));
        }
        sheet.AddTile(static_cast<int>(sheetTiles), result.data(), labels);
        ++sheetTiles;
    }

    // ---- the files made whole ---------------------------------------------------------
    int Complete() {
        // Output and sheet are made whole under temporary names first, so a
        // failure of either leaves neither behind.
        if (!writer.Complete(error)) return Complain(kExitFailed, error);
        if (!options.sheetPath.empty()) {
            sheet.Finish();
            if (!StagePngImage(sheetFile, sheet.Width(), sheet.Height(), sheet.Pixels().data(), error)) {
                return Complain(kExitFailed, error);
            }
        }
        if (interrupt->Caught() != 0) Interrupted();
        if (!writer.Commit(error)) return Complain(kExitFailed, error);
        if (!options.sheetPath.empty() && !sheetFile.Commit(error)) return Complain(kExitFailed, error);
        // The settings are saved once the render they made is whole.
        if (!options.savePresetPath.empty()) {
            Preset preset;
            preset.plugin = session.Host().PluginName();
            preset.values = PresetValuesOf(parameters, settings);
            if (!WritePreset(options.savePresetPath, preset, error)) return Complain(kExitFailed, error);
        }
        if (!writer.ReplacedNote().empty()) Complain(0, writer.ReplacedNote());
        if (sheetFile.Replaced()) Complain(0, "replaced the earlier " + options.sheetPath);
        if (reader) {
            for (const std::string& warning : reader->UsageWarnings()) Complain(0, warning);
        }
        if (audio.Outcome() == AudioTrack::Fate::Unusable) Complain(0, "sound " + audio.Note());
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        return kExitDone;
    }

    void PrintSummary() const {
        char background[16];
        std::snprintf(background, sizeof(background), "#%06X", static_cast<unsigned>(options.background));
        std::printf("vadaz render: %s through %s\n", inputName.c_str(), session.Host().PluginName().c_str());
        const std::string rate =
            fps.den == 1 ? std::to_string(fps.num) : std::to_string(fps.num) + "/" + std::to_string(fps.den);
        std::printf("  frames   %d at %dx%d, %s fps, host time %.3f..%.3f s, %g bpm\n", writer.FramesWritten(), width,
                    height, rate.c_str(), options.start, options.start + fps.TimeOf(frames - 1),
                    static_cast<double>(options.bpm));
        if (reader) std::printf("  source   %s\n", reader->UsageSummary().c_str());
        std::printf("  output   %s\n", writer.OutputName().c_str());
        std::printf("  format   %s%s, %s\n", writer.Description().c_str(),
                    target.kind == OutputKind::Mp4 ? (std::string(" over ") + background).c_str() : "",
                    Megabytes(writer.OutputBytes()).c_str());
        std::printf("  sound    %s\n", audio.Note().c_str());
        const double perFrame = 1000.0 / std::max(1, frames);
        std::printf("  time     %.1f s in all: %.1f ms average per frame (%.1f fps)\n", seconds, seconds * perFrame,
                    seconds > 0.0 ? frames / seconds : 0.0);
        // Each stage's own time; they overlap, so the slowest sets the pace.
        std::printf(
            "  stages   ms per frame: decode %.1f | upload %.1f, plugin %.1f, read-back %.1f | convert %.1f, "
            "encode %.1f\n",
            decodeSeconds * perFrame, uploadSeconds * perFrame, pluginSeconds * perFrame, readbackSeconds * perFrame,
            writer.ConvertSeconds() * perFrame, writer.EncodeSeconds() * perFrame);
        if (!options.sheetPath.empty()) {
            std::printf("  sheet    %s (%zu frames)\n", options.sheetPath.c_str(), sheetTiles);
        }
    }

    // ---- ending -----------------------------------------------------------------------
    // Releases instance, context and plugin in order; GL errors seen on the way fail the render.
    int Finish(int code) {
        readback.Release();
        spareInput.Release();
        spareOutput.Release();
        session.DestroyInstance();
        const std::string glErrors = session.TakeGLErrors();
        if (!glErrors.empty()) {
            std::fprintf(stderr, "vadaz: GL errors during plugin calls:\n%s", glErrors.c_str());
            if (code == kExitDone) code = kExitFailed;
        }
        session.Close();
        return code;
    }

    // Stopped by a signal: nothing of this render stays, then the signal ends us.
    [[noreturn]] void Interrupted() {
        StopPipeline();
        writer.Abort();
        sheetFile.Discard();
        Finish(kExitDone);
        interrupt->Reraise();
    }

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

}  // namespace

int RunRender(const RenderOptions& options) { return Render(options).Run(); }

}  // namespace vadaz
