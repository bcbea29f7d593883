// The validator's call machinery: a recorded sequence of host calls (ops), an
// executor that plays them against a loaded plugin in the current GL context
// and checks every answer and every frame, and a greedy shrinker that cuts a
// failing sequence down to a short one that still fails.
//
// An op names instances by slot (0..kSlots-1); an op on an empty slot is
// skipped, so any subsequence of a valid sequence is valid too, which is what
// the shrinker relies on.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/FFGL.h"
#include "player/host/GLContext.h"
#include "player/host/HostFramebuffer.h"
#include "player/host/InputTexture.h"
#include "player/host/PluginHost.h"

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

// Live GL object names of each kind in the current context.
struct GLObjectCounts {
    int textures = 0, framebuffers = 0, renderbuffers = 0, programs = 0, shaders = 0, buffers = 0, vertexArrays = 0,
        queries = 0, samplers = 0;
    bool operator==(const GLObjectCounts& other) const;
    bool operator!=(const GLObjectCounts& other) const { return !(*this == other); }
    std::string Describe() const;
    // "textures +3, buffers +1" for what grew or shrank against baseline.
    std::string Difference(const GLObjectCounts& baseline) const;
};
// Probes every name up to the highest one the context hands out now (plus a
// margin) with glIsTexture, glIsFramebuffer, ... glIsQuery.
GLObjectCounts CountGLObjects();

// Resident (Linux) or private (Windows) bytes of this process.
std::size_t ProcessMemoryBytes();
// Bytes the C allocator has handed out and not had back (glibc's count over
// every arena); 0 where unknown (Windows, or under a sanitizer's allocator).
std::size_t LiveHeapBytes();

// Plays op sequences in the current context. Host textures and framebuffers
// are created on demand and released at the end of every Run.
class Executor {
public:
    Executor(const PluginHost& host, GLContext& context);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Plays ops; stops at the first violation (answered through violation) and
    // answers false. Live instances are destroyed at the end either way.
    bool Run(const std::vector<Op>& ops, Violation* violation);
    // Called after the ops and the final clean-up when the run has no other
    // violation; a non-empty answer is reported as a violation of its own.
    std::function<std::string()> endCheck;
    std::string endCategory = "end";
    std::function<void(FFUInt32)> checkpoint;
    // Called at the start of every Run (also the shrinker's replays), e.g. to
    // take the GL object baseline the end check compares with.
    std::function<void()> beginRun;

    // Parameter types as the plugin reports them (code 15), read at construction.
    const std::vector<FFUInt32>& ParameterTypes() const { return types; }
    int FramesRendered() const { return framesRendered; }

private:
    bool Play(const Op& op, std::string& category, std::string& message);
    bool PlayFrame(const Op& op, std::string& category, std::string& message);
    bool PlayRaw(const Op& op, std::string& category, std::string& message);
    bool CheckGLErrors(const Op& op, std::string& category, std::string& message);
    FFInstanceID Slot(int slot) const {
        return slot >= 0 && slot < kSlots ? slots[static_cast<std::size_t>(slot)] : nullptr;
    }
    InputTexture* Input(const FrameSpec& frame);
    HostFramebuffer* Output(const FrameSpec& frame);
    void ReleaseResources();

    const PluginHost& host;
    GLContext& context;
    std::array<FFInstanceID, kSlots> slots{};
    std::vector<FFUInt32> types;
    std::map<std::pair<std::pair<int, int>, std::pair<int, int>>, std::unique_ptr<InputTexture>> inputs;
    std::map<std::pair<int, int>, std::unique_ptr<HostFramebuffer>> outputs;
    std::vector<float> readBuffer;
    int framesRendered = 0;
    int pictureFrame = 0;
};

// Greedy shrink: removes chunks (halves, quarters, ... single ops) as long as
// the sequence still fails in the same category; stops after budgetSeconds.
// run answers true when the sequence passes (like Executor::Run).
std::vector<Op> Shrink(const std::vector<Op>& ops, const std::string& category,
                       const std::function<bool(const std::vector<Op>&, Violation*)>& run, double budgetSeconds);

}  // namespace vadaz::validate
