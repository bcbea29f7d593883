// The validator's vocabulary: a recorded sequence of host calls (ops), the
// seeded random numbers that make them, and the builders and value
// generators the checks compose their sequences from.
//
// An op names instances by slot (0..kSlots-1); an op on an empty slot is
// skipped, so any subsequence of a valid sequence is valid too, which is what
// the shrinker relies on.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/FFGL.h"
#include "player/session/PluginHost.h"

namespace vadaz::validate {

// splitmix64: small, fast and the same everywhere, so --seed reproduces a run.
class Random {
public:
    explicit Random(std::uint64_t seed) : state(seed) {}
    std::uint64_t Next();
    double Uniform();              // [0, 1)
    int Range(int low, int high);  // [low, high]
    float Between(float low, float high);
    bool Chance(double probability) { return Uniform() < probability; }

private:
    std::uint64_t state;
};

constexpr int kSlots = 8;
constexpr int kNullSlot = -1;  // the call goes out with a null instance handle

enum class OpKind {
    Create,        // code 18 with the op's viewport
    CreateNull,    // code 18 with a null viewport: must fail
    Destroy,       // code 19
    Frame,         // code 17, see FrameSpec
    SetFloat,      // code 8 with float bits
    SetText,       // code 8 with a text pointer (also on float parameters)
    SetTime,       // code 20
    SetBeat,       // code 38
    Resize,        // code 23
    Connect,       // code 21
    Disconnect,    // code 22
    Deinitialise,  // code 2
    Initialise,    // code 34
    Raw,           // any code with a chosen input, see RawInput
    Checkpoint,    // no call: runs Executor::checkpoint(index) (memory samples)
};

enum class InputMode {
    Normal,       // one input texture
    NoInput,      // numInputTextures 0, null array
    NullTexture,  // numInputTextures 1, array holding a null pointer
    NullArray,    // numInputTextures 1, null array
};

struct FrameSpec {
    int outWidth = 64, outHeight = 64;                  // host framebuffer size
    int vpX = 0, vpY = 0, vpWidth = 64, vpHeight = 64;  // host viewport inside it
    int inWidth = 64, inHeight = 64;                    // picture size of the input
    int inHardwareWidth = 64, inHardwareHeight = 64;    // its storage size
    InputMode input = InputMode::Normal;
};

enum class RawInput {
    Value,      // the 32-bit value a
    Null,       // a null pointer
    Pair,       // pointer to {u32 a; u32 b; float c}
    String,     // pointer to {u32 a; char* buffer; u32 size b}
    Range,      // pointer to a GetRangeStruct for index a; an invalid index must read {0, 1}
    Events,     // pointer to {u32 capacity a; pointer to room for a events}
    Thumbnail,  // pointer to a GetThumbnailStruct with no pixel buffer
    HostInfo,   // pointer to {char* name; char* version}, both null when nullText
};

// Allowed answers of a raw call.
enum : unsigned {
    kAllowFail = 1u,   // FF_FAIL
    kAllowZero = 2u,   // FF_SUCCESS, 0, or a null pointer
    kAllowOther = 4u,  // any other value (a pointer, a count, float bits)
    kAllowAny = 7u,
};

struct Op {
    OpKind kind = OpKind::Frame;
    int slot = 0;
    FrameSpec frame;                               // Frame
    FFGLViewportStruct viewport = {0, 0, 64, 64};  // Create, Resize
    FFUInt32 index = 0;                            // SetFloat, SetText
    float value = 0.0f;                            // SetFloat; c of Pair
    std::string text;                              // SetText
    double time = 0.0;                             // SetTime
    float bpm = 120.0f, phase = 0.0f;              // SetBeat
    FFUInt32 code = 0;                             // Raw
    RawInput raw = RawInput::Value;                // Raw
    FFUInt32 a = 0, b = 0;                         // Raw
    unsigned allowed = kAllowAny;                  // Raw
    bool nullText = false;                         // SetText with a null pointer; Raw 39 with null strings
    bool mustSucceed = true;  // Create: an instance is required; SetFloat/SetText: FF_SUCCESS required
};

// One line describing the op, e.g. "frame #0 out 64x64 viewport 0,0 64x64 input 64x64 in 64x64".
std::string Describe(const Op& op);
std::string FormatFloat(double value);

struct Violation {
    std::size_t op = 0;    // index of the op that showed it (ops.size() for the end-of-run checks)
    std::string category;  // short key, kept equal while shrinking ("GL error", "host state", ...)
    std::string message;   // one line
};

// ---------------------------------------------------------------------------
// Builders
// ---------------------------------------------------------------------------

Op Create(int slot, int width, int height, int x = 0, int y = 0);
Op Simple(OpKind kind, int slot = 0);
Op Frame(int slot, int width, int height, InputMode input = InputMode::Normal);
Op SetFloat(int slot, FFUInt32 index, float value);
Op SetTime(int slot, double seconds);
Op SetBeat(int slot, float bpm, float phase);
Op Resize(int slot, int width, int height, int x = 0, int y = 0);
Op Raw(FFUInt32 code, int slot, RawInput raw, FFUInt32 a, FFUInt32 b, unsigned allowed);

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// What the host learned about one parameter, for the generators.
struct ParamShape {
    FFUInt32 type = FF_TYPE_STANDARD;
    float min = 0.0f, max = 1.0f, defaultValue = 0.0f;
    std::string defaultText;
    int elements = 0;
};

std::vector<ParamShape> Shapes(const PluginHost& host);
// A value a host might send, half of the time a hostile one.
float HostileValue(Random& random, const ParamShape& s);
// Sets every parameter of slot to a random value; some float parameters get
// a text pointer (its bits arrive as a float), text parameters random texts.
void RandomiseParameters(Random& random, const std::vector<ParamShape>& shapes, int slot, std::vector<Op>& ops);
void RestoreDefaults(const std::vector<ParamShape>& shapes, int slot, std::vector<Op>& ops);
// Clock of a well-behaved host: time and beat advancing at 60 frames a second.
void SteadyClock(int slot, int frame, std::vector<Op>& ops);

}  // namespace vadaz::validate
