/*
 * Turns the argument list into LiveOptions and stops at the first problem with one message.
 * ParseLiveOptions walks the arguments once and hands each option that takes a value to
 * ApplyOption, which checks numbers with ParseInt and ParseReal; rules that span two options are
 * tested after the walk, so their order on the command line does not matter. Options are written
 * as they are parsed, so after a failure the struct may be partly filled. RecordingTakeName stands
 * apart and works on the path text alone.
 */
#include "player/live/LiveOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vadaz {

const char kLiveUsage[] =
    "vadaz live [INPUT] [options]\n"
    "  INPUT      video file, still picture or image sequence (shot_%04d.png), looped; none: the demo clip\n"
    "  --camera /dev/videoN   a V4L2 camera instead of INPUT\n"
    "  --plugin PATH  --size WxH  --fps N  --bpm N  --start SECONDS (host time)\n"
    "  --set NAME=VALUE (repeatable)  --preset FILE.json\n"
    "  --background RRGGBB   show the picture over this colour instead of the checkerboard\n"
    "  --record OUTPUT       record from the first frame (any output of vadaz render; R toggles)\n"
    "  --frames N            play N frames at a fixed step, then exit\n"
    "  --screenshot FILE.png write the window after the last frame (with --frames)\n"
    "  --no-ui               picture only: no panel, no overlay\n"
    "  --pass-times          the plugin's pass timing groups in the overlay (FX_PASS_TIMES)\n"
    "  --list-panel          print the panel's controls after the first frame\n"
    "keys: Space pause, Right step, F full screen, H panel, O overlay, S snapshot, R record, Esc quit";

