/*
 * Plays lists of ops against a plugin and judges its answers, its effect on GL state and the
 * pixels it draws; helpers supply repeatable random numbers, readable op texts, resource counts
 * and a shrinker for failing lists. Executor::Run feeds the ops in order to Play, which passes
 * frames to PlayFrame and raw calls to PlayRaw, and looks for GL errors after each op. The first
 * fault ends the list and is reported as an op index, a category and a message. Instances live in
 * numbered slots, while textures and framebuffers are cached by size and dropped at the end of a
 * run. The frame and counting code needs a current GL context.
 */
#include "player/validator/ValidatorSession.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "player/host/HostGLState.h"
#include "player/media/TestPicture.h"

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <unistd.h>
#endif

namespace vadaz::validate {

// ---------------------------------------------------------------------------
// [SECTION] Random numbers
// ---------------------------------------------------------------------------

std::uint64_t Random::Next() {
    // The SplitMix64 generator: the state advances by a fixed odd step and the mixed copy is
    // returned, so one seed gives one sequence. Zero is a valid state, and the unsigned arithmetic
    // wraps on purpose.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. The result runs
// from 0 up to but not including 1.
double Random::Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

// Both ends are included: Range(0, 7) has a span of 8 and answers 0 to 7. An empty or reversed
// range answers low without drawing a number, so the sequence does not advance. high - low must
// fit in an int.
int Random::Range(int low, int high) {
    if (high <= low) return low;
    const std::uint64_t span = static_cast<std::uint64_t>(high - low) + 1u;
    return low + static_cast<int>(Next() % span);
}

// The draw is narrowed to float, and a value just below 1 can round up to 1, so high itself is a
// possible result.
float Random::Between(float low, float high) { return low + static_cast<float>(Uniform()) * (high - low); }

// ---------------------------------------------------------------------------
// [SECTION] Describing ops
// ---------------------------------------------------------------------------

std::string FormatFloat(double value) {
    // Spelled out by hand because printf's text for these values differs between C libraries, for
    // instance in the sign of a nan.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[48];
    // Nine significant digits are enough to tell any two floats apart, so a printed parameter
    // value can be entered again exactly.
    std::snprintf(text, sizeof(text), "%.9g", value);
    return text;
}

namespace {

std::string SlotName(int slot) { return slot == kNullSlot ? std::string("null") : "#" + std::to_string(slot); }

std::string ViewportText(const FFGLViewportStruct& v) {
    return std::to_string(v.x) + "," + std::to_string(v.y) + " " + std::to_string(v.width) + "x" +
           std::to_string(v.height);
}

// The texts begin with a space because Describe appends them directly. Normal yields nothing, as
// Describe prints the input's sizes in that case.
const char* InputModeName(InputMode mode) {
    switch (mode) {
        case InputMode::Normal: return "";
        case InputMode::NoInput: return " no input (count 0)";
        case InputMode::NullTexture: return " input pointer null";
        case InputMode::NullArray: return " count 1, null array";
    }
    return "";
}

// Needs 11 bytes at most: the prefix, eight digits and the terminator.
std::string Hex(FFUInt32 value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

}  // namespace

// Gives one line for an op, used in failure messages. The code numbers are written out by hand,
// while Play goes through the host's methods, so a change to one has to be matched in the other.
std::string Describe(const Op& op) {
    const std::string slot = SlotName(op.slot);
    switch (op.kind) {
        case OpKind::Create: return "create " + slot + " viewport " + ViewportText(op.viewport) + " (code 18)";
        case OpKind::CreateNull: return "create with null viewport (code 18)";
        case OpKind::Destroy: return "destroy " + slot + " (code 19)";
        case OpKind::Frame: {
            const FrameSpec& f = op.frame;
            std::string text = "frame " + slot + " out " + std::to_string(f.outWidth) + "x" +
                               std::to_string(f.outHeight) + " viewport " + std::to_string(f.vpX) + "," +
                               std::to_string(f.vpY) + " " + std::to_string(f.vpWidth) + "x" +
                               std::to_string(f.vpHeight);
            // The sizes are printed only for a real input texture; in the other modes they would
            // describe something the plugin is not given.
            if (f.input == InputMode::Normal) {
                text += " input " + std::to_string(f.inWidth) + "x" + std::to_string(f.inHeight) + " in " +
                        std::to_string(f.inHardwareWidth) + "x" + std::to_string(f.inHardwareHeight);
            }
            return text + InputModeName(f.input) + " (code 17)";
        }
        case OpKind::SetFloat:
            return "set " + slot + " parameter " + std::to_string(op.index) + " = " + FormatFloat(op.value) +
                   " (code 8)";
        case OpKind::SetText:
            if (op.nullText) return "set " + slot + " parameter " + std::to_string(op.index) + " = null text (code 8)";
            // Long texts are cut by bytes: one of 300 bytes shows its first 40 followed by
            // "...(300 bytes)", while one of exactly 40 is shown whole.
            return "set " + slot + " parameter " + std::to_string(op.index) + " = text \"" +
                   (op.text.size() > 40 ? op.text.substr(0, 40) + "...(" + std::to_string(op.text.size()) + " bytes)"
                                        : op.text) +
                   "\" (code 8)";
        case OpKind::SetTime: return "time " + slot + " = " + FormatFloat(op.time) + " s (code 20)";
        case OpKind::SetBeat:
            return "beat " + slot + " bpm " + FormatFloat(op.bpm) + " phase " + FormatFloat(op.phase) + " (code 38)";
        case OpKind::Resize: return "resize " + slot + " viewport " + ViewportText(op.viewport) + " (code 23)";
        case OpKind::Connect: return "connect " + slot + " (code 21)";
        case OpKind::Disconnect: return "disconnect " + slot + " (code 22)";
        case OpKind::Deinitialise: return "deinitialise (code 2)";
        case OpKind::Initialise: return "initialise (code 34)";
        case OpKind::Checkpoint: return "checkpoint " + std::to_string(op.index);
        // Describes the argument that PlayRaw builds for the same RawInput, so a new kind needs a
        // case in both switches.
        case OpKind::Raw: {
            std::string input;
            switch (op.raw) {
                case RawInput::Value: input = "value " + Hex(op.a); break;
                case RawInput::Null: input = "null pointer"; break;
                case RawInput::Pair:
                    input = "{" + Hex(op.a) + ", " + Hex(op.b) + ", " + FormatFloat(op.value) + "}";
                    break;
                case RawInput::String:
                    input = "{index " + Hex(op.a) + ", buffer of " + std::to_string(op.b) + "}";
                    break;
                case RawInput::Range: input = "range query for index " + Hex(op.a); break;
                case RawInput::Events: input = "events query, capacity " + std::to_string(op.a); break;
                case RawInput::Thumbnail: input = "thumbnail query without buffer"; break;
                case RawInput::HostInfo: input = op.nullText ? "{null, null}" : "{\"vadaz\", \"1.0\"}"; break;
            }
            return "code " + std::to_string(op.code) + " on " + slot + " with " + input;
        }
    }
    // Reached only by a kind outside the enum, since each case above returns.
    return "?";
}

// ---------------------------------------------------------------------------
// [SECTION] GL objects and process memory
// ---------------------------------------------------------------------------

bool GLObjectCounts::operator==(const GLObjectCounts& o) const {
    // A new kind of object has to be added here, in kCountFields and in CountGLObjects. If it were
    // missing here, a change in its number would still compare equal.
    return textures == o.textures && framebuffers == o.framebuffers && renderbuffers == o.renderbuffers &&
           programs == o.programs && shaders == o.shaders && buffers == o.buffers && vertexArrays == o.vertexArrays &&
           queries == o.queries && samplers == o.samplers;
}

namespace {

// Pairs a printed name with a pointer to the member, so that Describe and Difference walk one
// table and list the kinds in the same order.
struct CountField {
    const char* name;
    int GLObjectCounts::*field;
};
const CountField kCountFields[] = {
    {"textures", &GLObjectCounts::textures},
    {"framebuffers", &GLObjectCounts::framebuffers},
    {"renderbuffers", &GLObjectCounts::renderbuffers},
    {"programs", &GLObjectCounts::programs},
    {"shaders", &GLObjectCounts::shaders},
    {"buffers", &GLObjectCounts::buffers},
    {"vertex arrays", &GLObjectCounts::vertexArrays},
    {"queries", &GLObjectCounts::queries},
    {"samplers", &GLObjectCounts::samplers},
};

}  // namespace

// Lists zero counts too, unlike Difference, so the text has the same shape whatever the plugin
// holds.
std::string GLObjectCounts::Describe() const {
    std::string text;
    for (const CountField& f : kCountFields) {
        if (!text.empty()) text += ", ";
        text += std::to_string(this->*(f.field)) + " " + f.name;
    }
    return text;
}

std::string GLObjectCounts::Difference(const GLObjectCounts& baseline) const {
    std::string text;
    for (const CountField& f : kCountFields) {
        const int delta = this->*(f.field) - baseline.*(f.field);
        if (delta == 0) continue;
        if (!text.empty()) text += ", ";
        // to_string already brings the minus sign, so only growth needs a plus: 5 against 2 gives
        // "+3" and 1 against 3 gives "-2". Equal counts give an empty text.
        text += std::string(f.name) + (delta > 0 ? " +" : " ") + std::to_string(delta);
    }
    return text;
}

// Finds an upper bound for the names in use, then asks GL about each number up to it. The cost
// follows the highest name, not the number of live objects: if the highest name is 40, the loop
// probes 1 to 1064 with nine queries each.
GLObjectCounts CountGLObjects() {
    // The next name of each kind bounds the names handed out so far (drivers
    // hand out the lowest free name or count upwards); the margin covers names
    // freed below a live one.
    GLuint high = 0;
    GLuint name = 0;
    // Names are generated and deleted at once, so the probe itself leaves nothing behind that the
    // count would see.
    glGenTextures(1, &name);
    high = std::max(high, name);
    glDeleteTextures(1, &name);
    glGenFramebuffers(1, &name);
    high = std::max(high, name);
    glDeleteFramebuffers(1, &name);
    glGenRenderbuffers(1, &name);
    high = std::max(high, name);
    glDeleteRenderbuffers(1, &name);
    glGenBuffers(1, &name);
    high = std::max(high, name);
    glDeleteBuffers(1, &name);
    glGenVertexArrays(1, &name);
    high = std::max(high, name);
    glDeleteVertexArrays(1, &name);
    glGenQueries(1, &name);
    high = std::max(high, name);
    glDeleteQueries(1, &name);
    glGenSamplers(1, &name);
    high = std::max(high, name);
    glDeleteSamplers(1, &name);
    // Programs and shaders have no glGen call, so a real object is created and deleted again. The
    // two kinds share one range of names in GL.
    name = glCreateProgram();
    high = std::max(high, name);
    glDeleteProgram(name);
    name = glCreateShader(GL_VERTEX_SHADER);
    high = std::max(high, name);
    glDeleteShader(name);
    const GLuint limit = high + 1024u;

    GLObjectCounts counts;
    // Starts at 1 because 0 names no object. A texture or buffer name that was generated but not
    // yet bound is not an object to GL, and so is not counted.
    for (GLuint n = 1; n <= limit; ++n) {
        counts.textures += glIsTexture(n) ? 1 : 0;
        counts.framebuffers += glIsFramebuffer(n) ? 1 : 0;
        counts.renderbuffers += glIsRenderbuffer(n) ? 1 : 0;
        counts.programs += glIsProgram(n) ? 1 : 0;
        counts.shaders += glIsShader(n) ? 1 : 0;
        counts.buffers += glIsBuffer(n) ? 1 : 0;
        counts.vertexArrays += glIsVertexArray(n) ? 1 : 0;
        counts.queries += glIsQuery(n) ? 1 : 0;
        counts.samplers += glIsSampler(n) ? 1 : 0;
    }
    return counts;
}

std::size_t LiveHeapBytes() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // mallinfo2 reports in size_t, where the older mallinfo has int fields that wrap on large
    // heaps.
    return mallinfo2().uordblks;
#else
    // Callers must read 0 as "no measurement", not as an empty heap; comparing two such zeros says
    // nothing about growth.
    return 0;
#endif
}

std::size_t ProcessMemoryBytes() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    // The call is declared for the shorter base structure; the size in cb and in the last argument
    // tells it that the extended one, with PrivateUsage, is passed.
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof(counters))) {
        return 0;
    }
    return counters.PrivateUsage;
