// The "driver hazards" check: what a graphics card does and a software
// renderer forgives, shown through the interposer (Hazards.h).
//
//   new storage    every texture and buffer the plugin makes without data is
//                  filled with garbage (NaN, then a large value); its pictures
//                  must be those of a run without it
//   feedback loops no draw may sample a texture attached to the framebuffer it
//                  draws into
//   a later instance  made after others have come and gone, it draws as the
//                  first one did
//
// Every run is driven alike: the same pictures, host time and plugin clock
// (plugins animate by the wall clock), so any difference is the hazard's.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "player/interposer/GLInterposer.h"
#include "player/interposer/Hazards.h"
#include "player/interposer/PluginClock.h"
#include "player/media/TestPicture.h"
#include "player/session/HostFramebuffer.h"
#include "player/session/InputTexture.h"
#include "player/validator/Checks.h"

namespace vadaz::validate {

namespace {

using interposer::Garbage;

const char kName[] = "driver hazards";
constexpr int kWidth = 96, kHeight = 54;
constexpr int kFrames = 4;                             // the last with every parameter moved
constexpr std::int64_t kMade = 1000000000000000000;    // plugin clock when the instance is made (ns)
constexpr std::int64_t kFrameNanos = 1000000000 / 30;  // between frames
// A picture differs where a channel is off by more than this (of 255): a
// rounding step is not a fault, garbage in the picture is.
constexpr int kTolerance = 2;
constexpr int kOthers = 3;  // instances that come and go before the later one

using Pictures = std::vector<std::vector<std::uint8_t>>;

struct Outcome {
    bool made = false;
    Pictures pictures;
    std::vector<std::string> newStorage;
    std::vector<std::string> loops;
};

// One instance through the fixed frames, with the given garbage in the new
// storage numbered first..last-1.
Outcome Play(Run& run, Garbage fill, int first = 0, int last = 1 << 30, int width = kWidth, int height = kHeight) {
    Outcome outcome;
    InputTexture input;
    HostFramebuffer output;
    if (!input.Create(width, height, nullptr) || !output.Create(width, height)) return outcome;
    interposer::SetPluginClock(kMade);
    interposer::StartHazards(fill, first, last);
    const FFGLViewportStruct viewport = {0, 0, static_cast<FFUInt32>(width), static_cast<FFUInt32>(height)};
    if (FFInstanceID instance = run.host.CreateInstance(viewport)) {
        outcome.made = true;
        run.host.SetHostInfo(instance, "vadaz validate", "1");
        for (int frame = 0; frame < kFrames; ++frame) {
            if (frame == kFrames - 1) {
                // Every parameter moved, so that what the defaults leave off draws too.
                for (std::size_t i = 0; i < run.shapes.size(); ++i) {
                    const ParamShape& s = run.shapes[i];
                    if (IsTextType(s.type) || s.type == FF_TYPE_EVENT) continue;
                    float value = s.min + 0.7f * (s.max - s.min);
                    if (s.type == FF_TYPE_BOOLEAN) value = 1.0f;
                    if (s.type == FF_TYPE_OPTION && s.elements > 0) {
                        const auto index = static_cast<FFUInt32>(i);
                        value = run.host.ParameterElementValue(index, static_cast<FFUInt32>(s.elements - 1))
                                    .value_or(static_cast<float>(s.elements - 1));
                    }
                    run.host.SetParameter(instance, static_cast<FFUInt32>(i), value);
                }
            }
            input.Upload(MakeTestPicture(width, height, frame * 3, TestPictureKind::Figure).data());
            output.Clear(0.0f, 0.0f, 0.0f, 0.0f);
            const double seconds = 1.0 + frame / 30.0;
            run.host.SetTime(instance, seconds);
            run.host.SetBeat(instance, 120.0f, static_cast<float>(std::fmod(seconds * 2.0 / 4.0, 1.0)));
            interposer::SetPluginClock(kMade + (frame + 1) * kFrameNanos);
            run.host.BindOutput(output);
            run.host.ProcessBound(instance, &input, output.Framebuffer());
            outcome.pictures.push_back(output.ReadRGBA8());
        }
        run.host.DestroyInstance(instance);
    }
    interposer::StopHazards();
    interposer::ReleasePluginClock();
    outcome.newStorage = interposer::NewStorage();
    outcome.loops = interposer::FeedbackLoops();
    return outcome;
}

struct Difference {
    int frame = -1;  // the first frame that differs; -1: none
    int pixels = 0;  // pixels off by more than the tolerance there
    int most = 0;    // the largest channel difference there (of 255)
};

Difference Compare(const Pictures& a, const Pictures& b) {
    Difference d;
    for (std::size_t f = 0; f < std::min(a.size(), b.size()); ++f) {
        if (a[f].size() != b[f].size()) continue;
        int pixels = 0, most = 0;
        for (std::size_t p = 0; p + 3 < a[f].size(); p += 4) {
            int off = 0;
            for (std::size_t c = 0; c < 4; ++c) off = std::max(off, std::abs(int(a[f][p + c]) - int(b[f][p + c])));
            most = std::max(most, off);
            pixels += off > kTolerance ? 1 : 0;
        }
        if (pixels > 0) return {static_cast<int>(f), pixels, most};
    }
    if (a.size() != b.size()) d.frame = static_cast<int>(std::min(a.size(), b.size()));
    return d;
}

std::string Describe(const Difference& d) {
    return "frame " + std::to_string(d.frame + 1) + ": " + std::to_string(d.pixels) + " pixels differ, by up to " +
           std::to_string(d.most) + "/255";
}

const char* GarbageName(Garbage fill) { return fill == Garbage::NaN ? "NaN" : "a large value"; }

// The one piece of new storage whose garbage shows, found by halves; the
// whole range when it takes several together.
std::string Culprit(Run& run, const Outcome& clean, Garbage fill, int count) {
    int first = 0, last = count;
    while (last - first > 1) {
        const int middle = first + (last - first) / 2;
        if (Compare(clean.pictures, Play(run, fill, first, middle).pictures).frame >= 0) {
            last = middle;
        } else if (Compare(clean.pictures, Play(run, fill, middle, last).pictures).frame >= 0) {
            first = middle;
        } else {
            break;
        }
    }
    if (last - first == 1) return clean.newStorage[static_cast<std::size_t>(first)];
    return std::to_string(last - first) + " pieces of new storage together, from " +
           clean.newStorage[static_cast<std::size_t>(first)];
}

}  // namespace

ValidatorCheck CheckDriverHazards(Run& run, std::uint64_t) {
    if (!interposer::Available() || !interposer::PluginClockAvailable()) {
        return Skip(kName, "this host cannot stand between the plugin and the driver here");
    }
    auto fail = [&](const std::string& detail, const std::string& how) {
        ValidatorCheck check = Fail(kName, detail);
        check.sequence.push_back("seed " + std::to_string(run.options.seed) + "; " + std::to_string(kFrames) +
                                 " frames at " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                 ", the plugin clock and host time alike in every run");
        check.sequence.push_back(how);
        return check;
    };

    const Outcome clean = Play(run, Garbage::None);
    if (!clean.made) return Fail(kName, "the instance could not be made (code 18 answered FF_FAIL)");
    const int count = static_cast<int>(clean.newStorage.size());
    std::vector<std::string> loops = clean.loops;

    // New storage: garbage in it must not reach the picture.
    for (const Garbage fill : {Garbage::NaN, Garbage::Large}) {
        const Outcome filled = Play(run, fill);
        loops.insert(loops.end(), filled.loops.begin(), filled.loops.end());
        const Difference d = Compare(clean.pictures, filled.pictures);
        if (d.frame < 0) continue;
        // A plugin that does not draw alike twice cannot be judged this way.
        const Difference again = Compare(clean.pictures, Play(run, Garbage::None).pictures);
        if (again.frame >= 0) {
            return Skip(kName,
                        "new storage not judged: two runs without garbage already differ (" + Describe(again) + ")");
        }
        return fail("reads new storage before writing it: with " + std::string(GarbageName(fill)) +
                        " in what the plugin made without data, " + Describe(d) + "; it shows through " +
                        Culprit(run, clean, fill, count),
                    "new storage holds " + std::string(GarbageName(fill)) +
                        " (a card's new memory holds whatever "
                        "was there), the pictures compared with a run where it holds zeros");
    }
    if (!loops.empty()) {
        ValidatorCheck check = fail("feedback loop: " + loops.front(),
                                    "each draw's sampled textures against the framebuffer it draws into");
        for (std::size_t i = 1; i < loops.size() && i < 3; ++i) check.sequence.push_back(loops[i]);
        return check;
    }

    // A later instance: others of other sizes come and go, some at once.
    for (int i = 0; i < kOthers; ++i) {
        const FFGLViewportStruct other = {0, 0, static_cast<FFUInt32>(kWidth / 2 + 17 * i),
                                          static_cast<FFUInt32>(kHeight + 11 * i)};
        FFInstanceID a = run.host.CreateInstance(other);
        FFInstanceID b = run.host.CreateInstance(other);
        if (a != nullptr) run.host.DestroyInstance(a);
        Play(run, Garbage::None, 0, 0, kWidth + 8 * i, kHeight + 4 * i);
        if (b != nullptr) run.host.DestroyInstance(b);
    }
    const Outcome later = Play(run, Garbage::None);
    if (!later.made) return fail("an instance made after others came and went could not be made", "");
    const Difference d = Compare(clean.pictures, later.pictures);
    if (d.frame >= 0) {
        return fail("an instance made after " + std::to_string(3 * kOthers) +
                        " others came and went draws differently from the first: " + Describe(d),
                    "the same frames, the same clocks, after other instances of other sizes");
    }
    return Pass(kName, std::to_string(count) + " pieces of new storage filled with NaN and a large value, " +
                           "no feedback loop, a later instance draws as the first");
}

}  // namespace vadaz::validate
