// vadaz: the command-line face of the player.
//   vadaz info [PLUGIN]          what a host sees: identity, capabilities, parameters
//   vadaz render-test [PLUGIN] -o out.png [--size WxH] [--frames N]
//                     [--picture figure|gradient] [--set NAME=VALUE]...
//   vadaz render [INPUT] -o OUTPUT [options]   a clip (or the demo clip) through the plugin
//   vadaz live [INPUT] [options]                a window playing the effect, every parameter at hand
//   vadaz validate [PLUGIN] [--level 1..10] [--seed N] [--json FILE] [--only CHECK]
// PLUGIN defaults to the plugin library next to this executable.
// Exit status: 0 success, 1 the plugin or GL failed, 2 bad arguments or unloadable plugin.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "player/cli/BenchCommand.h"
#include "player/host/GLContext.h"
#include "player/host/HostFramebuffer.h"
#include "player/host/InputTexture.h"
#include "player/host/PluginHost.h"
#include "player/media/PngWriter.h"
#ifdef VADAZ_HAVE_FFMPEG
#include "player/cli/RenderCommand.h"
#endif
#ifdef VADAZ_HAVE_LIVE
#include "player/live/LiveCommand.h"
#endif
#include "player/media/TestPicture.h"
#include "player/validator/Validator.h"

