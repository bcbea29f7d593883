/*
 * Carries one render from its options to finished files. Run passes through stages that answer an
 * exit status, and the first one that is not kExitDone ends the run. Outputs and input are checked
 * before the plugin is loaded, so a bad command line fails early. OpenInput settles size, rate and
 * frame count in members that the later stages read; Start then makes the instance, the settings
 * and the writer, and Complete gives the files their final names. Finish releases what was made
 * and can still turn a finished render into a failure when GL errors were recorded.
 */
#include "player/cli/RenderCommand.h"

#include <unistd.h>

#include "player/cli/RenderJob.h"
#include "player/interposer/PluginClock.h"

namespace vadaz {

namespace {

// Units are steps of 1024: 1536 bytes give "1.5 kB", and 5242880 bytes give "5.00 MB".
std::string Megabytes(std::uint64_t bytes) {
    char text[32];
    if (bytes < 1024u * 1024u) {
        std::snprintf(text, sizeof(text), "%.1f kB", static_cast<double>(bytes) / 1024.0);
    } else {
        std::snprintf(text, sizeof(text), "%.2f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }
    return text;
}

// The error_code form does not throw; a path that is missing or cannot be examined simply counts
// as no folder.
bool IsFolder(const std::string& path) {
    std::error_code failed;
    return std::filesystem::is_directory(PathOf(path), failed);
}

// A bare name such as "out.mp4" has an empty parent, which stands for the current folder, so "."
// is returned.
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
        // The inner scope closes the file before it is removed.
        std::ofstream file(probe, std::ios::binary | std::ios::trunc);
        made = static_cast<bool>(file);
    }
    std::error_code failed;
    if (made) std::filesystem::remove(probe, failed);
    return made;
}

}  // namespace

int Render::Run() {
    // The order matters: CheckFiles needs the target that CheckOutputs classified and the reader,
    // size and frame count that OpenInput set.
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
    // Printed before Finish, since the summary asks the session for the plugin's name and Finish
    // closes the session.
    if (status == kExitDone) PrintSummary();
    return Finish(status);
}

int Render::CheckOutputs() {
    if (!ClassifyOutput(options.outputPath, IsFolder(options.outputPath), target, error)) {
        return Complain(kExitBadInput, error);
    }
    if (!CheckOptionsForOutput(options, target, error)) return Complain(kExitBadInput, error);
    // A folder could pass the writability test below, which looks only at its parent, so it is
    // refused first with its own message.
    if (!options.sheetPath.empty() && IsFolder(options.sheetPath)) {
        return Complain(kExitBadInput, "cannot write the sheet " + options.sheetPath + ": it is a folder");
    }
    if (!options.sheetPath.empty() && !CanWriteBeside(options.sheetPath)) {
        return Complain(kExitBadInput, "cannot write the sheet " + options.sheetPath + ": no writable folder " +
                                           FolderOf(options.sheetPath));
    }
    return kExitDone;
}

int Render::OpenInput() {
    // The demo clip's length stands unless an input is given, which replaces it below.
    SourceLength source{static_cast<int>(DemoClip::kDuration * DemoClip::kFps), fps, DemoClip::kDuration};
    if (!options.inputPath.empty()) {
        reader = std::make_unique<VideoReader>();
        if (!reader->Open(options.inputPath, error)) return Complain(kExitBadInput, error);
        // A sequence has no rate of its own: it plays at the rate asked for.
        reader->SetSequenceRate(options.fps);
        width = reader->Width();
        height = reader->Height();
        // An input without a valid rate leaves fps at the value it already had.
        if (reader->Rate().Valid()) fps = reader->Rate();
        // A still reports 0 frames, meaning it has no length of its own. The source keeps the
        // input's own rate even when another is asked for, so a 10 s clip of 250 frames at 25 fps
        // becomes 500 frames at 50 fps.
        source = {reader->IsStill() ? 0 : reader->FrameCount(), reader->Rate(), reader->Duration()};
        inputName = options.inputPath;
    }
    if (options.width > 0) {
        width = options.width;
        height = options.height;
    }
    // The rate asked for wins over the input's, and must be settled before the frames are counted.
    if (options.fps.Valid()) fps = options.fps;
    frames = FrameCount(options, fps, source);
    // Stills and inputs of unknown length get the demo clip's duration at the chosen rate, and at
    // least one frame.
    if (frames <= 0) frames = std::max(1, static_cast<int>(std::lround(DemoClip::kDuration * fps.Value())));
    // A default length ends with the input, wherever the file really ends.
    stopAtInputEnd = reader && !LengthGiven(options);
    return kExitDone;
}

// Compares the files of every role before anything is written, so that the render cannot overwrite
// its own input or one output with another. Frames left by an earlier, longer sequence count as
// output too, so an input among them is also caught.
int Render::CheckFiles() {
    std::vector<std::string> outputs = OutputFiles(target, frames);
    for (std::string& stale : StaleOutputFrames(target, frames)) outputs.push_back(std::move(stale));
    std::vector<RoleFiles> files = {{"the input", reader ? reader->InputFiles() : std::vector<std::string>()},
                                    {"the output", outputs}};
    if (!options.sheetPath.empty()) files.push_back({"the sheet", {options.sheetPath}});
    if (!options.savePresetPath.empty()) files.push_back({"the saved preset", {options.savePresetPath}});
    if (!CheckDistinctFiles(files, error)) return Complain(kExitBadInput, error);
    // A size given by --size was already limited when it was parsed, so what fails here is the
    // input's own size, and the message suggests --size as the way out.
    if (!SizeInRange(width, height)) {
        return Complain(kExitBadInput, "the input is " + std::to_string(width) + "x" + std::to_string(height) +
                                           "; give --size " + SizeRangeText());
    }
    return kExitDone;
}

int Render::Start() {
    // A render is not live: the plugin's own clock (plugins animate by it)
    // follows the clip's time frame by frame, however fast the frames are
    // drawn, so a render looks as the clip plays and the same render twice
    // gives the same frames. The instance reads it from its making on.
    clockStart =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    interposer::SetPluginClock(clockStart);
    if (!session.CreateInstance(width, height)) return Complain(kExitFailed, session.Error());
    // The descriptions are taken from the live instance, and the preset and --set values are then
    // resolved against them; PresetValuesOf uses the same list when the settings are saved.
    parameters = session.Host().DescribeParameters(session.Instance());
    if (!LoadSettings(parameters, options.presetPath, options.settings, settings, error)) {
        return Complain(kExitBadInput, error);
    }
    // In place before the writer opens, so an interrupt from here on can be handled by removing
    // temporary files instead of leaving them behind.
    interrupt.emplace();
    // The sound is planned before the writer is opened, and the writer receives a pointer to the
    // audio member, which must therefore outlive its use there.
    audio.Plan(options.inputPath, target.kind, target.pattern, !options.noAudio);
    writer.CarryAudio(&audio);
    if (!writer.Open(target, width, height, fps, options.background, error)) return Complain(kExitBadInput, error);
    // Follows LoadSettings because the sheet's layout depends on the number of settings as well as
    // on the picked frames.
    if (!options.sheetPath.empty()) {
        sheetFrames = ContactSheet::PickFrames(frames);
        sheet.Begin(width, height, static_cast<int>(sheetFrames.size()), 1 + static_cast<int>(settings.size()));
    }
    return kExitDone;
}

int Render::Complete() {
    // Output and sheet are made whole under temporary names first, so a
    // failure of either leaves neither behind.
    if (!writer.Complete(error)) return Complain(kExitFailed, error);
    if (!options.sheetPath.empty()) {
        sheet.Finish();
        if (!StagePngImage(sheetFile, sheet.Width(), sheet.Height(), sheet.Pixels().data(), error)) {
            return Complain(kExitFailed, error);
        }
    }
    // The last look for an interrupt before any file takes its final name; up to here everything
    // can still be discarded.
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
    // Complain is called with 0 for notes and its result is dropped, so these lines do not change
    // the exit status.
    if (!writer.ReplacedNote().empty()) Complain(0, writer.ReplacedNote());
    if (sheetFile.Replaced()) Complain(0, "replaced the earlier " + options.sheetPath);
    if (reader) {
        for (const std::string& warning : reader->UsageWarnings()) Complain(0, warning);
    }
    if (audio.Outcome() == AudioTrack::Fate::Unusable) Complain(0, "sound " + audio.Note());
    seconds = SecondsSince(begun);
    return kExitDone;
}

void Render::PrintSummary() const {
    char background[16];
    std::snprintf(background, sizeof(background), "#%06X", static_cast<unsigned>(options.background));
    std::printf("vadaz render: %s through %s\n", inputName.c_str(), session.Host().PluginName().c_str());
    // Whole rates print as "30", the others as a fraction such as "30000/1001".
    const std::string rate =
        fps.den == 1 ? std::to_string(fps.num) : std::to_string(fps.num) + "/" + std::to_string(fps.den);
    // The end of the host time is that of the last frame, not the end of the clip: 30 frames at 30
    // fps from 0 show 0.000..0.967.
    std::printf("  frames   %d at %dx%d, %s fps, host time %.3f..%.3f s, %g bpm\n", writer.FramesWritten(), width,
                height, rate.c_str(), options.start, options.start + fps.TimeOf(frames - 1),
                static_cast<double>(options.bpm));
    if (reader) std::printf("  source   %s\n", reader->UsageSummary().c_str());
    std::printf("  output   %s\n", writer.OutputName().c_str());
    std::printf("  format   %s%s, %s\n", writer.Description().c_str(),
                target.kind == OutputKind::Mp4 ? (std::string(" over ") + background).c_str() : "",
                Megabytes(writer.OutputBytes()).c_str());
    std::printf("  sound    %s\n", audio.Note().c_str());
    // Turns total seconds into milliseconds per frame: 3 s over 60 frames is 3 * 1000 / 60 = 50.0
    // ms, shown with 20.0 fps.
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

// The order is fixed: GL resources go while the context still exists, the instance is destroyed
// before its clock is released, and the errors are taken after the instance is gone but before
// Close. GL errors change only a successful code; an earlier failure such as bad input keeps its
// own status.
int Render::Finish(int code) {
    readback.Release();
    spareInput.Release();
    spareOutput.Release();
    session.DestroyInstance();
    interposer::ReleasePluginClock();
    const std::string glErrors = session.TakeGLErrors();
    if (!glErrors.empty()) {
        std::fprintf(stderr, "vadaz: GL errors during plugin calls:\n%s", glErrors.c_str());
        if (code == kExitDone) code = kExitFailed;
    }
    session.Close();
    return code;
}

// Stops the pipeline before aborting the writer it feeds, discards the staged sheet, and releases
// the session before the signal is raised again. The status from Finish is dropped because the
// signal decides how the process ends.
void Render::Interrupted() {
    StopPipeline();
    writer.Abort();
    sheetFile.Discard();
    Finish(kExitDone);
    interrupt->Reraise();
}

// A fresh Render for each call, so no state carries over from one render to the next.
int RunRender(const RenderOptions& options) { return Render(options).Run(); }

}  // namespace vadaz
