/*
 * Drives a plugin through a list of ops and reports the first thing it does wrong. Run plays the
 * ops in order through Play, which makes the plugin call and judges the answer, handing frames to
 * PlayFrame and hand-built calls to PlayRaw; CheckGLErrors then looks for GL errors after the op.
 * The methods share the slots, which hold the live instances, and the input and output caches,
 * which are filled on demand during a run. At the end Run destroys what is left, releases the
 * caches and only then asks the end check. Each checking method answers false with a category and
 * a message filled in.
 */
#include "player/validator/Executor.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "player/session/HostGLState.h"
#include "player/media/TestPicture.h"

namespace vadaz::validate {

namespace {

// Host framebuffer pixels outside the viewport are filled with this valid
// premultiplied colour and must keep it.
constexpr float kSentinel[4] = {0.25f, 0.125f, 0.375f, 0.5f};
// Outputs above this many pixels use an RGBA8 framebuffer (an 8K RGBA32F one
// would take half a gigabyte) and are read back on sampled rows only.
constexpr long long kFloatOutputLimit = 9000000;
// Outputs up to this size are read back whole, and inputs above it are tiled and drawn once.
// 1920x1080 (2,073,600 pixels) is still read whole; 3840x2160 (8,294,400) is sampled but keeps its
// float framebuffer; 7680x4320 (33,177,600) is sampled and RGBA8.
constexpr long long kFullReadLimit = 2100000;
// Must stay at least 2, because the row spacing divides by this count minus one.
constexpr int kSampledRows = 48;

// Capabilities a host renders with; a plugin that leaves them changed breaks
// the host's next draw. Bindings beyond HostGLState are the plugin's business.
struct CapabilityState {
    // The values come straight from glIsEnabled, so two captures compare equal exactly when the
    // five switches agree.
    GLboolean blend = GL_FALSE, depth = GL_FALSE, scissor = GL_FALSE, stencil = GL_FALSE, cull = GL_FALSE;
    static CapabilityState Capture() {
        CapabilityState s;
        s.blend = glIsEnabled(GL_BLEND);
        s.depth = glIsEnabled(GL_DEPTH_TEST);
        s.scissor = glIsEnabled(GL_SCISSOR_TEST);
        s.stencil = glIsEnabled(GL_STENCIL_TEST);
        s.cull = glIsEnabled(GL_CULL_FACE);
        return s;
    }
    bool operator==(const CapabilityState& o) const {
        return blend == o.blend && depth == o.depth && scissor == o.scissor && stencil == o.stencil && cull == o.cull;
    }
    std::string Describe() const {
        auto on = [](GLboolean b) { return b ? "on" : "off"; };
        return std::string("blend ") + on(blend) + ", depth test " + on(depth) + ", scissor " + on(scissor) +
               ", stencil " + on(stencil) + ", cull " + on(cull);
    }
};

// Sorts an answer into one of three flag values, so that PlayRaw can test it against the mask of
// allowed answers with a single AND. Zero stands for both FF_SUCCESS and a null pointer, which the
// bits alone cannot tell apart.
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

// Joins the allowed classes with "or": kAllowFail | kAllowOther reads "FF_FAIL or a value". An
// empty mask gives an empty text.
std::string AllowedText(unsigned allowed) {
    std::string text;
    if (allowed & kAllowFail) text += "FF_FAIL";
    if (allowed & kAllowZero) text += std::string(text.empty() ? "" : " or ") + "FF_SUCCESS/null";
    if (allowed & kAllowOther) text += std::string(text.empty() ? "" : " or ") + "a value";
    return text;
}

// A big input as tiles of a 512x512 test picture: drawing every pixel of an
// 8K picture on the CPU took longer than the plugin's frame, and a big
// input's content is not what is under test.
std::vector<std::uint8_t> TiledTestPicture(int width, int height, int frame) {
    constexpr int kTile = 512;
    const std::vector<std::uint8_t> tile = MakeTestPicture(kTile, kTile, frame);
    // Widened before multiplying, since the byte count of a large picture can exceed an int.
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 4);
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* source = tile.data() + static_cast<std::size_t>(y % kTile) * kTile * 4;
        std::uint8_t* target = picture.data() + static_cast<std::size_t>(y) * row;
        // Steps one tile row (2048 bytes) at a time and cuts the last copy to what is left. A
        // 1920-pixel row has 7680 bytes: three full copies reach 6144, and the fourth copies 1536.
        for (std::size_t x = 0; x < row; x += kTile * 4) {
            std::memcpy(target + x, source, std::min<std::size_t>(kTile * 4, row - x));
        }
    }
    return picture;
}

}  // namespace