namespace {

using vadaz::PluginHost;

const char kUsage[] =
    "usage: vadaz info [PLUGIN] | vadaz render-test [PLUGIN] -o OUT.png [--size WxH] [--frames N] "
    "[--picture figure|gradient] [--set NAME=VALUE]... | "
    "vadaz render [INPUT] -o OUTPUT [options] (vadaz render --help) | "
    "vadaz validate [PLUGIN] [--level 1..10] [--seed N] [--json FILE] [--only CHECK] | "
    "vadaz bench [PLUGIN] [--size WxH] [--frames N] | "
    "vadaz live [INPUT] [options] (vadaz live --help)";

constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;

int BadInput(const std::string& message) {
    std::fprintf(stderr, "vadaz: %s\n", message.c_str());
    return kExitBadInput;
}

const char* TypeName(FFUInt32 type) {
    switch (type) {
        case FF_TYPE_BOOLEAN: return "boolean";
        case FF_TYPE_EVENT: return "event";
        case FF_TYPE_RED: return "red";
        case FF_TYPE_GREEN: return "green";
        case FF_TYPE_BLUE: return "blue";
        case FF_TYPE_STANDARD: return "standard";
        case FF_TYPE_OPTION: return "option";
        case FF_TYPE_BUFFER: return "buffer";
        case FF_TYPE_INTEGER: return "integer";
        case FF_TYPE_FILE: return "file";
        case FF_TYPE_TEXT: return "text";
        case FF_TYPE_HUE: return "hue";
        case FF_TYPE_SATURATION: return "saturation";
        case FF_TYPE_BRIGHTNESS: return "brightness";
        case FF_TYPE_ALPHA: return "alpha";
        default: return "unknown";
    }
}

const char* PluginTypeName(FFUInt32 type) {
    switch (type) {
        case FF_EFFECT: return "effect";
        case FF_SOURCE: return "source";
        case FF_MIXER: return "mixer";
        default: return "unknown";
    }
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// %g keeps 0.92 as 0.92 and 3 as 3.
std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    return text;
}

bool LoadPlugin(PluginHost& host, const std::string& path) {
    if (host.Load(path)) return true;
    std::fprintf(stderr, "vadaz: %s\n", host.LoadError().c_str());
    return false;
}

// Reports recorded GL errors on stderr; true when there were none.
bool ReportGLErrors(const vadaz::GLContext& context) {
    if (context.ErrorCount() == 0) return true;
    std::fprintf(stderr, "vadaz: GL errors during plugin calls:\n%s", context.ErrorReport().c_str());
    return false;
}

// ---------------------------------------------------------------------------
// info
// ---------------------------------------------------------------------------

int RunInfo(const std::vector<std::string>& args) {
    if (args.size() > 1) return BadInput("info takes at most one argument, the plugin path (got " + args[1] + ")");
    const std::string path = args.empty() ? vadaz::PluginLibrary::DefaultPluginPath() : args[0];
    PluginHost host;
    if (!LoadPlugin(host, path)) return kExitBadInput;

    const auto info = host.Info();
    if (!info) {
        std::fprintf(stderr, "vadaz: %s answers no plugin information (code 0)\n", path.c_str());
        return kExitFailed;
    }
    const auto extended = host.ExtendedInfo();
    std::printf("plugin:       %s\n", path.c_str());
    std::printf("id:           %s\n", Quoted(host.PluginId()).c_str());
    std::printf("name:         %s\n", Quoted(host.PluginName()).c_str());
    std::printf("API version:  %u.%u\n", info->APIMajorVersion, info->APIMinorVersion);
    std::printf("type:         %s (%u)\n", PluginTypeName(info->PluginType), info->PluginType);
    if (extended) {
        std::printf("version:      %u.%u\n", extended->PluginMajorVersion, extended->PluginMinorVersion);
        std::printf("description:  %s\n", Quoted(extended->Description ? extended->Description : "").c_str());
        std::printf("about:        %s\n", Quoted(extended->About ? extended->About : "").c_str());
    } else {
        std::printf("version:      (no extended information)\n");
    }
    std::printf("capabilities: settime %s, input frames %u..%u, top-left texture orientation %s\n",
                host.Capability(FF_CAP_SETTIME) == FF_SUPPORTED ? "yes" : "no",
                host.Capability(FF_CAP_MINIMUM_INPUT_FRAMES), host.Capability(FF_CAP_MAXIMUM_INPUT_FRAMES),
                host.Capability(FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION) == FF_SUPPORTED ? "yes" : "no");

    // Display names and display texts need an instance, which needs a context.
    int status = 0;
    vadaz::GLContext context;
    FFInstanceID instance = nullptr;
    if (!context.Create()) {
        std::fprintf(stderr, "vadaz: %s\n", context.CreationError().c_str());
        status = kExitFailed;
    } else {
        instance = host.CreateInstance(64, 64);
        if (instance == nullptr) {
            std::fprintf(stderr, "vadaz: the plugin could not create an instance (code 18)\n");
            status = kExitFailed;
        }
    }

    const int count = host.NumParameters();
    std::printf("parameters:   %d\n", count);
    for (int i = 0; i < count; ++i) {
        const vadaz::ParameterDescription p = host.DescribeParameter(static_cast<FFUInt32>(i), instance);
        std::string line = "  [" + std::to_string(i) + "] " + p.name;
        if (instance != nullptr) line += "  display name " + Quoted(p.displayName);
        line += "  " + std::string(TypeName(p.type)) + " (" + std::to_string(p.type) + ")";
        if (p.isText) {
            line += "  default " + Quoted(p.defaultText);
        } else {
            line += "  range " + Number(p.range.min) + ".." + Number(p.range.max) + "  default " +
                    Number(p.defaultValue);
        }
        if (instance != nullptr) {
            const auto display = host.ParameterDisplay(instance, static_cast<FFUInt32>(i));
            line += "  value " + (display ? Quoted(*display) : std::string("(none)"));
        }
        if (p.visibility == 0) line += "  hidden";
        if (!p.group.empty()) line += "  group " + Quoted(p.group);
        std::printf("%s\n", line.c_str());
        if (!p.elementNames.empty()) {
            std::string options = "      options:";
            for (std::size_t e = 0; e < p.elementNames.size(); ++e) {
                options += (e == 0 ? " " : ", ") + std::to_string(e) + " " + Quoted(p.elementNames[e]);
            }
            std::printf("%s\n", options.c_str());
        }
    }

    if (instance != nullptr) host.DestroyInstance(instance);
    if (context.IsValid() && !ReportGLErrors(context)) status = kExitFailed;
    host.Unload();
    return status;
}

// ---------------------------------------------------------------------------
// render-test
// ---------------------------------------------------------------------------

struct RenderOptions {
    std::string pluginPath;
    std::string outputPath;
    int width = 320;
    int height = 180;
    int frames = 1;
    vadaz::TestPictureKind picture = vadaz::TestPictureKind::Figure;
    std::vector<std::pair<std::string, std::string>> settings;
};

bool ParsePositive(const std::string& text, int maxValue, int& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 6) return false;
    value = std::atoi(text.c_str());
    return value >= 1 && value <= maxValue;
}

// Parses the render-test arguments; on failure error holds one line.
bool ParseRenderOptions(const std::vector<std::string>& args, RenderOptions& options, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "-o" || arg == "--size" || arg == "--frames" || arg == "--set" || arg == "--picture") {
            if (!hasValue) {
                error = arg + " needs a value";
                return false;
            }
            const std::string& value = args[++i];
            if (arg == "-o") {
                options.outputPath = value;
            } else if (arg == "--size") {
                const std::size_t x = value.find('x');
                if (x == std::string::npos || !ParsePositive(value.substr(0, x), 8192, options.width) ||
                    !ParsePositive(value.substr(x + 1), 8192, options.height)) {
                    error = "--size wants WIDTHxHEIGHT between 1x1 and 8192x8192, got " + value;
                    return false;
                }
            } else if (arg == "--frames") {
                if (!ParsePositive(value, 100000, options.frames)) {
                    error = "--frames wants a count between 1 and 100000, got " + value;
                    return false;
                }
            } else if (arg == "--picture") {
                if (value == "figure") {
                    options.picture = vadaz::TestPictureKind::Figure;
                } else if (value == "gradient") {
                    options.picture = vadaz::TestPictureKind::Gradient;
                } else {
                    error = "--picture wants figure or gradient, got " + value;
                    return false;
                }
            } else {
                const std::size_t equals = value.find('=');
                if (equals == std::string::npos || equals == 0) {
                    error = "--set wants NAME=VALUE, got " + value;
                    return false;
                }
                options.settings.emplace_back(value.substr(0, equals), value.substr(equals + 1));
            }
        } else if (!arg.empty() && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else if (options.pluginPath.empty()) {
            options.pluginPath = arg;
        } else {
            error = "unexpected argument " + arg;
            return false;
        }
    }
    if (options.outputPath.empty()) {
        error = "render-test needs -o OUT.png";
        return false;
    }
    if (options.pluginPath.empty()) options.pluginPath = vadaz::PluginLibrary::DefaultPluginPath();
    return true;
}

