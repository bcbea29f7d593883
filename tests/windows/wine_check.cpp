// wine_check: drives the built plugin the way a host does and writes what it
// rendered, so the Windows DLL (run under Wine) and the Linux library can be
// compared picture by picture. The same source builds on both sides.
//
//   wine_check PLUGIN OUTDIR
//
// Checks the identity and the parameter list against a table, then renders a
// few frames of the moving test picture for each parameter set at fixed host
// times and writes OUTDIR/<set>_fNN.png (premultiplied RGBA as read back, so
// the comparison sees exactly what the plugin produced). Any failed call or GL
// error fails the run, and so does a debris set that draws no piece.
// Exit status: 0 passed, 1 a check failed, 2 bad arguments.

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "player/session/HostSession.h"
#include "player/media/PngFile.h"
#include "player/media/TestPicture.h"
#include "player/settings/ParameterText.h"

namespace {

using vadaz::PluginHost;

// One size serves the plugin instance, the input picture and the PNG writer in RenderSet, so the
// three cannot disagree. Changing it changes every picture, so both platforms' outputs have to be
// rendered again before they are compared.
constexpr int kWidth = 160;
constexpr int kHeight = 96;
constexpr int kFrames = 8;
constexpr double kStartTime = 1.0;
constexpr double kFrameStep = 1.0 / 30.0;

// Raised only by Fail and read once at the end of main, where any value above zero turns the exit
// status into 1.
int failures = 0;

// Records a failure and returns, so one run can report several; a caller that cannot go on has to
// leave by itself. The arguments go through C varargs unchecked against the format, which is why
// callers pass c_str() and never a std::string.
void Fail(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("wine_check: FAILED: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    ++failures;
}

// ---------------------------------------------------------------------------
// What a host must see
// ---------------------------------------------------------------------------

struct ExpectedParameter {
    // The identifier, which is also what Setting::name refers to; the display text may differ from
    // it, as in "Volume_3D" against "Volume 3D".
    const char* name;
    const char* display;
    FFUInt32 type;
    float defaultValue;
    // For option parameters the range stays 0..1 however many options there are; the options' own
    // values are their indices, checked separately in CheckParameters.
    float min;
    float max;
    // Labels in element order, empty for a plain number. CheckParameters takes an empty list to
    // mean that the plugin reports exactly one element.
    std::vector<const char*> options;
};

// Row order matters: CheckParameters compares row i with the plugin's parameter i, so a new
// parameter has to be inserted here at the same position. The table is built on the first call and
// lives until the program ends, so the returned reference stays valid.
const std::vector<ExpectedParameter>& ExpectedParameters() {
    static const std::vector<ExpectedParameter> table = {
        {"Cols", "Cols", FF_TYPE_STANDARD, 3.0f, 1.0f, 6.0f, {}},
        {"Rows", "Rows", FF_TYPE_STANDARD, 2.0f, 1.0f, 6.0f, {}},
        {"Jitter", "Jitter", FF_TYPE_STANDARD, 0.5f, 0.0f, 1.0f, {}},
        {"Rate", "Rate", FF_TYPE_STANDARD, 1.0f, 0.0f, 6.0f, {}},
        {"Border", "Border", FF_TYPE_STANDARD, 0.5f, 0.0f, 1.0f, {}},
        {"Mono", "Mono", FF_TYPE_STANDARD, 0.5f, 0.0f, 1.0f, {}},
        {"Volume_3D", "Volume 3D", FF_TYPE_STANDARD, 0.0f, 0.0f, 1.0f, {}},
        {"Mix", "Mix", FF_TYPE_STANDARD, 1.0f, 0.0f, 1.0f, {}},
        {"Motion_Mode", "Motion Mode", FF_TYPE_OPTION, 0.0f, 0.0f, 1.0f, {"No Motion", "Motion"}},
        {"Motion", "Motion", FF_TYPE_STANDARD, 1.0f, 0.0f, 1.0f, {}},
        {"Motion_Sens", "Motion Sens", FF_TYPE_STANDARD, 0.6f, 0.0f, 1.0f, {}},
        {"Motion_Decay", "Motion Decay", FF_TYPE_STANDARD, 0.92f, 0.0f, 0.99f, {}},
        {"Studio_3D", "Studio 3D", FF_TYPE_STANDARD, 0.0f, 0.0f, 1.0f, {}},
        {"Debris", "Debris", FF_TYPE_STANDARD, 0.35f, 0.0f, 1.0f, {}},
        {"Collide", "Collide", FF_TYPE_STANDARD, 1.0f, 0.0f, 1.0f, {}},
        {"Ground", "Ground", FF_TYPE_STANDARD, 1.0f, 0.0f, 1.0f, {}},
        {"Material",
         "Material",
         FF_TYPE_OPTION,
         0.0f,
         0.0f,
         1.0f,
         {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks",
          "Sand Dust", "Digital"}},
        {"Edge_Smooth", "Edge Smooth", FF_TYPE_STANDARD, 0.8f, 0.0f, 1.0f, {}},
        {"Inertia", "Inertia", FF_TYPE_STANDARD, 1.0f, 0.0f, 2.0f, {}},
        {"Scope", "Scope", FF_TYPE_OPTION, 0.0f, 0.0f, 1.0f, {"Full Frame", "Person"}},
        {"Mask_Source", "Mask Source", FF_TYPE_OPTION, 0.0f, 0.0f, 1.0f, {"Alpha (VovOzuri)", "Luma Key"}},
        {"Luma_Key", "Luma Key", FF_TYPE_STANDARD, 0.12f, 0.0f, 1.0f, {}},
        {"Render_Scale", "Render Scale", FF_TYPE_OPTION, 0.0f, 0.0f, 1.0f, {"Auto", "Full", "75%", "50%"}},
    };
    return table;
}

struct Setting {
    const char* name;
    const char* value;  // an option label or a number, as a user types it
};

struct ParameterSet {
    // Has to be unique, or a later set overwrites an earlier one's pictures. main also looks for
    // "person" and "debris" by this text, so renaming either one turns off the debris comparison.
    const char* label;  // file name stem
    std::vector<Setting> settings;
};

// Sets are rendered in this order, each in a fresh instance, so a set lists only what differs from
// the defaults. "person" has to come before "debris", because main keeps its last frame to compare
// with.
const std::vector<ParameterSet>& ParameterSets() {
    static const std::vector<ParameterSet> sets = {
        {"default", {}},
        {"scale50", {{"Render_Scale", "50%"}}},
        {"studio3d", {{"Studio_3D", "1"}, {"Volume_3D", "1"}}},
        {"motion", {{"Motion_Mode", "Motion"}}},
        {"person", {{"Scope", "Person"}}},
        // Pieces tear off the person's moving edges; the "person" set is the same without them.
        {"debris", {{"Scope", "Person"}, {"Material", "Fragment"}, {"Debris", "1"}}},
    };
    return sets;
}

// The tolerance is absolute. Around 6, the largest range limit in the table, neighbouring floats
// lie about 4.8e-7 apart, so two steps of rounding still pass. A NaN on either side makes the
// comparison false and so counts as a mismatch.
bool Near(float a, float b) { return std::fabs(a - b) <= 1e-6f; }

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

void CheckIdentity(const PluginHost& host) {
    const auto info = host.Info();
    // The checks below dereference info, so nothing more can be compared without it.
    if (!info) {
        Fail("no plugin information (code 0)");
        return;
    }
    if (host.PluginId() != "VR01") Fail("plugin id is \"%s\", want \"VR01\"", host.PluginId().c_str());
    if (host.PluginName() != "Deda VadazAvavir")
        Fail("plugin name is \"%s\", want \"Deda VadazAvavir\"", host.PluginName().c_str());
    if (info->APIMajorVersion != 2 || info->APIMinorVersion != 1)
        Fail("API version %u.%u, want 2.1", info->APIMajorVersion, info->APIMinorVersion);
    if (info->PluginType != FF_EFFECT) Fail("plugin type %u, want effect (%u)", info->PluginType, FF_EFFECT);
    const auto extended = host.ExtendedInfo();
    if (!extended || extended->PluginMajorVersion != 1 || extended->PluginMinorVersion != 0)
        Fail("extended information missing or version not 1.0 (code 13)");
    if (host.Capability(FF_CAP_SETTIME) != FF_SUPPORTED) Fail("FF_CAP_SETTIME not supported");
    if (host.Capability(FF_CAP_MINIMUM_INPUT_FRAMES) != 1 || host.Capability(FF_CAP_MAXIMUM_INPUT_FRAMES) != 1)
        Fail("input frame counts are not 1..1");
    if (host.Capability(FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION) != FF_UNSUPPORTED)
        Fail("top-left texture orientation should be unsupported");
}

void CheckParameters(const PluginHost& host, FFInstanceID instance) {
    const auto& table = ExpectedParameters();
    const int count = host.NumParameters();
    // With a parameter added or removed, every later row would be compared with the wrong
    // neighbour, so a wrong count is reported once and the rows are skipped.
    if (count != static_cast<int>(table.size())) {
        Fail("%d parameters, want %zu", count, table.size());
        return;
    }
    for (FFUInt32 i = 0; i < table.size(); ++i) {
        const ExpectedParameter& want = table[i];
        const vadaz::ParameterDescription got = host.DescribeParameter(i, instance);
        // The plugin's side is a std::string, so this compares the text and not two pointers.
        if (got.name != want.name) Fail("parameter %u is named \"%s\", want \"%s\"", i, got.name.c_str(), want.name);
        if (got.displayName != want.display)
            Fail("%s: display name \"%s\", want \"%s\"", want.name, got.displayName.c_str(), want.display);
        if (got.type != want.type) Fail("%s: type %u, want %u", want.name, got.type, want.type);
        if (!Near(got.defaultValue, want.defaultValue))
            Fail("%s: default %g, want %g", want.name, double(got.defaultValue), double(want.defaultValue));
        if (!Near(got.range.min, want.min) || !Near(got.range.max, want.max))
            Fail("%s: range %g..%g, want %g..%g", want.name, double(got.range.min), double(got.range.max),
                 double(want.min), double(want.max));
        // Reads the live value as well as the declared default, so the instance passed in must not
        // have had any parameter set yet.
        const auto value = host.GetParameter(instance, i);
        if (!value || !Near(*value, want.defaultValue)) Fail("%s: a new instance does not hold the default", want.name);
        const FFUInt32 elements = host.NumParameterElements(i);
        const FFUInt32 wantElements = want.options.empty() ? 1u : static_cast<FFUInt32>(want.options.size());
        if (elements != wantElements) {
            Fail("%s: %u elements, want %u", want.name, elements, wantElements);
            // Labels are matched by index, so with a different number of elements they are not
            // worth comparing; the next parameter is still checked.
            continue;
        }
        for (FFUInt32 e = 0; e < want.options.size(); ++e) {
            // An unnamed option becomes "(none)", which no label in the table equals, so it fails
            // with a readable message.
            const std::string label = host.ParameterElementName(i, e).value_or("(none)");
            if (label != want.options[e])
                Fail("%s: option %u is \"%s\", want \"%s\"", want.name, e, label.c_str(), want.options[e]);
            // An option's value has to be its own index, for example 2 for "75%" of Render_Scale.
            // A missing value reads as -1, which can match no index.
            if (!Near(host.ParameterElementValue(i, e).value_or(-1.0f), static_cast<float>(e)))
                Fail("%s: option %u does not have the value %u", want.name, e, e);
        }
    }
}

// Renders one parameter set; answers the last frame's pixels (empty on failure).
std::vector<std::uint8_t> RenderSet(vadaz::HostSession& session, const ParameterSet& set, const std::string& outDir) {
    std::vector<std::uint8_t> last;
    // Once ok is false the remaining settings and frames are skipped, but control still reaches
    // DestroyInstance and the GL error check below, so a failed set is closed before the next one
    // starts.
    bool ok = session.CreateInstance(kWidth, kHeight, "wine_check");
    if (!ok) Fail("%s: %s", set.label, session.Error().c_str());
    for (const Setting& s : set.settings) {
        std::string error;
        if (ok && !vadaz::SetParameterFromText(session, s.name, s.value, error)) {
            Fail("%s: %s", set.label, error.c_str());
            ok = false;
        }
    }
    for (int frame = 0; ok && frame < kFrames; ++frame) {
        // The clock is set before the frame is processed, so each frame is rendered at its own
        // time.
        session.SetClock(kStartTime + frame * kFrameStep, 120.0f);
        // The figure moves two picture steps per frame so the motion passes see motion.
        if (!session.ProcessFrame(vadaz::MakeTestPicture(kWidth, kHeight, 2 * frame).data())) {
            Fail("%s: the plugin failed frame %d (code 17)", set.label, frame);
            ok = false;
            break;
        }
        // Overwritten on each pass, so what remains after the loop is frame 7, the one in which
        // motion has had the longest time to build up.
        last = session.ReadBack();
        char name[64];
        // Gives names such as "/studio3d_f07.png"; the leading slash joins the name to outDir, and
        // the buffer has ample room for the labels in use.
        std::snprintf(name, sizeof(name), "/%s_f%02d.png", set.label, frame);
        std::string error;
        if (!vadaz::WritePng(outDir + name, kWidth, kHeight, last.data(), true, error)) {
            Fail("%s", error.c_str());
            ok = false;
        }
    }
    if (!session.DestroyInstance()) Fail("%s: %s", set.label, session.Error().c_str());
    // Read after the instance is destroyed, so that errors raised while it is torn down are
    // reported under this set's label too.
    const std::string glErrors = session.TakeGLErrors();
    if (!glErrors.empty()) {
        Fail("GL errors during %s:\n%s", set.label, glErrors.c_str());
        ok = false;
    }
    // An empty result is the only sign of failure the caller gets, so frames rendered before the
    // failure are dropped. Each path that clears ok has already called Fail.
    if (!ok) last.clear();
    return last;
}

// Looks at all four channels, so opaque black does not count as empty because its alpha is not
// zero. An empty vector would answer true; main sorts that case out first.
bool AllTransparent(const std::vector<std::uint8_t>& pixels) {
    for (std::uint8_t v : pixels)
        if (v != 0) return false;
    return true;
}

// Counts a pixel once if any channel, alpha included, is more than 2 steps apart: 10 against 12 is
// the same, 10 against 13 differs. If the lengths differ, only the pixels both pictures have are
// compared.
int CountDifferentPixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int n = 0;
    for (std::size_t p = 0; p + 3 < a.size() && p + 3 < b.size(); p += 4)
        for (int c = 0; c < 4; ++c)
            if (std::abs(int(a[p + c]) - int(b[p + c])) > 2) {
                ++n;
                break;
            }
    return n;
}

void UseHostClock() {
    // The plugin's frame clock follows the host's time only with FX_DEMO_CLOCK;
    // without it the pictures would depend on how fast this machine runs.
    if (std::getenv("FX_DEMO_CLOCK") != nullptr) return;
#if defined(_WIN32)
    _putenv("FX_DEMO_CLOCK=1");
#else
    setenv("FX_DEMO_CLOCK", "1", 1);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wine_check PLUGIN OUTDIR\n");
        return 2;
    }
    const std::string pluginPath = argv[1];
    const std::string outDir = argv[2];
    // Done before the plugin is loaded, so the variable is already in place when any of its code
    // runs.
    UseHostClock();

