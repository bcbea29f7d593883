#include "player/cli/RenderCommand.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

#include "player/media/ContactSheet.h"
#include "player/media/DemoClip.h"
#include "player/media/PngFile.h"
#include "player/session/HostSession.h"
#include "player/settings/CommandSettings.h"
#include "player/settings/OptionValues.h"
#include "player/media/RenderSafety.h"
#include "player/media/VideoReader.h"
#include "player/media/VideoWriter.h"
#include "player/settings/SizeLimits.h"
#include "player/settings/ExitStatus.h"
#include "player/settings/ParameterText.h"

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

std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::u8path(utf8); }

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
// plain line at most once per second (logs and CI stay readable).
class Progress {
public:
    explicit Progress(int total) : total(total), terminal(isatty(fileno(stderr)) != 0) {}

    void Update(int done, double averageMs) {
        const auto now = std::chrono::steady_clock::now();
        const bool last = done == total;
        if (terminal) {
            if (!last && now - lastShown < std::chrono::milliseconds(100)) return;
            constexpr int kBar = 30;
            const int filled = total > 0 ? done * kBar / total : kBar;
            std::string bar(static_cast<std::size_t>(filled), '#');
            bar.append(static_cast<std::size_t>(kBar - filled), '-');
            const double remaining = averageMs * (total - done) / 1000.0;
            std::fprintf(stderr, "\r[%s] %d/%d  %.1f ms/frame  %.0f s left ", bar.c_str(), done, total, averageMs,
                         remaining);
            if (last) std::fputc('\n', stderr);
        } else {
            if (!last && now - lastShown < std::chrono::seconds(1)) return;
            std::fprintf(stderr, "vadaz: frame %d/%d, %.1f ms/frame\n", done, total, averageMs);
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

std::string TimeLabel(double seconds, int frame) {
    char text[48];
    std::snprintf(text, sizeof(text), "F=%d T=%.3f", frame, seconds);
    return text;
}

// One render, in the order it happens: what the files allow, the input, the
// plugin and output, the frames, the files made whole, the summary. Every
// step answers 0 or the exit status, having said why.
class Render {
public:
    explicit Render(const RenderOptions& options) : options(options), sheetFile(options.sheetPath) {}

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
        if (!writer.Open(target, width, height, fps, options.background, error)) return Complain(kExitBadInput, error);
        if (!options.sheetPath.empty()) {
            sheetFrames = ContactSheet::PickFrames(frames);
            sheet.Begin(width, height, static_cast<int>(sheetFrames.size()), 1 + static_cast<int>(settings.size()));
        }
        return kExitDone;
    }

    // ---- frames -------------------------------------------------------------------
    int RenderFrames() {
        PluginHost& host = session.Host();
        const FFInstanceID instance = session.Instance();
        std::vector<std::uint8_t> picture;
        Progress progress(frames);
        begun = std::chrono::steady_clock::now();
        for (int frame = 0; frame < frames; ++frame) {
            if (interrupt->Caught() != 0) Interrupted();
            const double clipTime = fps.TimeOf(frame);
            if (reader) {
                if (!reader->FrameAt(clipTime, width, height, picture, error)) {
                    return Complain(kExitBadInput, options.inputPath + ": " + error);
                }
                if (stopAtInputEnd && reader->LastShown().pastEnd) {
                    frames = frame;
                    progress.StopEarly();
                    break;
                }
            } else {
                RenderDemoFrame(width, height, clipTime, picture);
            }

            const auto frameStart = std::chrono::steady_clock::now();
            // What a host does every frame: clock, beat, changed parameters, process.
            const double hostTime = options.start + clipTime;
            session.SetClock(hostTime, options.bpm);
            for (const ResolvedSetting& setting : settings) {
                if (frame > 0 && !setting.isRamp) continue;
                const ParameterDescription& parameter = parameters[setting.parameter];
                ParameterValue value = setting.first;
                if (!parameter.isText) value.number = SettingValueAt(parameter, setting, frame, frames);
                if (!host.SetParameterValue(instance, parameter, value)) {
                    return Complain(kExitBadInput, "the plugin refused a value for " + parameter.name);
                }
            }
            if (!session.ProcessFrame(picture.data())) {
                return Complain(kExitFailed, "the plugin failed frame " + std::to_string(frame) + " (code 17)");
            }
            const std::vector<std::uint8_t>& result = session.ReadBack();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - frameStart).count();
            totalMs += ms;
            worstMs = std::max(worstMs, ms);

            if (!writer.Write(result.data(), error)) return Complain(kExitFailed, error);
            if (sheetTiles < sheetFrames.size() && sheetFrames[sheetTiles] == frame)
                AddSheetTile(result, hostTime, frame);
            progress.Update(frame + 1, totalMs / (frame + 1));
        }
        if (interrupt->Caught() != 0) Interrupted();
        if (frames == 0) return Complain(kExitBadInput, options.inputPath + " has no frame to render");
        if (session.Context().ErrorCount() != 0) return kExitFailed;  // Finish reports them
        return kExitDone;
    }

    void AddSheetTile(const std::vector<std::uint8_t>& result, double hostTime, int frame) {
        std::vector<std::string> labels = {TimeLabel(hostTime, frame)};
        for (const ResolvedSetting& setting : settings) {
            const ParameterDescription& parameter = parameters[setting.parameter];
            const std::string shown = parameter.displayName.empty() ? parameter.name : parameter.displayName;
            labels.push_back(shown + "=" +
                             (parameter.isText
                                  ? setting.first.text
                                  : ParameterValueLabel(parameter, SettingValueAt(parameter, setting, frame, frames))));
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
        std::printf("  time     %.1f ms average, %.1f ms worst per frame (plugin and read-back); %.1f s in all\n",
                    totalMs / frames, worstMs, seconds);
        if (!options.sheetPath.empty()) {
            std::printf("  sheet    %s (%zu frames)\n", options.sheetPath.c_str(), sheetTiles);
        }
    }

    // ---- ending -----------------------------------------------------------------------
    // Releases instance, context and plugin in order; GL errors seen on the way fail the render.
    int Finish(int code) {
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
    VideoWriter writer;
    StagedFile sheetFile;
    ContactSheet sheet;
    std::vector<int> sheetFrames;
    std::size_t sheetTiles = 0;

    double totalMs = 0.0;
    double worstMs = 0.0;
    std::chrono::steady_clock::time_point begun;
    double seconds = 0.0;
};

}  // namespace

int RunRender(const RenderOptions& options) { return Render(options).Run(); }

}  // namespace vadaz