#else
    // The second number in statm is the resident set in pages, so it is scaled by the page size:
    // 1000 pages of 4096 bytes are 4096000 bytes. A file that cannot be opened or parsed gives 0.
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return 0;
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(file, "%lu %lu", &size, &resident);
    std::fclose(file);
    if (read != 2) return 0;
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// ---------------------------------------------------------------------------
// [SECTION] Executor
// ---------------------------------------------------------------------------

namespace {

// Host framebuffer pixels outside the viewport are filled with this valid
// premultiplied colour and must keep it.
constexpr float kSentinel[4] = {0.25f, 0.125f, 0.375f, 0.5f};
// Outputs above this many pixels use an RGBA8 framebuffer (an 8K RGBA32F one
// would take half a gigabyte) and are read back on sampled rows only.
constexpr long long kFloatOutputLimit = 9000000;
// 1920 x 1080 is 2073600 pixels and still read in full, while 3840 x 2160 is 8294400, which is
// sampled but stays below the float limit above. Passing this limit also makes Input and Output
// empty their caches before they add a texture.
constexpr long long kFullReadLimit = 2100000;
constexpr int kSampledRows = 48;

// Capabilities a host renders with; a plugin that leaves them changed breaks
// the host's next draw. Bindings beyond HostGLState are the plugin's business.
struct CapabilityState {
    GLboolean blend = GL_FALSE, depth = GL_FALSE, scissor = GL_FALSE, stencil = GL_FALSE, cull = GL_FALSE;
    // Reads the current context, so it has to run on the thread that owns it. PlayFrame takes one
    // copy just before the plugin's call and one after.
    static CapabilityState Capture() {
        CapabilityState s;
        s.blend = glIsEnabled(GL_BLEND);
        s.depth = glIsEnabled(GL_DEPTH_TEST);
        s.scissor = glIsEnabled(GL_SCISSOR_TEST);
        s.stencil = glIsEnabled(GL_STENCIL_TEST);
        s.cull = glIsEnabled(GL_CULL_FACE);
        return s;
    }
    // Compares the same five capabilities that Capture reads; one added there must be added here
    // and in Describe.
    bool operator==(const CapabilityState& o) const {
        return blend == o.blend && depth == o.depth && scissor == o.scissor && stencil == o.stencil && cull == o.cull;
    }
    std::string Describe() const {
        auto on = [](GLboolean b) { return b ? "on" : "off"; };
        return std::string("blend ") + on(blend) + ", depth test " + on(depth) + ", scissor " + on(scissor) +
               ", stencil " + on(stencil) + ", cull " + on(cull);
    }
};

// Turns an answer into a single flag that can be tested against an op's mask of allowed answers.
// FF_SUCCESS and a null pointer share the zero class, and a handle or another number falls into
// the last one.
unsigned Classify(FFMixed answer) {
    const std::uint64_t bits = PluginHost::Bits(answer);
    if (bits == FF_FAIL) return kAllowFail;
    if (bits == 0) return kAllowZero;
    return kAllowOther;
}

std::string AnswerText(FFMixed answer) {
    const std::uint64_t bits = PluginHost::Bits(answer);
    if (bits == FF_FAIL) return "FF_FAIL";
    if (bits == 0) return "0 (FF_SUCCESS / null)";
    char text[32];
    std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(bits));
    return text;
}

