// Host modes: hosts do not all hand a plugin a 4.1 core context with 8-bit
// textures. Some give a compatibility-profile context, some work in half or
// full float, and an HDR pipeline feeds colour above 1 and a little below 0.
// The same frames are drawn in each mode by fresh instances, fed frame by
// frame side by side, and compared with the plain host's (4.1 core, RGBA8 in
// and out); with HDR input the output must still be a valid premultiplied
// picture.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "player/session/GLContext.h"
#include "player/session/HostFramebuffer.h"
#include "player/session/InputTexture.h"
#include "player/validator/Checks.h"
#include "player/validator/PictureEdges.h"

namespace vadaz::validate {

namespace {

// A 16:9 picture: the modes change the storage, not the shape.
constexpr int kWidth = 160;
constexpr int kHeight = 90;
constexpr int kFrames = 3;
// Each mode's picture must look as the plain host's does to a person
// (Verdicts.h): a float input is the same picture to within half-float
// rounding (under 1/4000), but an effect that compares a value with a
// threshold flips where the value sits right on it, and whatever it derives
// from there differs by a whole step in a few scattered places; a storage
// fault (a wrong channel order, unscaled values, a lost alpha) changes whole
// regions.
// How far float output may stray past a premultiplied picture's bounds:
// half-float rounding near 1 is 1/1024, an 8-bit step 1/255.
constexpr float kPremultipliedSlack = 1.0f / 512.0f;
// A plugin whose picture follows its own clock can change between two
// instances' frames; a mode fault shows on every run.
constexpr int kAttempts = 3;

struct HostMode {
    const char* name;
    GLProfile profile;
    PixelFormat input;
    PixelFormat output;
    bool hdr;  // HDR input: judged as a premultiplied picture, not compared
};

// The plain host comes first and last: each mode is compared with the nearer
// of the two, as a plugin's clock moves on between instances.
const HostMode kModes[] = {
    {"4.1 core, RGBA8 input and output", GLProfile::Core, PixelFormat::RGBA8, PixelFormat::RGBA8, false},
    {"compatibility profile", GLProfile::Compatibility, PixelFormat::RGBA8, PixelFormat::RGBA8, false},
    {"RGBA16F input", GLProfile::Core, PixelFormat::RGBA16F, PixelFormat::RGBA8, false},
    {"RGBA16F output", GLProfile::Core, PixelFormat::RGBA8, PixelFormat::RGBA16F, false},
    {"RGBA32F output", GLProfile::Core, PixelFormat::RGBA8, PixelFormat::RGBA32F, false},
    {"HDR input, RGBA16F output", GLProfile::Core, PixelFormat::RGBA16F, PixelFormat::RGBA16F, true},
    {"HDR input, RGBA32F output", GLProfile::Core, PixelFormat::RGBA16F, PixelFormat::RGBA32F, true},
    {"4.1 core, RGBA8 input and output", GLProfile::Core, PixelFormat::RGBA8, PixelFormat::RGBA8, false},
};
constexpr std::size_t kModeCount = sizeof(kModes) / sizeof(kModes[0]);

// The test picture as floats, and its HDR form: colour scaled up to 4 (above
// alpha, as emissive HDR colour is), and every fifth column's green a little
// below 0, as colour conversions leave it.
std::vector<float> FloatPicture(const std::vector<std::uint8_t>& picture, bool hdr) {
    std::vector<float> values(picture.size());
    for (std::size_t i = 0; i < picture.size(); ++i) {
        const bool colour = i % 4 != 3;
        values[i] = picture[i] / 255.0f * (hdr && colour ? 4.0f : 1.0f);
        if (hdr && i % 4 == 1 && (i / 4) % 5 == 0) values[i] = -0.02f;
    }
    return values;
}

// One mode's side: its context, textures, instance and what it drew.
struct Lane {
    const HostMode* mode = nullptr;
    GLContext* context = nullptr;
    InputTexture input;
    HostFramebuffer output;
    FFInstanceID instance = nullptr;
    Frames frames;        // RGBA8, the float outputs rounded as an 8-bit host would store them
    std::string invalid;  // the first fault of an HDR lane's picture, or a float output's
};

// Rounds float output to 8 bits; notes the first pixel no picture may hold
// (not finite, or with HDR input outside the premultiplied bounds).
std::vector<std::uint8_t> JudgeFloat(const std::vector<float>& values, bool hdr, int frame, std::string& invalid) {
    std::vector<std::uint8_t> bytes(values.size());
    int bad = 0;
    std::string first;
    for (std::size_t p = 0; p + 3 < values.size(); p += 4) {
        const float* v = &values[p];
        const char* fault = nullptr;
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]) || !std::isfinite(v[3])) {
            fault = "not finite";
        } else if (hdr && (v[3] < -kPremultipliedSlack || v[3] > 1.0f + kPremultipliedSlack)) {
            fault = "alpha outside 0..1";
        } else if (hdr && std::max({v[0], v[1], v[2]}) > v[3] + kPremultipliedSlack) {
            fault = "colour above alpha";
        }
        if (fault != nullptr && bad++ == 0) {
            char text[160];
            const std::size_t pixel = p / 4;
            std::snprintf(text, sizeof(text), "%s at pixel (%d,%d) of frame %d: (%.3g, %.3g, %.3g, %.3g)", fault,
                          static_cast<int>(pixel % kWidth), static_cast<int>(pixel / kWidth), frame, v[0], v[1], v[2],
                          v[3]);
            first = text;
        }
        for (int c = 0; c < 4; ++c) {
            const float clamped = std::isfinite(v[c]) ? std::min(1.0f, std::max(0.0f, v[c])) : 0.0f;
            bytes[p + c] = static_cast<std::uint8_t>(std::lround(clamped * 255.0f));
        }
    }
    if (bad > 0 && invalid.empty()) invalid = std::to_string(bad) + " pixels are no premultiplied picture, " + first;
    return bytes;
}