// Keeps references only, so the plugin host and the context must outlive the executor. The number
// of types read here later serves as the count of valid parameter indices in Play and PlayRaw.
Executor::Executor(const PluginHost& pluginHost, GLContext& glContext) : host(pluginHost), context(glContext) {
    const int count = host.NumParameters();
    for (int i = 0; i < count; ++i) types.push_back(host.ParameterType(static_cast<FFUInt32>(i)));
}

Executor::~Executor() { ReleaseResources(); }

void Executor::ReleaseResources() {
    inputs.clear();
    outputs.clear();
    readBuffer.clear();
    // clear() alone keeps the memory; a whole 1920x1080 read-back as floats takes about 33 MB.
    readBuffer.shrink_to_fit();
}

// Answers the cached texture for this picture and hardware size, creating it on first use, or null
// when creation fails, in which case nothing is cached. The map owns the texture, so the pointer
// holds only until the cache is next cleared. Inputs between 512x512 and the big limit are reused
// with the picture they were created with.
InputTexture* Executor::Input(const FrameSpec& f) {
    const auto key =
        std::make_pair(std::make_pair(f.inWidth, f.inHeight), std::make_pair(f.inHardwareWidth, f.inHardwareHeight));
    auto found = inputs.find(key);
    const long long pixels = static_cast<long long>(f.inWidth) * f.inHeight;
    // A new big input empties the cache first, so two big ones are never held together.
    if (found == inputs.end()) {
        // Big inputs are drawn once; their content is not what is under test.
        if (pixels > kFullReadLimit) inputs.clear();
        auto texture = std::make_unique<InputTexture>();
        const std::vector<std::uint8_t> picture = pixels > kFullReadLimit
                                                      ? TiledTestPicture(f.inWidth, f.inHeight, pictureFrame)
                                                      : MakeTestPicture(f.inWidth, f.inHeight, pictureFrame);
        if (!texture->Create(f.inWidth, f.inHeight, picture.data(), f.inHardwareWidth, f.inHardwareHeight)) {
            return nullptr;
        }
        found = inputs.emplace(key, std::move(texture)).first;
    } else if (pixels <= 512 * 512) {
        // Small inputs move every frame, so the temporal passes see motion.
        found->second->Upload(MakeTestPicture(f.inWidth, f.inHeight, pictureFrame).data());
    }
    // Counts inputs handed out, not frames rendered: a frame without a normal input does not
    // advance the picture.
    ++pictureFrame;
    return found->second.get();
}

// Caches framebuffers by size, under the same ownership rule as Input. A reused one still holds
// the previous frame's pixels, so PlayFrame clears it before each use.
HostFramebuffer* Executor::Output(const FrameSpec& f) {
    const auto key = std::make_pair(f.outWidth, f.outHeight);
    auto found = outputs.find(key);
    if (found != outputs.end()) return found->second.get();
    const long long pixels = static_cast<long long>(f.outWidth) * f.outHeight;
    if (pixels > kFullReadLimit) outputs.clear();
    auto output = std::make_unique<HostFramebuffer>();
    if (!output->Create(f.outWidth, f.outHeight,
                        pixels > kFloatOutputLimit ? PixelFormat::RGBA8 : PixelFormat::RGBA32F)) {
        return nullptr;
    }
    return outputs.emplace(key, std::move(output)).first->second.get();
}

bool Executor::CheckGLErrors(const Op& op, std::string& category, std::string& message) {
    if (context.ErrorCount() == 0) return true;
    const std::vector<GLDebugMessage> errors = context.Errors();
    // Cleared once copied, so that these errors are not charged to the next op as well.
    context.ClearErrors();
    category = "GL error";
    message = "GL error " + std::to_string(errors.front().id) + " during " + Describe(op) + ": " + errors.front().text;
    if (errors.size() > 1) message += " (and " + std::to_string(errors.size() - 1) + " more)";
    return false;
}

