/*
 * Draws one moving picture through several ways of storing an input texture and judges whether a
 * plugin's output still looks the same. CheckPictureEdges gets its parameter sets from
 * ParameterSets, passes each set to RenderStorages, and gives the frames that come back to
 * CompareWithNearer, with the plain storage drawn first and last as the two references.
 * RenderStorages holds a ComparedClock while its instances live, because the plugin clock is set
 * by free functions for all of them at once and not per instance. A visible difference is tried
 * again with fresh instances before it counts as a failure, while a rendering error ends the check
 * at once.
 */
#include "player/validator/PictureEdges.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "player/session/HostFramebuffer.h"
#include "player/session/InputTexture.h"
#include "player/interposer/PluginClock.h"
#include "player/media/TestPicture.h"
#include "player/validator/Ops.h"

namespace vadaz {

namespace {

// Opaque magenta: nothing a picture edge would plausibly hold, and far from
// the test picture in every channel.
constexpr std::uint8_t kPadding[4] = {255, 0, 255, 255};

bool IsPadded(InputStorage s) { return s == InputStorage::Padded || s == InputStorage::PaddedRepeat; }
bool IsRepeat(InputStorage s) { return s == InputStorage::Repeat || s == InputStorage::PaddedRepeat; }

}  // namespace

namespace {
// 2026-01-01 00:00 UTC: a plausible wall-clock date for a plugin that reads one.
constexpr std::int64_t kComparedClockStart = 1767225600LL * 1000000000LL;
// Integer division drops the fraction: the step is 33333333 ns, so frame 3 lies 99999999 ns after
// the start, one nanosecond short of 0.1 s.
constexpr std::int64_t kComparedClockStep = 1000000000LL / 30;
}  // namespace

// The clock is fixed from construction on, so an instance created before the first AtFrame call of
// the owner already reads the fixed start.
ComparedClock::ComparedClock() { AtFrame(0); }

// Runs on each way out of the owner's scope, early returns included. It asks the same question as
// AtFrame, so where the clock cannot be set it is not released either.
ComparedClock::~ComparedClock() {
    if (interposer::PluginClockAvailable()) interposer::ReleasePluginClock();
}

void ComparedClock::AtFrame(int frame) {
    if (interposer::PluginClockAvailable())
        interposer::SetPluginClock(kComparedClockStart + kComparedClockStep * frame);
}

std::string DescribeStorage(InputStorage storage, int paddedWidth, int paddedHeight) {
    const std::string padded =
        "padded " + std::to_string(paddedWidth) + "x" + std::to_string(paddedHeight) + " (magenta padding)";
    switch (storage) {
        case InputStorage::Plain: return "unpadded, clamp-to-edge";
        case InputStorage::Repeat: return "GL_REPEAT";
        case InputStorage::Padded: return padded;
        case InputStorage::PaddedRepeat: return padded + " + GL_REPEAT";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "";
}

// Alpha goes through the same formula as the colours, so the result is premultiplied like its two
// sources.
std::vector<std::uint8_t> EdgeTestPicture(int width, int height, int frame) {
    std::vector<std::uint8_t> picture = MakeTestPicture(width, height, frame, TestPictureKind::Figure);
    const std::vector<std::uint8_t> ground = MakeTestPicture(width, height, frame, TestPictureKind::Gradient);
    for (std::size_t i = 0; i < picture.size(); i += 4) {
        // premultiplied: figure over the gradient at 60 % coverage
        const int keep = 255 - picture[i + 3];
        for (int c = 0; c < 4; ++c) {
            // 153/255 is the 60 %: a ground value of 255 becomes 153. With figure alpha 128, keep
            // is 127 and the ground adds (153 * 127 + 127) / 255 = 76, so alpha ends at 204.
            // Adding 127 rounds to the nearest value, and the minimum keeps the cast to a byte
            // from wrapping.
            const int under = ground[i + c] * 153 / 255;
            picture[i + c] = static_cast<std::uint8_t>(std::min(255, picture[i + c] + (under * keep + 127) / 255));
        }
    }
    return picture;
}

// storages must hold at least one entry, since the warm-up frame uses inputs[0]. Failures before
// the first instance exists return directly; later ones only clear ok, so that control still
// reaches the loop that destroys the instances. After a failure, frames may hold part of the run.
bool RenderStorages(const PluginHost& host, const ParameterValues& values, const std::vector<InputStorage>& storages,
                    const EdgeRun& run, std::vector<Frames>& frames, std::string& error) {
    const std::size_t count = storages.size();
    frames.assign(count, Frames());
    std::vector<InputTexture> inputs(count);
    HostFramebuffer output;
    if (!output.Create(run.width, run.height)) {
        error = "the validator could not create its framebuffer";
        return false;
    }
    for (std::size_t s = 0; s < count; ++s) {
        const bool padded = IsPadded(storages[s]);
        if (!inputs[s].Create(run.width, run.height, nullptr, padded ? run.paddedWidth : 0,
                              padded ? run.paddedHeight : 0)) {
            error = "the validator could not create its input textures";
            return false;
        }
        // Padding and wrap mode are set once per texture; the frame loop below only uploads new
        // pictures.
        if (padded) inputs[s].FillPadding(kPadding);
        inputs[s].SetRepeat(IsRepeat(storages[s]));
    }
    // Declared ahead of the first instance, so that creation already sees the fixed time, and
    // released only when the function returns, after the instances are destroyed.
    ComparedClock clock;
    std::vector<FFInstanceID> instances;
    auto create = [&]() {
        FFInstanceID instance = host.CreateInstance(run.width, run.height);
        if (instance == nullptr) {
            error = "code 18 failed";
            return false;
        }
        // Recorded before the parameters are set, so the cleanup below finds it. An empty values
        // list, as in the defaults set, sends nothing and leaves the plugin at its own starting
        // values.
        instances.push_back(instance);
        for (const auto& [index, value] : values) host.SetParameter(instance, index, value);
        return true;
    };
    // A first instance draws one frame and stays alive, so that whatever the
    // plugin builds on first need is built before the compared instances start
    // their clocks.
    bool ok = create();
    if (ok) {
        // The warm-up draws with the first storage and the host time of frame 0. Its output is not
        // read back, so it appears in no comparison.
        inputs[0].Upload(EdgeTestPicture(run.width, run.height, 0).data());
        host.SetTime(instances[0], 1.0);
        ok = host.ProcessFrame(instances[0], &inputs[0], output) == FF_SUCCESS;
        if (!ok) error = "a first frame failed";
    }
    // Frames are the outer loop and storages the inner one: all instances draw frame i before any
    // draws frame i + 1, which keeps their drawings of one frame close together in real time.
    for (int i = 0; i < run.frames && ok; ++i) {
        const std::vector<std::uint8_t> picture = EdgeTestPicture(run.width, run.height, i);
        clock.AtFrame(i);
        for (std::size_t s = 0; s < count && ok; ++s) {
            // Each instance starts just before its first frame: a plugin's own
            // clock then reads about the same in every instance at every frame.
            if (i == 0 && !create()) {
                ok = false;
                break;
            }
            // instances[0] is the warm-up, so the instance of storages[s] sits one place further
            // on. This holds because frame 0 creates them in the order of s.
            FFInstanceID instance = instances[s + 1];
            inputs[s].Upload(picture.data());
            // The framebuffer is shared by all storages. Without the clear, pixels the plugin
            // leaves untouched would still show the previous storage's output.
            output.Clear(0.0f, 0.0f, 0.0f, 0.0f);
            host.SetTime(instance, 1.0 + i / 30.0);
            const FFUInt32 result = host.ProcessFrame(instance, &inputs[s], output);
            if (result != FF_SUCCESS) {
                error = "frame " + std::to_string(i) + " answered " + std::to_string(result) + ", wanted FF_SUCCESS";
                ok = false;
                break;
            }
            // Read back at once, since the next storage draws into the same framebuffer.
            frames[s].push_back(output.ReadRGBA8());
        }
    }
    for (FFInstanceID instance : instances) host.DestroyInstance(instance);
    return ok;
}

// The tolerance governs only the pixel count, not worst: with tolerance 3, a difference of 2 is
// recorded as the worst but adds nothing to pixels. Equal frames, or none in common, leave the
// position at -1.
EdgeDifference CompareFrames(const Frames& reference, const Frames& frames, int width, int tolerance) {
    EdgeDifference d;
    const std::size_t count = std::min(reference.size(), frames.size());
    for (std::size_t f = 0; f < count; ++f) {
        const std::vector<std::uint8_t>& a = reference[f];
        const std::vector<std::uint8_t>& b = frames[f];
        const std::size_t size = std::min(a.size(), b.size());
        for (std::size_t i = 0; i + 3 < size; i += 4) {
            int pixel = 0;
            for (int c = 0; c < 4; ++c) pixel = std::max(pixel, std::abs(int(a[i + c]) - int(b[i + c])));
            if (pixel > tolerance) ++d.pixels;
            // Strictly greater, so among equal differences the first one found keeps its position.
            if (pixel > d.worst) {
                d.worst = pixel;
                d.frame = static_cast<int>(f);
                // i counts bytes, i / 4 pixels: at width 256, byte 1100 is pixel 275, thus x 19
                // and y 1. Rows run bottom-up, so y counts from the lower edge.
                d.x = static_cast<int>((i / 4) % static_cast<std::size_t>(width));
                d.y = static_cast<int>((i / 4) / static_cast<std::size_t>(width));
            }
        }
    }
    return d;
}

FramesDifference CompareWithNearer(const Frames& before, const Frames& after, const Frames& frames, int width,
                                   int height, const validate::PictureRule& rule) {
    FramesDifference d;
    const std::size_t count = std::min({before.size(), after.size(), frames.size()});
    for (std::size_t f = 0; f < count; ++f) {
        const validate::PictureDifference b = validate::ComparePictures(before[f], frames[f], width, height, rule);
        const validate::PictureDifference a = validate::ComparePictures(after[f], frames[f], width, height, rule);
        // Chosen anew for each frame, so one run may match the earlier reference at frame 0 and
        // the later one at frame 2. Regions of 40 and 5 pixels count as 5; a tie takes the earlier
        // reference.
        const validate::PictureDifference& near = a.largestRegion < b.largestRegion ? a : b;
        // The first frame is taken even when its region is 0, so worst comes from a real
        // comparison whenever there is a frame to compare.
        if (d.frame < 0 || near.largestRegion > d.worst.largestRegion) {
            d.worst = near;
            d.frame = static_cast<int>(f);
        }
    }
    return d;
}

// The same seed and the same reported parameters give the same sets. A skipped parameter draws no
// random number, so a change in which ones are skipped shifts the values of those after it.
std::vector<NamedSet> ParameterSets(const PluginHost& host, std::uint64_t seed) {
    validate::Random random(seed);
    NamedSet high{"every parameter at its maximum", {}}, low{"every parameter at its minimum", {}};
    NamedSet any{"random values (check seed " + std::to_string(seed) + ")", {}};
    const int count = host.NumParameters();
    for (int i = 0; i < count; ++i) {
        const FFUInt32 index = static_cast<FFUInt32>(i);
        const FFUInt32 type = host.ParameterType(index);
        float lo = 0.0f, hi = 1.0f;
        if (type == FF_TYPE_EVENT || type == FF_TYPE_BUFFER || type == FF_TYPE_FILE || type == FF_TYPE_TEXT ||
            type == FF_FAIL) {
            continue;  // triggers, buffers and text stay as they are
        }
        if (type == FF_TYPE_OPTION) {
            const FFUInt32 elements = host.NumParameterElements(index);
            // Zero must be caught here, because elements - 1 is unsigned and would wrap around.
            if (elements == FF_FAIL || elements == 0) continue;
            lo = host.ParameterElementValue(index, 0).value_or(0.0f);
            // An element without a value of its own falls back to its position: with 4 elements
            // the span is then 0 to 3.
            hi = host.ParameterElementValue(index, elements - 1).value_or(static_cast<float>(elements - 1));
        } else if (type != FF_TYPE_BOOLEAN) {
            const RangeStruct range = host.ParameterRange(index);
            // A range that is infinite, not a number or upside down is ignored and 0 to 1 stays,
            // so Between gets finite bounds in order.
            if (std::isfinite(range.min) && std::isfinite(range.max) && range.min <= range.max) {
                lo = range.min;
                hi = range.max;
            }
        }
        high.values.emplace_back(index, hi);
        low.values.emplace_back(index, lo);
        float value = random.Between(lo, hi);
        // These types take whole numbers here: a boolean drawn as 0.3 is sent as 0, one drawn as
        // 0.7 as 1.
        if (type == FF_TYPE_OPTION || type == FF_TYPE_BOOLEAN || type == FF_TYPE_INTEGER) value = std::round(value);
        any.values.emplace_back(index, value);
    }
    return {NamedSet{"defaults", {}}, high, low, any};
}

ValidatorCheck CheckPictureEdges(const PluginHost& host, std::uint64_t checkSeed, std::uint64_t runSeed) {
    ValidatorCheck check;
    EdgeRun run;
    // Power-of-two ratios between picture and storage keep the coordinate
    // arithmetic exact, so only a real edge fault changes a pixel.
    // Wide and low, as the other long checks (Checks.h): every edge is there.
    run.width = 256;
    run.height = 8;
    run.paddedWidth = 512;
    run.paddedHeight = 16;
    run.frames = 3;
    const validate::PictureRule rule;
    // Plain must stay both first and last: frames.front() and frames.back() serve as the
    // references below, and only the entries between them are judged.
    const std::vector<InputStorage> storages = {InputStorage::Plain, InputStorage::Repeat, InputStorage::Padded,
                                                InputStorage::PaddedRepeat, InputStorage::Plain};
    const std::vector<NamedSet> sets = ParameterSets(host, checkSeed);
    auto fail = [&](const NamedSet& set, const std::string& storage, const std::string& detail) {
        check.passed = false;
        check.detail = "parameter set \"" + set.name + "\", input " + storage + ": " + detail;
        check.sequence = {"seed " + std::to_string(runSeed) + " (check seed " + std::to_string(checkSeed) +
                              "): a fresh instance per way of storing the input, fed the same frames",
                          "1. set " + std::to_string(set.values.size()) + " parameters: " + set.name,
                          "2. " + std::to_string(run.frames) + " frames of a moving " + std::to_string(run.width) +
                              "x" + std::to_string(run.height) + " picture, input " + storage,
                          "-> " + detail};
    };
    // A plugin whose picture follows its own clock can change between two
    // instances' frames; an edge fault shows again on every run, so a set
    // fails only when it differs on each of kAttempts fresh runs.
    constexpr int kAttempts = 3;
    // Counts sets, not attempts: a set that needs all three runs to come out equal still adds one.
    int rerun = 0;
    int largest = 0;  // the largest region of visibly different pixels seen, for the margin
    for (const NamedSet& set : sets) {
        std::string storage, difference;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            std::vector<Frames> frames;
            std::string error;
            if (!RenderStorages(host, set.values, storages, run, frames, error)) {
                fail(set, "of every kind", error);
                return check;
            }
            difference.clear();
            int attemptLargest = 0;
            // Stops at the first storage that differs visibly, so storage and difference belong
            // together and describe the latest attempt.
            for (std::size_t s = 1; s + 1 < storages.size() && difference.empty(); ++s) {
                // Frame by frame, the nearer of the plain runs before and after.
                const FramesDifference d =
                    CompareWithNearer(frames.front(), frames.back(), frames[s], run.width, run.height, rule);
                attemptLargest = std::max(attemptLargest, d.worst.largestRegion);
                if (!d.worst.Visible(rule)) continue;
                storage = DescribeStorage(storages[s], run.paddedWidth, run.paddedHeight);
                difference = d.worst.Describe("the unpadded clamp-to-edge input", d.frame, kAttempts);
            }
            if (difference.empty()) {
                // Only an attempt without a visible difference feeds the reported margin; regions
                // from attempts that were repeated are left out.
                largest = std::max(largest, attemptLargest);
                break;
            }
            if (attempt == 0) ++rerun;
        }
        // Still filled only when the last attempt differed too, since each attempt clears it
        // before comparing.
        if (!difference.empty()) {
            fail(set, storage, difference);
            return check;
        }
    }
    check.detail =
        std::to_string(sets.size()) + " parameter sets x GL_REPEAT, padded " + std::to_string(run.paddedWidth) + "x" +
        std::to_string(run.paddedHeight) + " and both: output looks as for the plain input (largest region off by " +
        std::to_string(rule.visibleStep) + "/255 with no match within " + std::to_string(rule.matchRadius) +
        " pixels: " + std::to_string(largest) + " pixels; visible from " + std::to_string(rule.visibleRegion) + ")";
    if (rerun > 0)
        check.detail += " (" + std::to_string(rerun) + " needed another run: the picture follows the plugin's clock)";
    return check;
}

}  // namespace vadaz