int RunRenderTest(const std::vector<std::string>& args) {
    RenderOptions options;
    std::string error;
    if (!ParseRenderOptions(args, options, error)) return BadInput(error);

    PluginHost host;
    if (!LoadPlugin(host, options.pluginPath)) return kExitBadInput;
    vadaz::GLContext context;
    if (!context.Create()) {
        std::fprintf(stderr, "vadaz: %s\n", context.CreationError().c_str());
        return kExitFailed;
    }
    FFInstanceID instance = host.CreateInstance(options.width, options.height);
    if (instance == nullptr) {
        std::fprintf(stderr, "vadaz: the plugin could not create an instance (code 18)\n");
        ReportGLErrors(context);
        return kExitFailed;
    }
    int status = 0;
    for (const auto& setting : options.settings) {
        if (!host.SetParameterFromText(instance, setting.first, setting.second, &error)) {
            status = BadInput(error);
            break;
        }
    }

    vadaz::InputTexture input;
    vadaz::HostFramebuffer output;
    if (status == 0 && (!input.Create(options.width, options.height, nullptr) ||
                        !output.Create(options.width, options.height))) {
        std::fprintf(stderr, "vadaz: cannot create the input texture or host framebuffer\n");
        status = kExitFailed;
    }
    host.SetHostInfo(instance, "vadaz", "1.0");
    for (int frame = 0; status == 0 && frame < options.frames; ++frame) {
        const double seconds = frame / 60.0;
        const float bpm = 120.0f;
        // One bar of four beats lasts 2 s at 120 bpm.
        const float barPhase = static_cast<float>(std::fmod(seconds / 2.0, 1.0));
        host.SetTime(instance, seconds);
        host.SetBeat(instance, bpm, barPhase);
        const std::vector<std::uint8_t> picture =
            vadaz::MakeTestPicture(options.width, options.height, frame, options.picture);
        input.Upload(picture.data());
        output.Clear(0.0f, 0.0f, 0.0f, 0.0f);
        if (host.ProcessFrame(instance, &input, output) != FF_SUCCESS) {
            std::fprintf(stderr, "vadaz: the plugin failed frame %d (code 17)\n", frame);
            status = kExitFailed;
        }
    }
    if (status == 0) {
        const std::vector<std::uint8_t> pixels = vadaz::Unpremultiply(output.ReadRGBA8());
        if (!vadaz::WritePng(options.outputPath, options.width, options.height, pixels.data(), true, &error)) {
            std::fprintf(stderr, "vadaz: %s\n", error.c_str());
            status = kExitFailed;
        }
    }
    input.Release();
    output.Release();
    host.DestroyInstance(instance);
    if (!ReportGLErrors(context) && status == 0) status = kExitFailed;
    host.Unload();
    if (status == 0) {
        std::printf("wrote %s (%dx%d, frame %d of %d)\n", options.outputPath.c_str(), options.width,
                    options.height, options.frames - 1, options.frames);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "%s\n", kUsage);
        return kExitBadInput;
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "info") return RunInfo(args);
    if (command == "render-test") return RunRenderTest(args);
    if (command == "bench") return vadaz::RunBench(args);
    if (command == "render") {
#ifdef VADAZ_HAVE_FFMPEG
        if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
            std::printf("%s\n", vadaz::kRenderUsage);
            return 0;
        }
        return vadaz::RunRender(args);
#else
        return BadInput("this vadaz was built without FFmpeg's libraries, so it cannot render");
#endif
    }
    if (command == "validate") return vadaz::ValidateCommand(args);
    if (command == "live") {
#ifdef VADAZ_HAVE_LIVE
        return vadaz::RunLive(args);
#else
        return BadInput("this vadaz was built without GLFW and Dear ImGui, so it has no live window");
#endif
    }
    if (command == "--help" || command == "-h" || command == "help") {
        std::printf("%s\n", kUsage);
        return 0;
    }
    std::fprintf(stderr, "vadaz: unknown command %s; %s\n", command.c_str(), kUsage);
    return kExitBadInput;
}