// The reported op index equals ops.size() when the violation came up after the last op, in the
// clean-up or the end check. The violation is written only on failure and may be null.
bool Executor::Run(const std::vector<Op>& ops, Violation* violation) {
    // Errors left over from before this run must not count against its first op.
    context.ClearErrors();
    slots.fill(nullptr);
    if (beginRun) beginRun();
    std::string category, message;
    bool ok = true;
    std::size_t at = ops.size();
    for (std::size_t i = 0; i < ops.size() && ok; ++i) {
        // When Play fails, the GL check is skipped, so the message of the first violation is not
        // overwritten.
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
        // Strings of its own: a failing destroy must not replace a violation already found. It is
        // reported only when the ops themselves passed.
        std::string c, m;
        const bool played = Play(destroy, c, m) && CheckGLErrors(destroy, c, m);
        if (ok && !played) {
            ok = false;
            category = c;
            message = m + " (clean-up at the end)";
            at = ops.size();
        }
    }
    // Has to come before the end check, or the host textures and framebuffers made since beginRun
    // would still be there when it looks.
    ReleaseResources();
    context.ClearErrors();
    if (ok && endCheck) {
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

// Answers true both for a correct answer and for an op that does not apply. An op aimed at an
// empty slot is skipped without a call, so a sequence whose Create is missing or failed still
// plays through.
bool Executor::Play(const Op& op, std::string& category, std::string& message) {
    // The null slot counts as live because calling with a null handle is a test in itself. Slot
    // yields null for it, since Create never fills that slot.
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
            // An occupied slot is left alone; overwriting it would lose the old handle, and
            // nothing could destroy that instance any more.
            if (op.slot == kNullSlot || Slot(op.slot) != nullptr) return true;
            FFInstanceID created = host.CreateInstance(op.viewport);
            slots[static_cast<std::size_t>(op.slot)] = created;
            // Without mustSucceed a refused creation is accepted. The slot then holds null, and
            // later ops on it are skipped.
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
            // Emptied even when the plugin answered failure, so the clean-up in Run does not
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
            // The tests run from strict to lenient. A null handle must fail whatever the index; an
            // index past the end must fail on a live instance (with 5 parameters, 0 to 4 are valid
            // and 5 is not); a valid index may fail unless the op says mustSucceed.
            if (op.slot == kNullSlot) return success(answer);
            if (op.index >= types.size()) return expect(!answer, "answered FF_SUCCESS for an invalid index");
            return !op.mustSucceed || expect(answer, "answered FF_FAIL");
        }
        case OpKind::SetText: {
            if (!live) return true;
            const bool answer = host.SetParameterText(instance, op.index, op.nullText ? nullptr : op.text.c_str());
            if (op.slot == kNullSlot) return success(answer);
            if (op.index >= types.size()) return expect(!answer, "answered FF_SUCCESS for an invalid index");
            return !op.mustSucceed || expect(answer, "answered FF_FAIL");
        }
        // The short circuit matters here and below: with an empty slot the plugin is not called at
        // all.
        case OpKind::SetTime: return !live || success(host.SetTime(instance, op.time));
        case OpKind::SetBeat: return !live || success(host.SetBeat(instance, op.bpm, op.phase));
        case OpKind::Resize: return !live || success(host.Resize(instance, op.viewport));
        case OpKind::Connect: return !live || success(host.Connect(instance));
        case OpKind::Disconnect: return !live || success(host.Disconnect(instance));
        case OpKind::Deinitialise: return expect(host.Deinitialise(), "answered FF_FAIL");
        case OpKind::Initialise: return expect(host.Initialise(), "answered FF_FAIL");
        // The callback cannot fail the op by itself, but a GL error it raises is charged to this
        // op by the check in Run.
        case OpKind::Checkpoint:
            if (checkpoint) checkpoint(op.index);
            return true;
        case OpKind::Raw:
            if (!live) return true;
            return PlayRaw(op, category, message);
    }
    return true;
}