// Makes the lane's objects and instance in its own context; false with one line.
bool OpenLane(const PluginHost& host, Lane& lane, const ParameterValues& values, std::string& error) {
    if (!lane.context->MakeCurrent()) {
        error = "the validator could not make its context current";
        return false;
    }
    const bool inputOk = lane.mode->input == PixelFormat::RGBA8
                             ? lane.input.Create(kWidth, kHeight, nullptr)
                             : lane.input.CreateFloat(kWidth, kHeight, nullptr, 0, 0, lane.mode->input);
    if (!inputOk || !lane.output.Create(kWidth, kHeight, lane.mode->output)) {
        error = "the validator could not create its textures";
        return false;
    }
    lane.instance = host.CreateInstance(kWidth, kHeight);
    if (lane.instance == nullptr) {
        error = "code 18 (instantiate) failed";
        return false;
    }
    for (const auto& [index, value] : values) host.SetParameter(lane.instance, index, value);
    return true;
}

void CloseLane(const PluginHost& host, Lane& lane) {
    if (!lane.context->MakeCurrent()) return;
    if (lane.instance != nullptr) host.DestroyInstance(lane.instance);
    lane.instance = nullptr;
    lane.input.Release();
    lane.output.Release();
}

// One frame of one lane; false with one line in error.
bool DrawLane(const PluginHost& host, Lane& lane, int frame, const std::vector<std::uint8_t>& picture,
              std::string& error) {
    if (!lane.context->MakeCurrent()) {
        error = "the validator could not make its context current";
        return false;
    }
    if (lane.mode->input == PixelFormat::RGBA8) {
        lane.input.Upload(picture.data());
    } else {
        lane.input.UploadFloat(FloatPicture(picture, lane.mode->hdr).data());
    }
    lane.output.Clear(0.0f, 0.0f, 0.0f, 0.0f);
    host.SetTime(lane.instance, 1.0 + frame / 30.0);
    const FFUInt32 result = host.ProcessFrame(lane.instance, &lane.input, lane.output);
    if (result != FF_SUCCESS) {
        error = "frame " + std::to_string(frame) + " answered " + std::to_string(result) + ", wanted FF_SUCCESS";
        return false;
    }
    if (lane.output.Format() == PixelFormat::RGBA8) {
        lane.frames.push_back(lane.output.ReadRGBA8());
    } else {
        lane.frames.push_back(JudgeFloat(lane.output.ReadFloat(), lane.mode->hdr, frame, lane.invalid));
    }
    if (lane.context->ErrorCount() > 0) {
        error = "GL error: " + lane.context->Errors().front().text;
        lane.context->ClearErrors();
        return false;
    }
    return true;
}

// A first instance per context draws a frame and stays alive while the
// compared ones run, so whatever the plugin builds on first need is built
// before their clocks start (as in the picture edges check).
struct WarmInstance {
    GLContext* context;
    InputTexture input;
    HostFramebuffer output;
    FFInstanceID instance = nullptr;
};

// Renders every lane for one parameter set. On a fault of the run itself
// (a call failed, a GL error) answers false with the mode and one line.
bool RenderModes(const PluginHost& host, const ParameterValues& values, GLContext& core, GLContext* compat,
                 std::vector<Lane>& lanes, std::string& failedMode, std::string& error) {
    lanes = std::vector<Lane>(kModeCount);
    ComparedClock clock;
    std::vector<std::unique_ptr<WarmInstance>> warm;
    for (GLContext* context : {&core, compat}) {
        if (context == nullptr) continue;
        auto w = std::make_unique<WarmInstance>();
        w->context = context;
        context->MakeCurrent();
        const std::vector<std::uint8_t> picture = EdgeTestPicture(kWidth, kHeight, 0);
        if (w->input.Create(kWidth, kHeight, picture.data()) && w->output.Create(kWidth, kHeight)) {
            w->instance = host.CreateInstance(kWidth, kHeight);
            if (w->instance != nullptr) {
                for (const auto& [index, value] : values) host.SetParameter(w->instance, index, value);
                host.SetTime(w->instance, 1.0);
                host.ProcessFrame(w->instance, &w->input, w->output);
            }
        }
        warm.push_back(std::move(w));
    }
    bool ok = true;
    for (int frame = 0; frame < kFrames && ok; ++frame) {
        const std::vector<std::uint8_t> picture = EdgeTestPicture(kWidth, kHeight, frame);
        clock.AtFrame(frame);
        for (std::size_t s = 0; s < kModeCount && ok; ++s) {
            Lane& lane = lanes[s];
            if (frame == 0) {
                lane.mode = &kModes[s];
                lane.context = kModes[s].profile == GLProfile::Core ? &core : compat;
                if (lane.context == nullptr) continue;  // no such context on this driver
                ok = OpenLane(host, lane, values, error);
            }
            if (ok && lane.context != nullptr) ok = DrawLane(host, lane, frame, picture, error);
            if (!ok) failedMode = lane.mode->name;
        }
    }
    for (Lane& lane : lanes) {
        if (lane.context != nullptr) CloseLane(host, lane);
    }
    for (auto& w : warm) {
        w->context->MakeCurrent();
        if (w->instance != nullptr) host.DestroyInstance(w->instance);
        w->input.Release();
        w->output.Release();
    }
    core.MakeCurrent();
    return ok;
}

}  // namespace

