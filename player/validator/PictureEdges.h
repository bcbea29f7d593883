// Picture edges: a host may hand the same picture over in a larger texture
// (the rest holding whatever it left there) or with the texture's wrap mode at
// the GL default GL_REPEAT. An effect's output must not depend on either. This
// renders a few frames of one parameter set for each way of storing the input
// and compares them with the plain case (unpadded, clamp-to-edge).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/FFGL.h"
#include "player/session/PluginHost.h"
#include "player/validator/Validator.h"
#include "player/validator/Verdicts.h"

namespace vadaz {

enum class InputStorage {
    Plain,         // picture size, clamp-to-edge: the reference
    Repeat,        // picture size, GL_REPEAT
    Padded,        // larger storage, loud padding colour, clamp-to-edge
    PaddedRepeat,  // both
};

// "GL_REPEAT", "padded 128x64 (magenta padding)", ...
std::string DescribeStorage(InputStorage storage, int paddedWidth, int paddedHeight);

struct EdgeRun {
    int width = 64, height = 32;               // picture, viewport and output
    int paddedWidth = 128, paddedHeight = 64;  // storage of the padded cases
    int frames = 3;                            // consecutive frames, moving picture
};

// Parameter values by index, set on a fresh instance before its first frame.
using ParameterValues = std::vector<std::pair<FFUInt32, float>>;

struct NamedSet {
    std::string name;
    ParameterValues values;
};

// The sets the picture checks render, from what the plugin reports about its
// parameters: the defaults, every one at its maximum, every one at its
// minimum, and seeded random values.
std::vector<NamedSet> ParameterSets(const PluginHost& host, std::uint64_t seed);

// The input of frame i: a moving figure over a half-transparent gradient,
// so every edge of the picture has content and opposite edges differ.
std::vector<std::uint8_t> EdgeTestPicture(int width, int height, int frame);

// RGBA8 rows bottom-up, one vector per frame.
using Frames = std::vector<std::vector<std::uint8_t>>;

// Runs that are compared must see the same moment at each frame however fast
// the machine draws: many plugins animate by the wall clock. Where the host
// can stand between the plugin and the system's clocks (PluginClock.h), every
// clock the plugin reads answers a fixed start plus frame / 30 s, the step of
// the host time the compared frames are given; released at the end of scope.
class ComparedClock {
public:
    ComparedClock();
    ~ComparedClock();
    ComparedClock(const ComparedClock&) = delete;
    ComparedClock& operator=(const ComparedClock&) = delete;
    void AtFrame(int frame);
};

// Renders run.frames frames of one parameter set once per storage: a fresh
// instance each, all alive together and fed frame by frame in the order given
// (frame i at host time 1 s + i/30 s, and at plugin clock i as ComparedClock
// sets it), each started just before its first frame, so that a plugin's own
// clock reads the same in all of them.
// frames[s] belongs to storages[s]. On failure answers false with one line in
// error.
bool RenderStorages(const PluginHost& host, const ParameterValues& values, const std::vector<InputStorage>& storages,
                    const EdgeRun& run, std::vector<Frames>& frames, std::string& error);

struct EdgeDifference {
    int worst = 0;                   // largest channel difference, 0..255
    int pixels = 0;                  // pixels differing by more than the tolerance
    int frame = -1, x = -1, y = -1;  // where the worst one is
};
EdgeDifference CompareFrames(const Frames& reference, const Frames& frames, int width, int tolerance);

// Frame by frame, a run's frames against the nearer of two reference runs
// (the one whose largest visible region is smaller), judged by the rule of
// Verdicts.h; answers the frame with the largest region.
struct FramesDifference {
    validate::PictureDifference worst;
    int frame = -1;
};
FramesDifference CompareWithNearer(const Frames& before, const Frames& after, const Frames& frames, int width,
                                   int height, const validate::PictureRule& rule);

// The validator's "picture edges" check for any FFGL effect: for the
// defaults, every parameter at its maximum, every one at its minimum and a
// seeded random set, the output for GL_REPEAT, for a padded input with a loud
// padding colour and for both must look as the plain input's does to a person
// (no visible region differs, Verdicts.h). The
// plain case runs before and after the others, and each is compared with the
// nearer of the two, so a plugin whose picture follows its own clock is not
// blamed for the moment it was drawn at. A failure names the set and the case.
ValidatorCheck CheckPictureEdges(const PluginHost& host, std::uint64_t checkSeed, std::uint64_t runSeed);

}  // namespace vadaz