// Builds the argument that op.raw asks for, calls the plugin with op.code directly, then checks
// the class of the answer and, for some shapes, what was written into the argument. The structs
// are locals of this function because input points at one of them during the call.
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
    // Not zero, so that a terminating zero written one byte too far is noticed.
    constexpr char kGuard = 0x5A;
    constexpr std::size_t kGuardBytes = 16;

    FFMixed input = PluginHost::Value(op.a);
    switch (op.raw) {
        case RawInput::Value: break;
        case RawInput::Null: input = PluginHost::Pointer(nullptr); break;
        case RawInput::Pair: input = PluginHost::Pointer(&pair); break;
        case RawInput::String:
            // The plugin is told only the first op.b bytes. With op.b = 8 the buffer has 24 bytes,
            // and bytes 8 to 23 must still hold the guard afterwards.
            text.assign(op.b + kGuardBytes, kGuard);
            stringQuery.parameterNumber = op.a;
            stringQuery.stringBuffer = text.data();
            stringQuery.stringBufferSize = op.b;
            input = PluginHost::Pointer(&stringQuery);
            break;
        case RawInput::Range:
            rangeQuery.parameterNumber = op.a;
            // Preset to values that differ from {0, 1}, so a plugin that answers success without
            // writing the range is caught below.
            rangeQuery.range = {-7.0f, -7.0f};
            input = PluginHost::Pointer(&rangeQuery);
            break;
        case RawInput::Events: {
            // Room for the capacity plus one guard record that must stay untouched.
            ParamEventStruct guard = {};
            guard.ParameterNumber = 0xA5A5A5A5u;
            guard.eventFlags = 0xA5A5A5A5A5A5A5A5ull;
            // The extra record also keeps the array non-empty when op.a is 0. With op.a = 4 there
            // are five records, and the one at index 4 is the guard.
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
    if ((Classify(answer) & op.allowed) == 0) {
        return fail("answered " + AnswerText(answer) + ", wanted " + AllowedText(op.allowed));
    }
    // Checked whatever the plugin answered: a call that fails must not overrun the buffer either.
    if (op.raw == RawInput::String) {
        for (std::size_t i = op.b; i < text.size(); ++i) {
            if (text[i] != kGuard) return fail("wrote past the end of the " + std::to_string(op.b) + "-byte buffer");
        }
    }
    // Only an index past the end that was answered with zero is held to {0, 1}. A refusal has
    // already passed if the mask allows it, and the ranges of valid parameters are not judged
    // here.
    if (op.raw == RawInput::Range && op.a >= types.size() && Classify(answer) == kAllowZero &&
        (rangeQuery.range.min != 0.0f || rangeQuery.range.max != 1.0f)) {
        return fail("an invalid index reads range {" + FormatFloat(rangeQuery.range.min) + ", " +
                    FormatFloat(rangeQuery.range.max) + "}, wanted {0, 1}");
    }
    if (op.raw == RawInput::Events && Classify(answer) == kAllowZero) {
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
    // The texts start with a space or a colon because PlayFrame appends them directly to the
    // pixel's coordinates and colour.
    if (!insideViewport) {
        for (int c = 0; c < 4; ++c) {
            if (std::fabs(p[c] - kSentinel[c]) > eps) return " outside the viewport was overwritten";
        }
        return nullptr;
    }
    // Must come before the range tests: comparisons with NaN are false, so those tests would let a
    // NaN through.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]) || !std::isfinite(p[3])) {
        return " is not finite";
    }
    if (p[3] < -eps || p[3] > 1.0f + eps) return ": alpha outside 0..1";
    // With an eps of 0.002, red 0.501 at alpha 0.5 passes and red 0.6 does not.
    if (p[0] > p[3] + eps || p[1] > p[3] + eps || p[2] > p[3] + eps || p[0] < -eps || p[1] < -eps || p[2] < -eps) {
        return " is not premultiplied colour (0 <= rgb <= a)";
    }
    return nullptr;
}

}  // namespace