// A mask with the fail and zero flags reads "FF_FAIL or FF_SUCCESS/null"; the joining word appears
// only once something stands before it.
std::string AllowedText(unsigned allowed) {
    std::string text;
    if (allowed & kAllowFail) text += "FF_FAIL";
    if (allowed & kAllowZero) text += std::string(text.empty() ? "" : " or ") + "FF_SUCCESS/null";
    if (allowed & kAllowOther) text += std::string(text.empty() ? "" : " or ") + "a value";
    return text;
}

}  // namespace

// Asks for the parameter types once. The length of this list is later the border between valid and
// invalid indices in Play and PlayRaw, so the host must be able to answer for its parameters by
// now.
Executor::Executor(const PluginHost& pluginHost, GLContext& glContext) : host(pluginHost), context(glContext) {
    const int count = host.NumParameters();
    for (int i = 0; i < count; ++i) types.push_back(host.ParameterType(static_cast<FFUInt32>(i)));
}

Executor::~Executor() { ReleaseResources(); }

// Dropping the cache entries destroys their textures and framebuffers, so the context they belong
// to should still be current. clear alone would keep the read buffer's capacity, which can be tens
// of megabytes, hence the request to shrink it.
void Executor::ReleaseResources() {
    inputs.clear();
    outputs.clear();
    readBuffer.clear();
    readBuffer.shrink_to_fit();
}

