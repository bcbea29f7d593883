/*
 * Prints a report on one plugin to standard output and its failures to standard error. Identity,
 * version and capabilities come straight from the loaded library; after that a GL context and a
 * small instance are made so that the parameter list can show display names and current values. A
 * plugin that cannot be loaded or gives no information ends the run at once, while a GL or
 * instance failure is only remembered in the status, and the parameters are still listed without
 * what needs an instance.
 */
#include "player/cli/InfoCommand.h"

#include <cstdio>
#include <string>
#include <vector>

#include "player/settings/ExitStatus.h"
#include "player/session/HostSession.h"

namespace vadaz {

namespace {

// Types outside the list give "unknown"; the parameter line prints the number beside the name, so
// such a type can still be identified.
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

// The quotes make an empty text or one with trailing spaces visible in the report. Quotes inside
// the text are not escaped.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// %g keeps 0.92 as 0.92 and 3 as 3.
std::string Number(float value) {
    // %g writes at most six significant digits, so 1234567 comes out as 1.23457e+06 and the
    // longest float texts fit well within 32 characters.
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    return text;
}

}  // namespace

int RunInfo(const InfoOptions& options) {
    const std::string path = options.pluginPath.empty() ? PluginLibrary::DefaultPluginPath() : options.pluginPath;
    HostSession session;
    if (!session.Load(path)) {
        std::fprintf(stderr, "vadaz: %s\n", session.Error().c_str());
        return kExitBadInput;
    }
    const PluginHost& host = session.Host();

    const auto info = host.Info();
    if (!info) {
        std::fprintf(stderr, "vadaz: %s answers no plugin information (code 0)\n", path.c_str());
        return kExitFailed;
    }
    // Extended information is optional: without it the report says so and goes on, unlike the
    // basic information above.
    const auto extended = host.ExtendedInfo();
    std::printf("plugin:       %s\n", path.c_str());
    std::printf("id:           %s\n", Quoted(host.PluginId()).c_str());
    std::printf("name:         %s\n", Quoted(host.PluginName()).c_str());
    std::printf("API version:  %u.%u\n", info->APIMajorVersion, info->APIMinorVersion);
    std::printf("type:         %s (%u)\n", PluginTypeName(info->PluginType), info->PluginType);
    if (extended) {
        std::printf("version:      %u.%u\n", extended->PluginMajorVersion, extended->PluginMinorVersion);
        // A plugin may leave these pointers null, and a std::string must not be built from null,
        // so null prints as "".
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
    // If StartGL fails, CreateInstance is not tried. The failure sets the status but does not
    // return, because the parameters can be described without an instance.
    if (!session.StartGL() || !session.CreateInstance(64, 64)) {
        std::fprintf(stderr, "vadaz: %s\n", session.Error().c_str());
        status = kExitFailed;
    }
    const FFInstanceID instance = session.Instance();
    // Tested apart from the instance: when the context started but the instance failed, the driver
    // is still named, which helps to explain the failure.
    if (session.Context().IsValid()) {
        // Which driver answered, and how its GL errors are found: a driver
        // without debug contexts is still checked, through glGetError.
        std::printf("OpenGL:       %s, %s\n", session.Context().Version().c_str(),
                    session.Context().Renderer().c_str());
        std::printf("GL errors:    %s\n", session.Context().ErrorSource().c_str());
    }

    const int count = host.NumParameters();
    std::printf("parameters:   %d\n", count);
    for (int i = 0; i < count; ++i) {
        // The instance may be null here; the two checks below then leave out the display name and
        // the value.
        const ParameterDescription p = host.DescribeParameter(static_cast<FFUInt32>(i), instance);
        std::string line = "  [" + std::to_string(i) + "] " + p.name;
        if (instance != nullptr) line += "  display name " + Quoted(p.displayName);
        line += "  " + std::string(TypeName(p.type)) + " (" + std::to_string(p.type) + ")";
        // Text parameters have no numeric range, so their line shows the default text alone.
        if (p.isText) {
            line += "  default " + Quoted(p.defaultText);
        } else {
            line +=
                "  range " + Number(p.range.min) + ".." + Number(p.range.max) + "  default " + Number(p.defaultValue);
        }
        if (instance != nullptr) {
            // This is the plugin's own text for the current value; "(none)" unquoted means it gave
            // none, while an empty answer prints as "".
            const auto display = host.ParameterDisplay(instance, static_cast<FFUInt32>(i));
            line += "  value " + (display ? Quoted(*display) : std::string("(none)"));
        }
        if (p.visibility == 0) line += "  hidden";
        if (!p.group.empty()) line += "  group " + Quoted(p.group);
        std::printf("%s\n", line.c_str());
        if (!p.elementNames.empty()) {
            std::string options = "      options:";
            for (std::size_t e = 0; e < p.elementNames.size(); ++e) {
                // Elements are numbered from 0, giving a line such as: options: 0 "Off", 1 "On".
                options += (e == 0 ? " " : ", ") + std::to_string(e) + " " + Quoted(p.elementNames[e]);
            }
            std::printf("%s\n", options.c_str());
        }
    }

    // Destroyed before the GL errors are taken, so errors raised while the plugin tears down are
    // reported too.
    session.DestroyInstance();
    const std::string glErrors = session.TakeGLErrors();
    if (!glErrors.empty()) {
        std::fprintf(stderr, "vadaz: GL errors during plugin calls:\n%s", glErrors.c_str());
        status = kExitFailed;
    }
    return status;
}

}  // namespace vadaz