ValidatorCheck CheckHostModes(Run& run, std::uint64_t seed) {
    ValidatorCheck check;
    // The compatibility-profile context lives for the whole check; a driver
    // that offers none has no such hosts to meet.
    GLContext compat;
    const bool haveCompat = compat.Create(GLProfile::Compatibility);
    const std::string compatVersion = haveCompat ? compat.Version() : "";
    run.context.MakeCurrent();
    GLContext* compatContext = haveCompat ? &compat : nullptr;

    const PictureRule rule;
    int largest = 0;  // the largest visibly different region of any mode and set, for the margin
    std::string largestWhere;
    int rerun = 0;
    const std::vector<NamedSet> sets = ParameterSets(run.host, seed);
    auto fail = [&](const NamedSet& set, const std::string& mode, const std::string& detail) {
        check.passed = false;
        check.detail = "mode " + mode + ", parameter set \"" + set.name + "\": " + detail;
        check.sequence = {"seed " + std::to_string(run.options.seed) + " (check seed " + std::to_string(seed) +
                              "): a fresh instance per host mode, fed the same frames side by side",
                          "1. set " + std::to_string(set.values.size()) + " parameters: " + set.name,
                          "2. " + std::to_string(kFrames) + " frames of a moving " + std::to_string(kWidth) + "x" +
                              std::to_string(kHeight) + " picture, mode " + mode,
                          "-> " + detail};
    };
    for (const NamedSet& set : sets) {
        std::string mode, difference;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            std::vector<Lane> lanes;
            std::string error;
            if (!RenderModes(run.host, set.values, run.context, compatContext, lanes, mode, error)) {
                fail(set, mode, error);
                return check;
            }
            difference.clear();
            int attemptLargest = 0;
            std::string attemptWhere;
            for (std::size_t s = 1; s + 1 < kModeCount && difference.empty(); ++s) {
                const Lane& lane = lanes[s];
                if (lane.context == nullptr) continue;
                mode = lane.mode->name;
                if (!lane.invalid.empty()) {
                    difference = lane.invalid;
                    continue;
                }
                if (lane.mode->hdr) continue;
                // Frame by frame, the nearer of the plain host's runs before and after.
                const FramesDifference d =
                    CompareWithNearer(lanes.front().frames, lanes.back().frames, lane.frames, kWidth, kHeight, rule);
                if (d.worst.largestRegion > attemptLargest) {
                    attemptLargest = d.worst.largestRegion;
                    attemptWhere = std::string(lane.mode->name) + ", \"" + set.name + "\"";
                }
                if (!d.worst.Visible(rule)) continue;
                difference = d.worst.Describe("the plain host's (4.1 core, RGBA8) picture", d.frame, kAttempts);
            }
            if (difference.empty() && attemptLargest > largest) {
                largest = attemptLargest;
                largestWhere = attemptWhere;
            }
            if (difference.empty()) break;
            if (attempt == 0) ++rerun;
        }
        if (!difference.empty()) {
            fail(set, mode, difference);
            return check;
        }
    }
    check.detail = std::to_string(sets.size()) + " parameter sets x " +
                   (haveCompat ? "compatibility profile (" + compatVersion + "), " : std::string()) +
                   "RGBA16F input, RGBA16F and RGBA32F output: look as the plain host's (largest region off by " +
                   std::to_string(rule.visibleStep) + "/255 with no match within " + std::to_string(rule.matchRadius) +
                   " pixels: " + std::to_string(largest) + (largestWhere.empty() ? "" : " in " + largestWhere) +
                   "; visible from " + std::to_string(rule.visibleRegion) + "); HDR input: valid premultiplied output";
    if (!haveCompat) check.detail += "; no compatibility profile here (" + compat.CreationError() + ")";
    if (rerun > 0)
        check.detail += " (" + std::to_string(rerun) + " needed another run: the picture follows the plugin's clock)";
    return check;
}

}  // namespace vadaz::validate