// The cache owns the texture, and the pointer holds only until the cache is emptied, which a later
// call with a big input can do. Null means the texture could not be created.
InputTexture* Executor::Input(const FrameSpec& f) {
    // The stored size is part of the key, so a picture padded into a bigger texture does not share
    // an entry with the same picture stored tightly.
    const auto key =
        std::make_pair(std::make_pair(f.inWidth, f.inHeight), std::make_pair(f.inHardwareWidth, f.inHardwareHeight));
    auto found = inputs.find(key);
    const long long pixels = static_cast<long long>(f.inWidth) * f.inHeight;
    if (found == inputs.end()) {
        // Big inputs are drawn once; their content is not what is under test.
        if (pixels > kFullReadLimit) inputs.clear();
        auto texture = std::make_unique<InputTexture>();
        const std::vector<std::uint8_t> picture = MakeTestPicture(f.inWidth, f.inHeight, pictureFrame);
        // On failure the new texture is freed on return and no entry is left in the cache, so a
        // later call tries again.
        if (!texture->Create(f.inWidth, f.inHeight, picture.data(), f.inHardwareWidth, f.inHardwareHeight)) {
            return nullptr;
        }
        found = inputs.emplace(key, std::move(texture)).first;
    } else if (pixels <= 512 * 512) {
        // Small inputs move every frame, so the temporal passes see motion.
        found->second->Upload(MakeTestPicture(f.inWidth, f.inHeight, pictureFrame).data());
    }
    // Advances for reused textures too, including those above the small limit that are not
    // redrawn.
    ++pictureFrame;
    return found->second.get();
}

// Works like Input, keyed by the framebuffer's size alone: frames that differ only in their
// viewport share one output. PlayFrame clears it before each use, so old pixels do not carry over.
HostFramebuffer* Executor::Output(const FrameSpec& f) {
    const auto key = std::make_pair(f.outWidth, f.outHeight);
    auto found = outputs.find(key);
    if (found != outputs.end()) return found->second.get();
    const long long pixels = static_cast<long long>(f.outWidth) * f.outHeight;
    // Frees the earlier framebuffers before a big one is allocated, so that several big ones do
    // not pile up. Pointers from earlier calls end here.
    if (pixels > kFullReadLimit) outputs.clear();
    auto output = std::make_unique<HostFramebuffer>();
    if (!output->Create(f.outWidth, f.outHeight,
                        pixels > kFloatOutputLimit ? PixelFormat::RGBA8 : PixelFormat::RGBA32F)) {
        return nullptr;
    }
    return outputs.emplace(key, std::move(output)).first->second.get();
}

// Answers true when no error is waiting. Otherwise it takes the errors out of the context, so the
// next op starts with none, and reports the first; three errors read as the first one "(and 2
// more)".
bool Executor::CheckGLErrors(const Op& op, std::string& category, std::string& message) {
    if (context.ErrorCount() == 0) return true;
    // Copied before the clear, because the message is built from these entries afterwards.
    const std::vector<GLDebugMessage> errors = context.Errors();
    context.ClearErrors();
    category = "GL error";
    message = "GL error " + std::to_string(errors.front().id) + " during " + Describe(op) + ": " + errors.front().text;
    if (errors.size() > 1) message += " (and " + std::to_string(errors.size() - 1) + " more)";
    return false;
}