    vadaz::HostSession session;
    if (!session.Load(pluginPath)) {
        std::fprintf(stderr, "wine_check: %s\n", session.Error().c_str());
        return 2;
    }
    // Needs only the loaded library, so it runs before a GL context exists and its findings are
    // printed even if starting GL fails.
    CheckIdentity(session.Host());

    if (!session.StartGL()) {
        std::fprintf(stderr, "wine_check: FAILED: %s\n", session.Error().c_str());
        return 1;
    }
    std::printf("wine_check: GL %s on %s\n", session.Context().Version().c_str(), session.Context().Renderer().c_str());

    // A small instance used for the parameter checks alone. No setting has touched it, which the
    // check of default values relies on.
    if (!session.CreateInstance(64, 64, "wine_check")) {
        Fail("%s", session.Error().c_str());
    } else {
        CheckParameters(session.Host(), session.Instance());
        if (!session.DestroyInstance()) Fail("%s", session.Error().c_str());
    }
    // Collected before the first set, so that these errors appear under their own heading and are
    // not blamed on "default".
    const std::string glErrors = session.TakeGLErrors();
    if (!glErrors.empty()) Fail("GL errors during the parameter checks:\n%s", glErrors.c_str());

    // The person set's last frame, to tell whether debris draws anything.
    std::vector<std::uint8_t> plain;
    for (const ParameterSet& set : ParameterSets()) {
        const auto started = std::chrono::steady_clock::now();
        const std::vector<std::uint8_t> pixels = RenderSet(session, set, outDir);
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        // The failure is already counted, so skipping the set here does not hide it from the exit
        // status.
        if (pixels.empty()) continue;
        if (AllTransparent(pixels)) Fail("%s: the output is empty", set.label);
        const std::string label = set.label;
        if (label == "person") plain = pixels;
        // If the person set failed there is nothing to compare with, and the run fails on that
        // account anyway. The two sets differ only in Material and Debris, so differing pixels
        // come from those settings.
        if (label == "debris" && !plain.empty()) {
            // A debris system that failed to set itself up leaves the plain effect.
            const int differing = CountDifferentPixels(pixels, plain);
            if (differing == 0)
                Fail("debris: the output equals the person set's, no piece was drawn");
            else
                std::printf("wine_check: debris draws (%d pixels differ from the person set)\n", differing);
        }
        std::printf("wine_check: %-8s %d frames ok (%lld ms)\n", set.label, kFrames, ms);
        std::fflush(stdout);  // progress shows while the next set renders
    }

    session.Close();
    if (failures > 0) {
        std::fprintf(stderr, "wine_check: %d check(s) failed\n", failures);
        return 1;
    }
    std::printf("wine_check: identity, %zu parameters and %zu parameter sets ok\n", ExpectedParameters().size(),
                ParameterSets().size());
    return 0;
}
