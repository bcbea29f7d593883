/*
 * Turns the argument list into a filled CommandLine, or into a text to print and an exit status.
 * Each command has a function that declares its options on a CLI11 subcommand; the options hold
 * references into the caller's CommandLine and write there while the parse runs. A value that does
 * not fit ends in Refuse, which throws, and ParseCommandLine catches it and makes one line of it.
 * Options that several commands share have one helper, so a range or a message changes in one
 * place. The last two functions run the same parse for a single command.
 */
#include "player/cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>

#include "VadazVersion.h"
#include "player/settings/SizeLimits.h"
#include "player/settings/ExitStatus.h"

namespace vadaz {

namespace {

// A value that is not what the option takes: one line naming both.
[[noreturn]] void Refuse(const std::string& option, const std::string& wants, const std::string& got) {
    // The exception derives from CLI::ParseError, so it ends the parse at once and reaches
    // ParseCommandLine as bad input. For --level 11 the line reads: --level wants a whole number
    // from 1 to 10, got "11".
    throw CLI::ValidationError(option + " wants " + wants + ", got \"" + got + "\"");
}

// Options take their values as text and parse them with the functions of
// OptionValues.h: CLI11's own number parsing reads "0x10" and "010" too.
CLI::Option* AddText(CLI::App& command, const std::string& name, std::string& target, const std::string& help,
                     const std::string& type = "PATH") {
    // Without the option, target keeps the value it had, so the defaults are those of the option
    // structs.
    return command.add_option(name, target, help)->type_name(type);
}

// The callback runs during the parse, long after this function has returned: name and limits are
// captured by copy, and target, held by reference, must outlive the parse. The returned option
// lets a caller tie others to it, as AddLive does.
CLI::Option* AddCount(CLI::App& command, const std::string& name, int low, int high, int& target,
                      const std::string& help) {
    return command
        .add_option_function<std::string>(
            name,
            [name, low, high, &target](const std::string& text) {
                if (!ParseCount(text, low, high, target)) {
                    Refuse(name, "a whole number from " + std::to_string(low) + " to " + std::to_string(high), text);
                }
            },
            help)
        ->type_name("N");
}

// wants is the caller's wording of the range, shown in place of the bare limits: --duration takes
// 0.001 to 86400 and asks for "seconds above 0".
CLI::Option* AddReal(CLI::App& command, const std::string& name, double low, double high, const std::string& wants,
                     double& target, const std::string& help) {
    return command
        .add_option_function<std::string>(
            name,
            [name, low, high, wants, &target](const std::string& text) {
                if (!ParseReal(text, low, high, target)) Refuse(name, wants, text);
            },
            help)
        ->type_name("N");
}

// ---- options shared by several commands: one definition each ---------------

void AddPlugin(CLI::App& command, std::string& path, bool positional) {
    // Both forms write the same path. render and live pass false, as their positional argument is
    // the input.
    AddText(command, "--plugin", path, "the plugin library (default: the one next to vadaz)");
    if (positional) command.add_option("plugin", path, "the plugin library, as --plugin")->type_name("PLUGIN");
}

void AddSize(CLI::App& command, int& width, int& height, const std::string& help) {
    command
        .add_option_function<std::string>(
            "--size",
            [&width, &height](const std::string& text) {
                // One text sets width and height together; the refusal names the permitted range
                // through SizeRangeText.
                if (!ParseSize(text, width, height)) {
                    Refuse("--size", "WIDTHxHEIGHT " + SizeRangeText(), text);
                }
            },
            help)
        ->type_name("WxH");
}

// The bench's --size: the same sizes as everywhere, several at once.
void AddSizeList(CLI::App& command, std::vector<PictureSize>& sizes, const std::string& help) {
    command
        .add_option_function<std::string>(
            "--size",
            [&sizes](const std::string& text) {
                std::string bad;
                if (!ParseSizeList(text, sizes, bad)) {
                    // Refuse puts quotes round the value, so the quotes inside this text close and
                    // reopen them. With 64x bad in 640x360,64x the line ends: got "64x" in
                    // "640x360,64x".
                    Refuse("--size", "WIDTHxHEIGHT or a list of them split by commas, each " + SizeRangeText(),
                           bad == text ? text : bad + "\" in \"" + text);
                }
            },
            help)
        ->type_name("WxH[,WxH...]");
}

// Returns no option. live needs the handle for --screenshot and calls AddCount itself, so its copy
// of the range has to be kept in step with this one.
void AddFrames(CLI::App& command, int& frames, const std::string& help) {
    AddCount(command, "--frames", 1, 1000000, frames, help);
}

void AddFps(CLI::App& command, FrameRate& rate, const std::string& help) {
    command
        .add_option_function<std::string>(
            "--fps",
            [&rate](const std::string& text) {
                if (!ParseFrameRate(text, rate))
                    Refuse("--fps", "a rate between 1 and 240 (25, 29.97 or 30000/1001)", text);
            },
            help)
        ->type_name("N|N/D");
}

void AddBpm(CLI::App& command, float& bpm) {
    command
        .add_option_function<std::string>(
            "--bpm",
            [&bpm](const std::string& text) {
                // Parsed into a local and narrowed only once accepted, so a refused text leaves
                // bpm as it was.
                double value = 0.0;
                if (!ParseReal(text, 1.0, 999.0, value)) Refuse("--bpm", "beats per minute between 1 and 999", text);
                bpm = static_cast<float>(value);
            },
            "host tempo (default 120)")
        ->type_name("N");
}

void AddStart(CLI::App& command, double& start) {
    // The upper limit of 1e7 seconds is about 115 days.
    AddReal(command, "--start", 0.0, 1e7, "a host time in seconds, 0 or more", start,
            "host time of the first frame, seconds");
}

void AddBackground(CLI::App& command, std::uint32_t& colour, bool& given, const std::string& help) {
    command
        .add_option_function<std::string>(
            "--background",
            [&colour, &given](const std::string& text) {
                if (!ParseColour(text, colour)) Refuse("--background", "a colour RRGGBB", text);
                // Tells a colour the user typed from the default even when the two are equal, as
                // with --background 000000.
                given = true;
            },
            help)
        ->type_name("RRGGBB");
}

// Settings are kept in the order typed, repeats included. Only the NAME=VALUE form is tested here,
// not whether the plugin has such a parameter. TakeAll replaces the parse-wide TakeLast, under
// which only the last --set would survive.
void AddSettings(CLI::App& command, std::vector<RawSetting>& settings, const std::string& help) {
    command
        .add_option_function<std::vector<std::string>>(
            "--set",
            [&settings](const std::vector<std::string>& texts) {
                for (const std::string& text : texts) {
                    RawSetting setting;
                    if (!ParseSetting(text, setting)) Refuse("--set", "NAME=VALUE", text);
                    settings.push_back(setting);
                }
            },
            help)
        ->type_name("NAME=VALUE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// A report file: any name, as the user may want it anywhere.
void AddReportFile(CLI::App& command, std::string& target, const std::string& help) {
    command
        .add_option_function<std::string>(
            "--json",
            [&target](const std::string& text) {
                // An unset shell variable in quotes arrives as an empty text; this stops it before
                // any work starts.
                if (text.empty()) Refuse("--json", "a file name", text);
                target = text;
            },
            help)
        ->type_name("FILE");
}

// Only the ending of the name is tested, not whether the file exists, since --save-preset may name
// one still to be written.
void AddJsonFile(CLI::App& command, const std::string& name, std::string& target, const std::string& help) {
    command
        .add_option_function<std::string>(
            name,
            [name, &target](const std::string& text) {
                if (!HasExtension(text, ".json")) Refuse(name, "a .json file name", text);
                target = text;
            },
            help)
        ->type_name("FILE.json");
}

// ---- commands -----------------------------------------------------------------

void AddInfo(CLI::App& app, CommandLine& line) {
    CLI::App* info = app.add_subcommand("info", "what a host sees: identity, capabilities, parameters");
    AddPlugin(*info, line.info.pluginPath, true);
}

void AddRender(CLI::App& app, CommandLine& line) {
    RenderOptions& o = line.render;
    CLI::App* render =
        app.add_subcommand("render", "a clip (or the built-in demo clip) through the plugin, as a host plays it");
    // The function given to check answers with the complaint, so an empty answer means the value
    // is accepted. It runs only when an input is given; leaving the input out is no error.
    render
        ->add_option("input", o.inputPath,
                     "video file, still picture or image sequence (shot_%04d.png); none: the demo clip")
        ->type_name("INPUT")
        ->check([](const std::string& text) { return text.empty() ? "the input file name is empty" : ""; });
    AddText(*render, "-o,--output", o.outputPath,
            "OUT.mp4 (H.264 over --background) | OUT.mov, OUT.webm (alpha) | OUT_%04d.png | FOLDER/", "OUTPUT");
    AddPlugin(*render, o.pluginPath, false);
    AddSize(*render, o.width, o.height, "output size (default: the input's)");
    AddFps(*render, o.fps,
           "frames per second, exact fractions too: 30000/1001 (default: the input's; a sequence's 25)");
    AddFrames(*render, o.frames, "frames to render (default: the whole input)");
    // The lower limit keeps 0 out and the upper one is a day. The value is stored beside --frames;
    // neither option looks at the other during the parse.
    AddReal(*render, "--duration", 1e-3, 86400.0, "seconds above 0", o.duration,
            "seconds to render, instead of --frames");
    AddBpm(*render, o.bpm);
    AddStart(*render, o.start);
    AddBackground(*render, o.background, o.backgroundGiven, "colour under MP4 output (default 000000)");
    render->add_flag("--no-audio", o.noAudio, "leave the input's sound out (default: carried into MP4, MOV, WebM)");
    render
        ->add_option_function<std::string>(
            "--sheet",
            [&o](const std::string& text) {
                if (!HasExtension(text, ".png")) Refuse("--sheet", "a .png file name", text);
                o.sheetPath = text;
            },
            "also write a contact sheet of evenly spaced frames")
        ->type_name("SHEET.png");
    // A ramp is stored as the raw text FIRST..LAST, like any other value; it is not taken apart
    // here.
    AddSettings(*render, o.settings,
                "a parameter value (repeatable): name or display name; option by label; FIRST..LAST ramps");
    AddJsonFile(*render, "--preset", o.presetPath, "parameter values by name from a preset file (--set overrides)");
    AddJsonFile(*render, "--save-preset", o.savePresetPath, "write the settings (preset and --set) to a preset file");
}

void AddBench(CLI::App& app, CommandLine& line) {
    BenchOptions& o = line.bench;
    CLI::App* bench = app.add_subcommand(
        "bench", "where the plugin's frame time goes: whole frame and pass groups against a plain copy pass");
    AddPlugin(*bench, o.pluginPath, true);
    AddSizeList(*bench, o.sizes, "picture sizes, e.g. 640x360,1920x1080 (default 640x360)");
    // Stored as typed, without the rounding. FrameRunner::Timed gives group times only for whole
    // 30-frame periods, so the count has to be rounded before it gets there: 40 becomes 60.
    AddFrames(*bench, o.frames,
              "timed frames per case, rounded up to whole 30-frame reports of the plugin's pass timer (default 30)");
    // TakeAll gathers the names of repeated options. They are not matched here, as the set of
    // cases depends on the plugin's parameters.
    bench->add_option("--case", o.cases, "run only this case, or a family of them: debris (repeatable; default all)")
        ->type_name("NAME")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    AddReportFile(*bench, o.jsonPath, "also write the figures as JSON");
}

void AddValidate(CLI::App& app, CommandLine& line) {
    ValidatorOptions& o = line.validate;
    CLI::App* validate = app.add_subcommand("validate", "attacks the plugin the way real hosts do; one line per check");
    AddPlugin(*validate, o.pluginPath, true);
    AddCount(*validate, "--level", 1, 10, o.level, "strictness, 1 to 10 (default 5)");
    validate
        ->add_option_function<std::string>(
            "--seed",
            [&o](const std::string& text) {
                // Any 64-bit seed, in decimal digits.
                if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) {
                    // strtoull alone would accept leading spaces and a sign, and read -1 as the
                    // largest value, so anything but digits is refused first. The largest 64-bit
                    // number has 20 digits; a longer text is refused even when it only has leading
                    // zeros.
                    Refuse("--seed", "a whole number from 0 to 18446744073709551615", text);
                }
                // strtoull sets errno on overflow but does not clear it on success, so an older
                // error would pass for a bad seed. 99999999999999999999 has 20 digits, passes the
                // test above and is caught by errno.
                errno = 0;
                const unsigned long long seed = std::strtoull(text.c_str(), nullptr, 10);
                if (errno != 0) Refuse("--seed", "a whole number from 0 to 18446744073709551615", text);
                o.seed = seed;
            },
            "seed of the random calls; a failure names it (default 1)")
        ->type_name("N");
    AddReportFile(*validate, o.jsonPath, "also write the report as JSON");
    AddText(*validate, "--only", o.only, "run only the checks whose name contains CHECK", "CHECK");
}

void AddLive(CLI::App& app, CommandLine& line) {
    LiveOptions& o = line.live;
    CLI::App* live = app.add_subcommand("live", "a window playing the effect, every parameter at hand");
    // Kept for --camera below: excludes works in both directions, so a camera together with an
    // input is an error in either order.
    CLI::Option* input =
        live->add_option("input", o.inputPath,
                         "video file, still picture or image sequence (shot_%04d.png), looped; none: the demo clip")
            ->type_name("INPUT")
            ->check([](const std::string& text) { return text.empty() ? "the input file name is empty" : ""; });
    AddText(*live, "--camera", o.cameraPath, "a V4L2 camera instead of INPUT", "/dev/videoN")->excludes(input);
    AddPlugin(*live, o.pluginPath, false);
    AddSize(*live, o.width, o.height, "picture size (default: the input's)");
    AddFps(*live, o.fps, "frames per second (default: the input's)");
    AddBpm(*live, o.bpm);
    AddStart(*live, o.start);
    AddBackground(*live, o.background, o.hasBackground,
                  "show the picture over this colour instead of the checkerboard; also under MP4 recordings");
    AddSettings(*live, o.settings, "a parameter value (repeatable): name or display name; option by label");
    AddJsonFile(*live, "--preset", o.presetPath, "parameter values by name from a preset file (--set overrides)");
    AddText(*live, "--record", o.recordPath,
            "record from the first frame to any output of vadaz render (R starts and stops)", "OUTPUT");
    // Kept for --screenshot, whose needs call refuses it without --frames: without a count there
    // is no last frame to write.
    CLI::Option* frames = AddCount(*live, "--frames", 1, 1000000, o.frames, "play N frames at a fixed step, then exit");
    live->add_option_function<std::string>(
            "--screenshot",
            [&o](const std::string& text) {
                if (!HasExtension(text, ".png")) Refuse("--screenshot", "a .png file name", text);
                o.screenshotPath = text;
            },
            "write the window after the last frame (with --frames)")
        ->type_name("FILE.png")
        ->needs(frames);
    live->add_flag("--no-ui", o.noUi, "picture only: no panel, no overlay");
    live->add_flag("--pass-times", o.passTimes, "the plugin's pass timing groups in the overlay (FX_PASS_TIMES)");
    live->add_flag("--list-panel", o.listPanel, "print the panel's controls after the first frame");
    live->footer("Keys: Space pause, Right step, F full screen, H panel, O overlay, S snapshot, R record, Esc quit.");
}

// CLI11's messages as one line with our prefix; its own second line
// ("Run with --help ...") is left out.
std::string OneLine(const CLI::Error& error) {
    // Line breaks become spaces, and those left at the end are then trimmed: two lines "a" and
    // "b", each with its line break, give "a b".
    std::string text = error.what();
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

// line is written while the parse runs, so a refused list can leave it partly filled; use it only
// when outcome.run is true. run is set at the very end: help and version return earlier with
// output, errors with error and kExitBadInput.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args, CommandLine& line) {
    CLI::App app("vadaz: the Deda VadazAvavir player. Plays the plugin the way a host does.", "vadaz");
    app.set_version_flag("--version", "vadaz " VADAZ_VERSION);
    // Exactly one command, which is why get_subcommands().front() can be taken without a test
    // after the parse.
    app.require_subcommand(1);
    // A repeated option keeps its last value, as most tools do.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.footer(
        "Exit status: 0 success, 1 the plugin or GL failed, 2 bad command line or input.\n"
        "Run vadaz COMMAND --help for a command's options.");
    AddInfo(app, line);
    AddRender(app, line);
    AddBench(app, line);
    AddValidate(app, line);
    AddLive(app, line);

    ParseOutcome outcome;
    const std::string commands = "info, render, live, bench or validate (vadaz --help)";
    if (args.empty()) {
        outcome.status = kExitBadInput;
        outcome.error = "give a command: " + commands;
        return outcome;
    }
    // A first argument that starts with a dash, such as --help, or is empty goes on to CLI11. Any
    // other has to be a command, and testing it before the parse lets the error list the commands.
    bool known = args[0].empty() || args[0][0] == '-';
    // With an empty filter get_subcommands lists every declared command; without an argument, as
    // after the parse, it gives only those that were parsed.
    for (const CLI::App* command : app.get_subcommands({})) known = known || command->get_name() == args[0];
    if (!known) {
        outcome.status = kExitBadInput;
        outcome.error = "unknown command " + args[0] + "; the commands are " + commands;
        return outcome;
    }
    // The order of the handlers matters: CLI11 derives its help and version exceptions from
    // ParseError, so that handler has to stay last, or --help would end as bad input.
    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // help hands over to the command parsed so far, so vadaz render --help prints the options
        // of render and vadaz --help the list of commands.
        outcome.output = app.help();
        return outcome;
    } catch (const CLI::CallForAllHelp&) {
        outcome.output = app.help("", CLI::AppFormatMode::All);
        return outcome;
    } catch (const CLI::CallForVersion& version) {
        // CLI11 carries the text given to set_version_flag as the exception's message.
        outcome.output = std::string(version.what()) + "\n";
        return outcome;
    } catch (const CLI::ParseError& error) {
        outcome.status = kExitBadInput;
        outcome.error = OneLine(error);
        return outcome;
    }
    line.command = app.get_subcommands().front()->get_name();
    // Filled in after the parse, so a path from either form of the option wins. The plugin paths
    // of render and live stay as parsed, empty ones too.
    for (std::string* path : {&line.info.pluginPath, &line.bench.pluginPath, &line.validate.pluginPath}) {
        if (path->empty()) *path = PluginLibrary::DefaultPluginPath();
    }
    // Runs last because it looks at the options together, once each has its value; its complaint
    // goes straight into outcome.error.
    if (line.command == "render" && !CheckRenderOptions(line.render, outcome.error)) {
        outcome.status = kExitBadInput;
        return outcome;
    }
    outcome.run = true;
    return outcome;
}

namespace {

// Puts the command's name in front and goes through ParseCommandLine, so the same ranges, defaults
// and messages hold as at the command line. --help among the args also gives false, but with no
// error text, since nothing was refused.
bool ParseOne(const std::string& command, const std::vector<std::string>& args, CommandLine& line, std::string& error) {
    std::vector<std::string> full = {command};
    full.insert(full.end(), args.begin(), args.end());
    const ParseOutcome outcome = ParseCommandLine(full, line);
    error = outcome.error;
    return outcome.run;
}

}  // namespace

// Parses into a fresh CommandLine, so options is replaced as a whole, on failure too; values it
// held before the call are lost.
bool ParseRenderOptions(const std::vector<std::string>& args, RenderOptions& options, std::string& error) {
    CommandLine line;
    const bool ok = ParseOne("render", args, line, error);
    options = line.render;
    return ok;
}

// Works as ParseRenderOptions does. After a successful parse an empty plugin path has also become
// the default one.
bool ParseValidatorOptions(const std::vector<std::string>& args, ValidatorOptions& options, std::string& error) {
    CommandLine line;
    const bool ok = ParseOne("validate", args, line, error);
    options = line.validate;
    return ok;
}

}  // namespace vadaz