// Answers true when the whole list passed, and writes the violation only on failure. Instances are
// destroyed at the end in either case, so that the shrinker can call this many times in a row with
// each run starting from empty slots.
bool Executor::Run(const std::vector<Op>& ops, Violation* violation) {
    // Errors left by earlier work would otherwise be charged to the first op.
    context.ClearErrors();
    // Only forgets the handles. The clean-up loop of the previous run has already destroyed the
    // instances behind them.
    slots.fill(nullptr);
    if (beginRun) beginRun();
    std::string category, message;
    bool ok = true;
    // An index equal to the list's size means that the fault showed after the last op. Shrink then
    // cuts no tail, since first.op + 1 is not below the size.
    std::size_t at = ops.size();
    for (std::size_t i = 0; i < ops.size() && ok; ++i) {
        if (!Play(ops[i], category, message) || !CheckGLErrors(ops[i], category, message)) {
            ok = false;
            at = i;
        }
    }
    // Clean up whatever is still alive; a failing destroy counts as well.
    for (int s = 0; s < kSlots; ++s) {
        if (slots[static_cast<std::size_t>(s)] == nullptr) continue;
        Op destroy;
        destroy.kind = OpKind::Destroy;
        destroy.slot = s;
        // Separate strings, so that trouble during clean-up cannot overwrite the fault that ended
        // the list. It is reported only if the ops themselves passed.
        std::string c, m;
        const bool played = Play(destroy, c, m) && CheckGLErrors(destroy, c, m);
        if (ok && !played) {
            ok = false;
            category = c;
            message = m + " (clean-up at the end)";
            at = ops.size();
        }
    }
    // The host's own textures and framebuffers must be gone before endCheck runs, or a count of
    // live objects would include them.
    ReleaseResources();
    context.ClearErrors();
    if (ok && endCheck) {
        // An empty text means that the check is content; anything else becomes the message, under
        // endCategory. It is not asked after an earlier fault.
        message = endCheck();
        if (!message.empty()) {
            ok = false;
            category = endCategory;
            at = ops.size();
        }
    }
    if (!ok && violation != nullptr) {
        violation->op = at;
        violation->category = category;
        violation->message = message;
    }
    return ok;
}

// Carries out one op and answers false, with category and message filled in, when the plugin
// breaks a rule. GL errors are left to the caller, except for frames, which look for them on their
// own.
bool Executor::Play(const Op& op, std::string& category, std::string& message) {
    // An op on an empty slot is passed over and counts as passed. This lets the shrinker drop a
    // create while later ops on that slot remain. The null slot counts as live, because its ops
    // are meant to reach the plugin with a null handle.
    const bool live = op.slot == kNullSlot || Slot(op.slot) != nullptr;
    FFInstanceID instance = Slot(op.slot);
    auto expect = [&](bool condition, const std::string& what) {
        if (condition) return true;
        category = "answer";
        message = Describe(op) + ": " + what;
        return false;
    };
    auto success = [&](bool answer) {
        // With a null handle every instance code must fail.
        if (op.slot == kNullSlot) return expect(!answer, "answered FF_SUCCESS with a null instance handle");
        return expect(answer, "answered FF_FAIL");
    };

    switch (op.kind) {
        case OpKind::Create: {
            // Creating into an occupied slot is passed over too, since storing a second handle
            // would lose the first.
            if (op.slot == kNullSlot || Slot(op.slot) != nullptr) return true;
            FFInstanceID created = host.CreateInstance(op.viewport);
            slots[static_cast<std::size_t>(op.slot)] = created;
            // Without mustSucceed a refusal is accepted: the slot stays empty, and the ops that
            // follow on it are passed over.
            if (op.mustSucceed) return expect(created != nullptr, "the plugin created no instance");
            return true;
        }
        case OpKind::CreateNull: {
            const FFMixed answer = host.CallPointer(FF_INSTANTIATE_GL, nullptr);
            if (Classify(answer) != kAllowFail) {
                // An instance made from nothing: take it back so it does not leak.
                if (Classify(answer) == kAllowOther) host.CallValue(FF_DEINSTANTIATE_GL, 0, answer.PointerValue);
                return expect(false, "answered " + AnswerText(answer) + ", wanted FF_FAIL");
            }
            return true;
        }
        case OpKind::Destroy: {
            if (!live) return true;
            const bool answer = host.DestroyInstance(instance);
            // Emptied even when the plugin answers FF_FAIL, so that the clean-up in Run does not
            // destroy the same handle twice.
            if (op.slot != kNullSlot) slots[static_cast<std::size_t>(op.slot)] = nullptr;
            return success(answer);
        }
        case OpKind::Frame:
            if (!live) return true;
            return PlayFrame(op, category, message);
        case OpKind::SetFloat: {
            if (!live) return true;
            const bool answer = host.SetParameter(instance, op.index, op.value);
            if (op.slot == kNullSlot) return success(answer);
            // A bad index must be refused whatever mustSucceed says. With 5 parameters the valid
            // indices are 0 to 4, and 5 is already expected to fail.
            if (op.index >= types.size()) return expect(!answer, "answered FF_SUCCESS for an invalid index");
            // For a valid index a refusal is a fault only when the op insists on success.
            return !op.mustSucceed || expect(answer, "answered FF_FAIL");
        }
        case OpKind::SetText: {
            if (!live) return true;
            const bool answer = host.SetParameterText(instance, op.index, op.nullText ? nullptr : op.text.c_str());
            if (op.slot == kNullSlot) return success(answer);
            if (op.index >= types.size()) return expect(!answer, "answered FF_SUCCESS for an invalid index");
            return !op.mustSucceed || expect(answer, "answered FF_FAIL");
        }
        case OpKind::SetTime: return !live || success(host.SetTime(instance, op.time));
        case OpKind::SetBeat: return !live || success(host.SetBeat(instance, op.bpm, op.phase));
        case OpKind::Resize: return !live || success(host.Resize(instance, op.viewport));
        case OpKind::Connect: return !live || success(host.Connect(instance));
        case OpKind::Disconnect: return !live || success(host.Disconnect(instance));
        case OpKind::Deinitialise: return expect(host.Deinitialise(), "answered FF_FAIL");
        case OpKind::Initialise: return expect(host.Initialise(), "answered FF_FAIL");
        case OpKind::Checkpoint:
            // Hands the op's index to the callback if one is set; the op itself cannot fail.
            if (checkpoint) checkpoint(op.index);
            return true;
        case OpKind::Raw:
            if (!live) return true;
            return PlayRaw(op, category, message);
    }
    return true;
}