namespace {

// Takes digits only, so signs, spaces and an empty text fail. The limit of nine digits keeps the
// number within a 32-bit int, as atoi does not report overflow. value is overwritten even when the
// range test then fails.
bool ParseInt(const std::string& text, int low, int high, int& value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::atoi(text.c_str());
    return value >= low && value <= high;
}

bool ParseReal(const std::string& text, double low, double high, double& value) {
    // strtod would skip a leading space, so it is refused here.
    if (text.empty() || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The whole text must be consumed, so 30fps fails; errno catches overflow such as 1e999, and
    // isfinite the words inf and nan, which strtod accepts.
    return end != nullptr && *end == '\0' && errno == 0 && std::isfinite(value) && value >= low && value <= high;
}

bool ApplyOption(const std::string& option, const std::string& value, LiveOptions& options, std::string& error) {
    if (option == "--camera") {
        options.cameraPath = value;
    } else if (option == "--plugin") {
        options.pluginPath = value;
    } else if (option == "--preset") {
        options.presetPath = value;
    } else if (option == "--record") {
        options.recordPath = value;
    } else if (option == "--screenshot") {
        // The length test comes first because size() - 4 would wrap around on shorter names. Only
        // all-lower or all-upper endings pass; shot.Png is refused.
        if (value.size() < 4 || (value.compare(value.size() - 4, 4, ".png") != 0 &&
                                 value.compare(value.size() - 4, 4, ".PNG") != 0)) {
            error = "--screenshot wants a .png file name, got " + value;
            return false;
        }
        options.screenshotPath = value;
    } else if (option == "--size") {
        // Splits at the first x: 1920x1080 gives 1920 and 1080, while 1920x1080x2 fails because
        // the second part is not all digits.
        const std::size_t x = value.find('x');
        if (x == std::string::npos || !ParseInt(value.substr(0, x), 16, 8192, options.width) ||
            !ParseInt(value.substr(x + 1), 16, 8192, options.height)) {
            error = "--size wants WIDTHxHEIGHT between 16x16 and 8192x8192, got " + value;
            return false;
        }
    } else if (option == "--fps") {
        if (!ParseReal(value, 1.0, 240.0, options.fps)) {
            error = "--fps wants a rate between 1 and 240, got " + value;
            return false;
        }
    } else if (option == "--bpm") {
        // Parsed into a double as ParseReal needs, then narrowed; options.bpm stays untouched on a
        // bad value.
        double bpm = 0.0;
        if (!ParseReal(value, 1.0, 999.0, bpm)) {
            error = "--bpm wants beats per minute between 1 and 999, got " + value;
            return false;
        }
        options.bpm = static_cast<float>(bpm);
    } else if (option == "--start") {
        if (!ParseReal(value, 0.0, 1e7, options.start)) {
            error = "--start wants a host time in seconds, 0 or more, got " + value;
            return false;
        }
    } else if (option == "--frames") {
        if (!ParseInt(value, 1, 1000000, options.frames)) {
            error = "--frames wants a count between 1 and 1000000, got " + value;
            return false;
        }
    } else if (option == "--background") {
        if (!ParseColour(value, options.background)) {
            error = "--background wants a colour RRGGBB, got " + value;
            return false;
        }
        options.hasBackground = true;
    } else {  // --set
        // Reached by elimination: a new name in kValued without its own branch above would be read
        // as a setting. The first equals sign splits, so a=b=c is name a with value b=c; an empty
        // value is kept, an empty name is refused.
        const std::size_t equals = value.find('=');
        if (equals == std::string::npos || equals == 0) {
            error = "--set wants NAME=VALUE, got " + value;
            return false;
        }
        options.settings.push_back({value.substr(0, equals), value.substr(equals + 1)});
    }
    return true;
}

}  // namespace

bool ParseLiveOptions(const std::vector<std::string>& args, LiveOptions& options, std::string& error) {
    static const char* const kValued[] = {"--camera", "--plugin", "--preset", "--record", "--screenshot", "--size",
                                          "--fps",    "--bpm",    "--start",  "--frames", "--background", "--set"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool valued = false;
        for (const char* name : kValued) valued = valued || arg == name;
        if (valued) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            // Takes the next argument whatever it looks like, so --start -1 gets the range message
            // and not the one for an unknown option. The increment keeps the walk from reading the
            // value again.
            if (!ApplyOption(arg, args[++i], options, error)) return false;
        } else if (arg == "--no-ui") {
            options.noUi = true;
        } else if (arg == "--pass-times") {
            options.passTimes = true;
        } else if (arg == "--list-panel") {
            options.listPanel = true;
        } else if (!arg.empty() && arg[0] == '-') {
            error = "unknown option " + arg + " (vadaz live --help lists them)";
            return false;
        } else if (options.inputPath.empty()) {
            options.inputPath = arg;
        } else {
            error = "live takes one input, got " + options.inputPath + " and " + arg;
            return false;
        }
    }
    if (!options.inputPath.empty() && !options.cameraPath.empty()) {
        error = "give either an input or --camera, not both";
        return false;
    }
    // 0 stands for no --frames, because ApplyOption accepts no count below 1.
    if (!options.screenshotPath.empty() && options.frames == 0) {
        error = "--screenshot needs --frames N (the screenshot is taken after the last frame)";
        return false;
    }
    return true;
}

std::string RecordingTakeName(const std::string& path, int take) {
    if (take <= 1 || path.empty()) return path;
    const std::string number = std::to_string(take);
    if (path.back() == '/') return path.substr(0, path.size() - 1) + "-" + number + "/";
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // A sequence's frame number stays the last thing before the extension.
    if (path.find('%', nameStart) != std::string::npos) {
        return path.substr(0, nameStart) + "take" + number + "-" + path.substr(nameStart);
    }
    // For take 2, a.b.mp4 becomes a.b-2.mp4. A dot in a folder name, or one that starts the file
    // name, is not an extension: out.d/clip becomes out.d/clip-2.
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart) return path + "-" + number;
    return path.substr(0, dot) + "-" + number + path.substr(dot);
}

}  // namespace vadaz