// Renders one frame into a host framebuffer and checks, in this order, GL errors, host state, the
// answer and the pixels; the first failing check decides the category. The state checks come
// before the null-instance case, so a call with a null handle must leave the host's state alone
// too.
bool Executor::PlayFrame(const Op& op, std::string& category, std::string& message) {
    const FrameSpec& f = op.frame;
    FFInstanceID instance = Slot(op.slot);
    HostFramebuffer* output = Output(f);
    InputTexture* input = f.input == InputMode::Normal ? Input(f) : nullptr;
    // A category of its own, because a failure here is the host's and the plugin has not been
    // called yet.
    if (output == nullptr || (f.input == InputMode::Normal && input == nullptr)) {
        category = "host";
        message = Describe(op) + ": the validator could not create its textures";
        return false;
    }
    output->Clear(kSentinel[0], kSentinel[1], kSentinel[2], kSentinel[3]);

    // The host's state on entry, as a host sets it up for a plugin.
    glBindFramebuffer(GL_FRAMEBUFFER, output->Framebuffer());
    glViewport(f.vpX, f.vpY, f.vpWidth, f.vpHeight);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);  // not the transparent black a plugin clears to
    // Captured after the whole setup above; any earlier, and the host's own calls would show up as
    // changes made by the plugin.
    const HostGLState before = HostGLState::Capture();
    const CapabilityState capsBefore = CapabilityState::Capture();

    FFGLTextureStruct texture = {};
    if (input != nullptr) texture = input->Description();
    FFGLTextureStruct* textures[1] = {&texture};
    ProcessOpenGLStruct frame = {};
    frame.HostFBO = output->Framebuffer();
    // The three abnormal modes differ in where the null sits: NoInput is consistent with a count
    // of 0, NullTexture gives an array whose one entry is null, and NullArray claims one texture
    // but gives no array.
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
    // Taken right after the call, before the host makes GL calls of its own for the read-back.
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
    if (instance == nullptr) {
        if (result != FF_FAIL) {
            category = "answer";
            message = Describe(op) + ": answered " + std::to_string(result) + " with a null instance, wanted FF_FAIL";
            return false;
        }
        return true;
    }
    // With a normal input only FF_SUCCESS will do. In the other modes the plugin may also refuse
    // with FF_FAIL, but a third value is still a violation.
    if (result != FF_SUCCESS && (f.input == InputMode::Normal || result != FF_FAIL)) {
        category = "answer";
        message = Describe(op) + ": answered " + (result == FF_FAIL ? std::string("FF_FAIL") : std::to_string(result)) +
                  ", wanted FF_SUCCESS" + (f.input == InputMode::Normal ? "" : " or FF_FAIL");
        return false;
    }
    // A permitted refusal ends here; the pixels are checked only for a frame the plugin says it
    // drew.
    if (result != FF_SUCCESS) return true;

    // Read back: every row of small outputs, sampled rows of big ones.
    const int w = output->Width();
    const int h = output->Height();
    const bool floatOutput = output->Format() == PixelFormat::RGBA32F;
    // RGBA8 stores steps of 1/255, so the tolerance is one and a half steps, about 0.0059. The
    // sentinel's 0.125 is stored as 32/255, about 0.1255, and still has to match.
    const float eps = floatOutput ? 2e-3f : 1.5f / 255.0f;
    std::vector<int> rows;
    const bool full = static_cast<long long>(w) * h <= kFullReadLimit;
    if (full) {
        // Minus one stands for the whole image in a single read; other entries are row numbers.
        rows.push_back(-1);
    } else {
        // Spreads the rows evenly from the first to the last. With h = 4320, r = 1 gives 4319 / 47
        // = 91 and r = 47 gives 4319.
        for (int r = 0; r < kSampledRows; ++r)
            rows.push_back(static_cast<int>((static_cast<long long>(h - 1) * r) / (kSampledRows - 1)));
        // The first and last rows of the viewport are added because the even spacing may step over
        // them.
        rows.push_back(f.vpY);
        rows.push_back(std::min(h - 1, f.vpY + f.vpHeight - 1));
    }
    GLint previousRead = 0;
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
        // Reading as GL_FLOAT turns RGBA8 values into 0..1 as well, so one pixel test serves both
        // formats. Rows count from the bottom, as in glViewport, so y compares directly with vpY.
        glReadPixels(0, y0, w, count, GL_RGBA, GL_FLOAT, readBuffer.data());
        for (int y = y0; y < y0 + count && problem == nullptr; ++y) {
            const float* line = readBuffer.data() + static_cast<std::size_t>(y - y0) * w * 4;
            // The end is exclusive: vpY = 10 with a height of 20 covers rows 10 to 29.
            const bool rowInside = y >= f.vpY && y < f.vpY + f.vpHeight;
            for (int x = 0; x < w && problem == nullptr; ++x) {
                const float* p = line + static_cast<std::size_t>(x) * 4;
                problem = PixelProblem(p, rowInside && x >= f.vpX && x < f.vpX + f.vpWidth, eps);
                if (problem != nullptr) {
                    badX = x;
                    badY = y;
                    bad = p;
                }
            }
        }
        // bad points into readBuffer, so the loop has to end before the next read overwrites the
        // failing pixel.
        if (problem != nullptr) break;
    }
    // Restored before the result is judged, so both outcomes leave the read binding as it was
    // found.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    if (problem != nullptr) {
        category = "output";
        message = Describe(op) + ": pixel (" + std::to_string(badX) + "," + std::to_string(badY) + ") = (" +
                  FormatFloat(bad[0]) + ", " + FormatFloat(bad[1]) + ", " + FormatFloat(bad[2]) + ", " +
                  FormatFloat(bad[3]) + ")" + problem;
        return false;
    }
    return true;
}

}  // namespace vadaz::validate