// Sends one function code with a chosen argument and checks the answer, then looks for writes past
// the buffers that were lent. The buffers are locals declared ahead of the switch, because the
// pointer in input must stay valid until the call and the checks after it are done.
bool Executor::PlayRaw(const Op& op, std::string& category, std::string& message) {
    FFInstanceID instance = Slot(op.slot);
    SetParameterElementValueStruct pair = {op.a, op.b, op.value};
    std::vector<char> text;
    GetParameterGroupStruct stringQuery = {};
    GetRangeStruct rangeQuery = {};
    std::vector<ParamEventStruct> events;
    GetParameterEventStruct eventQuery = {};
    GetThumbnailStruct thumbnail = {};
    SetHostinfoStruct hostInfo = {op.nullText ? nullptr : "vadaz", op.nullText ? nullptr : "1.0"};
    constexpr char kGuard = 0x5A;
    constexpr std::size_t kGuardBytes = 16;

    // Already the right argument for RawInput::Value, which is why that case only breaks.
    FFMixed input = PluginHost::Value(op.a);
    switch (op.raw) {
        case RawInput::Value: break;
        case RawInput::Null: input = PluginHost::Pointer(nullptr); break;
        case RawInput::Pair: input = PluginHost::Pointer(&pair); break;
        case RawInput::String:
            // The plugin is told of op.b bytes, but 16 more lie behind them. With op.b = 8 the
            // buffer has 24 bytes, and bytes 8 to 23 must still hold the guard afterwards; with
            // op.b = 0 no byte may change.
            text.assign(op.b + kGuardBytes, kGuard);
            stringQuery.parameterNumber = op.a;
            stringQuery.stringBuffer = text.data();
            stringQuery.stringBufferSize = op.b;
            input = PluginHost::Pointer(&stringQuery);
            break;
        case RawInput::Range:
            rangeQuery.parameterNumber = op.a;
            // Preset to values that differ from {0, 1}, so that an answer of success with the
            // range left unwritten is noticed below.
            rangeQuery.range = {-7.0f, -7.0f};
            input = PluginHost::Pointer(&rangeQuery);
            break;
        case RawInput::Events: {
            // Room for the capacity plus one guard record that must stay untouched.
            ParamEventStruct guard = {};
            guard.ParameterNumber = 0xA5A5A5A5u;
            guard.eventFlags = 0xA5A5A5A5A5A5A5A5ull;
            // With a capacity of 0 the array still has its one guard record, so events.back()
            // below has something to read. The capacity sets the size of this allocation.
            events.assign(op.a + 1u, guard);
            eventQuery.numEvents = op.a;
            eventQuery.events = events.data();
            input = PluginHost::Pointer(&eventQuery);
            break;
        }
        case RawInput::Thumbnail:
            thumbnail.width = 123;
            thumbnail.height = 456;
            input = PluginHost::Pointer(&thumbnail);
            break;
        case RawInput::HostInfo: input = PluginHost::Pointer(&hostInfo); break;
    }
    const FFMixed answer = host.Call(op.code, input, instance);
    auto fail = [&](const std::string& what) {
        category = "answer";
        message = Describe(op) + ": " + what;
        return false;
    };
    // The answer has exactly one flag, so one test against the mask covers any mixture of allowed
    // answers.
    if ((Classify(answer) & op.allowed) == 0) {
        return fail("answered " + AnswerText(answer) + ", wanted " + AllowedText(op.allowed));
    }
    if (op.raw == RawInput::String) {
        for (std::size_t i = op.b; i < text.size(); ++i) {
            if (text[i] != kGuard) return fail("wrote past the end of the " + std::to_string(op.b) + "-byte buffer");
        }
    }
    // Applies only when the plugin claims success for an index beyond its parameters; a refusal
    // leaves the range unjudged.
    if (op.raw == RawInput::Range && op.a >= types.size() && Classify(answer) == kAllowZero &&
        (rangeQuery.range.min != 0.0f || rangeQuery.range.max != 1.0f)) {
        return fail("an invalid index reads range {" + FormatFloat(rangeQuery.range.min) + ", " +
                    FormatFloat(rangeQuery.range.max) + "}, wanted {0, 1}");
    }
    if (op.raw == RawInput::Events && Classify(answer) == kAllowZero) {
        // The count goes in as the capacity and comes back as the number of events, so it must not
        // have grown. Both tests depend on success, because a refused call promises nothing about
        // the fields.
        if (eventQuery.numEvents > op.a) return fail("reports more events than the capacity");
        if (events.back().ParameterNumber != 0xA5A5A5A5u) return fail("wrote past the capacity of the events array");
    }
    return true;
}

namespace {

// What is wrong with one read-back pixel, or null. Outside the viewport the
// host's sentinel must survive; inside, the colour must be finite,
// premultiplied, with alpha in 0..1.
const char* PixelProblem(const float* p, bool insideViewport, float eps) {
    // Allows for rounding by eps only; even a single changed channel is a fault.
    if (!insideViewport) {
        for (int c = 0; c < 4; ++c) {
            if (std::fabs(p[c] - kSentinel[c]) > eps) return " outside the viewport was overwritten";
        }
        return nullptr;
    }
    // Has to come before the range tests: comparisons with nan are false, so a nan would pass all
    // of them.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]) || !std::isfinite(p[3])) {
        return " is not finite";
    }
    if (p[3] < -eps || p[3] > 1.0f + eps) return ": alpha outside 0..1";
    // With alpha 0.5 and eps 0.002 a red of 0.501 passes and 0.51 does not. Negative channels are
    // held to the same tolerance.
    if (p[0] > p[3] + eps || p[1] > p[3] + eps || p[2] > p[3] + eps || p[0] < -eps || p[1] < -eps || p[2] < -eps) {
        return " is not premultiplied colour (0 <= rgb <= a)";
    }
    return nullptr;
}

}  // namespace

// Renders one frame as a host would and judges it in a fixed order: GL errors, host state,
// capabilities, the answer, then the pixels. The first that fails names the category, and the
// shrinker compares categories, so a new order could make it follow a different fault.
bool Executor::PlayFrame(const Op& op, std::string& category, std::string& message) {
    const FrameSpec& f = op.frame;
    FFInstanceID instance = Slot(op.slot);
    HostFramebuffer* output = Output(f);
    InputTexture* input = f.input == InputMode::Normal ? Input(f) : nullptr;
    // Has a category of its own, so that the validator's failure to get a texture is not counted
    // as a wrong answer by the plugin.
    if (output == nullptr || (f.input == InputMode::Normal && input == nullptr)) {
        category = "host";
        message = Describe(op) + ": the validator could not create its textures";
        return false;
    }
    // Covers the viewport as well. The fill is valid premultiplied colour, so a plugin that
    // succeeds without drawing passes the pixel test.
    output->Clear(kSentinel[0], kSentinel[1], kSentinel[2], kSentinel[3]);

    // The host's state on entry, as a host sets it up for a plugin.
    glBindFramebuffer(GL_FRAMEBUFFER, output->Framebuffer());
    glViewport(f.vpX, f.vpY, f.vpWidth, f.vpHeight);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    // Taken after the textures are ready and the bindings are set, so that the only work between
    // the two captures is the plugin's call.
    const HostGLState before = HostGLState::Capture();
    const CapabilityState capsBefore = CapabilityState::Capture();

    // Lives on the stack together with the pointer array, which is enough for the length of the
    // call. With no input it stays zeroed.
    FFGLTextureStruct texture = {};
    if (input != nullptr) texture = input->Description();
    FFGLTextureStruct* textures[1] = {&texture};
    ProcessOpenGLStruct frame = {};
    frame.HostFBO = output->Framebuffer();
    switch (f.input) {
        case InputMode::Normal:
            frame.numInputTextures = 1;
            frame.inputTextures = textures;
            break;
        case InputMode::NoInput:
            frame.numInputTextures = 0;
            frame.inputTextures = nullptr;
            break;
        case InputMode::NullTexture:
            textures[0] = nullptr;
            frame.numInputTextures = 1;
            frame.inputTextures = textures;
            break;
        case InputMode::NullArray:
            frame.numInputTextures = 1;
            frame.inputTextures = nullptr;
            break;
    }
    const FFUInt32 result = PluginHost::Low(host.CallPointer(FF_PROCESS_OPENGL, &frame, instance));
    // Captured before anything else touches GL, since the read-back below changes bindings of its
    // own.
    const HostGLState after = HostGLState::Capture();
    const CapabilityState capsAfter = CapabilityState::Capture();
    ++framesRendered;

    if (!CheckGLErrors(op, category, message)) return false;
    if (before != after) {
        category = "host state";
        message = Describe(op) + ": host GL state changed: before " + before.Describe() + "; after " + after.Describe();
        return false;
    }
    if (!(capsBefore == capsAfter)) {
        category = "host state";
        message = Describe(op) + ": GL capabilities changed: before " + capsBefore.Describe() + "; after " +
                  capsAfter.Describe();
        return false;
    }
    // Only the null slot gets here with a null handle, because Play passes over empty slots. The
    // frame must be refused, and there are no pixels to check.
    if (instance == nullptr) {
        if (result != FF_FAIL) {
            category = "answer";
            message = Describe(op) + ": answered " + std::to_string(result) + " with a null instance, wanted FF_FAIL";
            return false;
        }
        return true;
    }
    // With a normal input only FF_SUCCESS will do. Without a usable input the plugin may also
    // answer FF_FAIL, but no third value.
    if (result != FF_SUCCESS && (f.input == InputMode::Normal || result != FF_FAIL)) {
        category = "answer";
        message = Describe(op) + ": answered " + (result == FF_FAIL ? std::string("FF_FAIL") : std::to_string(result)) +
                  ", wanted FF_SUCCESS" + (f.input == InputMode::Normal ? "" : " or FF_FAIL");
        return false;
    }
    // A refused frame owes no picture, so it ends here as passed.
    if (result != FF_SUCCESS) return true;

    // Read back: every row of small outputs, sampled rows of big ones.
    const int w = output->Width();
    const int h = output->Height();
    const bool floatOutput = output->Format() == PixelFormat::RGBA32F;
    // An RGBA8 output can store steps of 1/255 only, so one and a half steps are allowed there.
    const float eps = floatOutput ? 2e-3f : 1.5f / 255.0f;
    std::vector<int> rows;
    const bool full = static_cast<long long>(w) * h <= kFullReadLimit;
    if (full) {
        // -1 stands for the whole image in a single read; other entries are single rows.
        rows.push_back(-1);
    } else {
        // Spreads the rows evenly and includes both ends: with h = 4320, r = 0 gives row 0, r = 1
        // gives 91 and r = 47 gives 4319. The product is formed in 64 bits.
        for (int r = 0; r < kSampledRows; ++r)
            rows.push_back(static_cast<int>((static_cast<long long>(h - 1) * r) / (kSampledRows - 1)));
        // The first and last rows of the viewport are added because an off-by-one there could fall
        // between the samples. A row listed twice is merely read twice.
        rows.push_back(f.vpY);
        rows.push_back(std::min(h - 1, f.vpY + f.vpHeight - 1));
    }
    GLint previousRead = 0;
    // Saved because the read-back must not change the binding that the next op finds.
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, output->Framebuffer());
    // The pixel test runs on every pixel, so it only compares; words are
    // found for the one pixel that fails.
    const char* problem = nullptr;
    int badX = 0;
    int badY = 0;
    const float* bad = nullptr;
    for (int row : rows) {
        const int y0 = row < 0 ? 0 : row;
        const int count = row < 0 ? h : 1;
        readBuffer.resize(static_cast<std::size_t>(w) * count * 4);
        // GL counts rows from the bottom, as the viewport does, so y compares directly with vpY. A
        // row is a multiple of 16 bytes, so the pack alignment adds no padding. A full 1920 x 1080
        // read takes about 33 MB.
        glReadPixels(0, y0, w, count, GL_RGBA, GL_FLOAT, readBuffer.data());
        for (int y = y0; y < y0 + count && problem == nullptr; ++y) {
            const float* line = readBuffer.data() + static_cast<std::size_t>(y - y0) * w * 4;
            const bool rowInside = y >= f.vpY && y < f.vpY + f.vpHeight;
            for (int x = 0; x < w && problem == nullptr; ++x) {
                const float* p = line + static_cast<std::size_t>(x) * 4;
                // The right and top borders are exclusive: a viewport at x 5 with width 10 covers
                // columns 5 to 14, and column 15 must still show the sentinel.
                problem = PixelProblem(p, rowInside && x >= f.vpX && x < f.vpX + f.vpWidth, eps);
                if (problem != nullptr) {
                    badX = x;
                    badY = y;
                    bad = p;
                }
            }
        }
        // bad points into readBuffer, so the loop has to end before another row is read over it.
        if (problem != nullptr) break;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    if (problem != nullptr) {
        category = "output";
        // The position is given in the framebuffer, not relative to the viewport.
        message = Describe(op) + ": pixel (" + std::to_string(badX) + "," + std::to_string(badY) + ") = (" +
                  FormatFloat(bad[0]) + ", " + FormatFloat(bad[1]) + ", " + FormatFloat(bad[2]) + ", " +
                  FormatFloat(bad[3]) + ")" + problem;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] Shrinking
// ---------------------------------------------------------------------------

std::vector<Op> Shrink(const std::vector<Op>& ops, const std::string& category,
                       const std::function<bool(const std::vector<Op>&, Violation*)>& run, double budgetSeconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // Looked at between replays only, so one long replay can run past the limit.
    auto inBudget = [&] { return std::chrono::duration<double>(Clock::now() - start).count() < budgetSeconds; };
    auto stillFails = [&](const std::vector<Op>& candidate, Violation* v) {
        Violation local;
        // A candidate that fails in another category is turned down, or the search could drift
        // away to an unrelated fault.
        if (!run(candidate, &local) && local.category == category) {
            if (v != nullptr) *v = local;
            return true;
        }
        return false;
    };

    std::vector<Op> current = ops;
    // Nothing after the op that showed the fault matters for most categories.
    Violation first;
    // With 20 ops and the fault at index 7 the first 8 are kept, provided that they fail again
    // when replayed. A fault reported at the list's end cuts nothing.
    if (stillFails(current, &first) && first.op + 1 < current.size()) {
        std::vector<Op> cut(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(first.op + 1));
        if (stillFails(cut, nullptr)) current = cut;
    }
    std::size_t chunk = std::max<std::size_t>(1, current.size() / 2);
    while (inBudget()) {
        bool removed = false;
        for (std::size_t begin = 0; begin < current.size() && inBudget();) {
            const std::size_t end = std::min(current.size(), begin + chunk);
            std::vector<Op> candidate;
            candidate.reserve(current.size());
            candidate.insert(candidate.end(), current.begin(), current.begin() + static_cast<std::ptrdiff_t>(begin));
            candidate.insert(candidate.end(), current.begin() + static_cast<std::ptrdiff_t>(end), current.end());
            // After a success begin is left alone, since the ops behind the removed chunk now
            // start there. After a failure the chunk is kept and the search moves on.
            if (!candidate.empty() && stillFails(candidate, nullptr)) {
                current = std::move(candidate);
                removed = true;
            } else {
                begin = end;
            }
        }
        // A full pass with single ops that removed nothing means that none of them could be left
        // out alone. If the time ran out in the middle of the pass, the list may still hold ops
        // that could go.
        if (chunk == 1 && !removed) break;
        if (!removed) chunk = std::max<std::size_t>(1, chunk / 2);
        // Keeps the chunk below the size of a list that has shrunk: when 40 ops fall to 20 with a
        // chunk of 20, the next pass uses 10 instead of trying to remove everything.
        chunk = std::min(chunk, std::max<std::size_t>(1, current.size() / 2));
    }
    return current;
}

}  // namespace vadaz::validate
