/*
 * Builds the plugin calls of a test run as plain Op records and turns them into readable text; no
 * op is executed here. Small builders fill one record each, and the generators append such records
 * to a list owned by the caller, in the order they are to happen. Shapes queries the host once,
 * and the generators then work from that snapshot, where the position in the vector is the
 * parameter index. Random choices come from one generator whose whole state is a 64-bit number, so
 * the same starting state and the same order of draws give the same ops again.
 */
#include "player/validator/Ops.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vadaz::validate {

// ---------------------------------------------------------------------------
// [SECTION] Random numbers
// ---------------------------------------------------------------------------

std::uint64_t Random::Next() {
    // This is the SplitMix64 generator. The state only steps by an odd constant, so it passes
    // through all 2^64 values before repeating, and the shifts and multiplications scramble a
    // copy. Unsigned overflow is intended and well defined.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The result
// is at least 0 and below 1.
double Random::Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

// Both ends are included: Range(0, 4) has a span of 5 and yields 0 to 4. An empty or reversed
// range returns low without drawing, so the random sequence does not advance.
int Random::Range(int low, int high) {
    if (high <= low) return low;
    const std::uint64_t span = static_cast<std::uint64_t>(high - low) + 1u;
    return low + static_cast<int>(Next() % span);
}

// Narrowing to float can round a draw just under 1 up to 1, so high itself is a possible result.
float Random::Between(float low, float high) { return low + static_cast<float>(Uniform()) * (high - low); }

// ---------------------------------------------------------------------------
// [SECTION] Describing ops
// ---------------------------------------------------------------------------

std::string FormatFloat(double value) {
    // NaN and infinity are spelled out here because printf's wording for them varies between
    // platforms.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[48];
    // Nine significant digits are enough to tell any two floats apart, so 0.1f prints as
    // 0.100000001. Doubles such as the time are shortened.
    std::snprintf(text, sizeof(text), "%.9g", value);
    return text;
}

namespace {

std::string SlotName(int slot) { return slot == kNullSlot ? std::string("null") : "#" + std::to_string(slot); }

std::string ViewportText(const FFGLViewportStruct& v) {
    return std::to_string(v.x) + "," + std::to_string(v.y) + " " + std::to_string(v.width) + "x" +
           std::to_string(v.height);
}

// The texts begin with a space because Describe appends them directly. Normal is empty since
// Describe prints the input sizes in that case.
const char* InputModeName(InputMode mode) {
    switch (mode) {
        case InputMode::Normal: return "";
        case InputMode::NoInput: return " no input (count 0)";
        case InputMode::NullTexture: return " input pointer null";
        case InputMode::NullArray: return " count 1, null array";
    }
    return "";
}

std::string Hex(FFUInt32 value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

}  // namespace

// Gives one line per op, with the plugin function code where a call is involved. SetFloat(0, 3,
// 0.5f) reads "set #0 parameter 3 = 0.5 (code 8)".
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
            // The other input modes pass no usable texture, so their sizes would mislead and are
            // left out.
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
            // The null flag wins over any content in op.text.
            if (op.nullText) return "set " + slot + " parameter " + std::to_string(op.index) + " = null text (code 8)";
            // Text over 40 bytes is cut to keep the line short: 1000 times x becomes forty x
            // followed by "...(1000 bytes)". Text of exactly 40 bytes is shown whole.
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
        case OpKind::Raw: {
            std::string input;
            // The raw kind decides how a and b are read: a is a plain value, an index or a
            // capacity, and b is a second value or a buffer size. HostInfo uses neither and takes
            // its variant from nullText.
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
    return "?";
}

// ---------------------------------------------------------------------------
// [SECTION] Builders and value generators
// ---------------------------------------------------------------------------

Op Create(int slot, int width, int height, int x, int y) {
    Op op;
    op.kind = OpKind::Create;
    op.slot = slot;
    // The casts are required, as braces reject narrowing from int. A negative argument wraps: -1
    // becomes 4294967295.
    op.viewport = {static_cast<FFUInt32>(x), static_cast<FFUInt32>(y), static_cast<FFUInt32>(width),
                   static_cast<FFUInt32>(height)};
    return op;
}

Op Simple(OpKind kind, int slot) {
    Op op;
    op.kind = kind;
    op.slot = slot;
    return op;
}

// Output, viewport, input and input hardware size all start out equal. A caller that wants them to
// differ changes the fields of the returned op.
Op Frame(int slot, int width, int height, InputMode input) {
    Op op;
    op.kind = OpKind::Frame;
    op.slot = slot;
    op.frame.outWidth = op.frame.vpWidth = op.frame.inWidth = op.frame.inHardwareWidth = width;
    op.frame.outHeight = op.frame.vpHeight = op.frame.inHeight = op.frame.inHardwareHeight = height;
    op.frame.input = input;
    return op;
}

Op SetFloat(int slot, FFUInt32 index, float value) {
    Op op;
    op.kind = OpKind::SetFloat;
    op.slot = slot;
    op.index = index;
    op.value = value;
    return op;
}

Op SetTime(int slot, double seconds) {
    Op op;
    op.kind = OpKind::SetTime;
    op.slot = slot;
    op.time = seconds;
    return op;
}

Op SetBeat(int slot, float bpm, float phase) {
    Op op;
    op.kind = OpKind::SetBeat;
    op.slot = slot;
    op.bpm = bpm;
    op.phase = phase;
    return op;
}

// Shares Create's viewport conversion, so both treat negative numbers alike; only the kind
// differs.
Op Resize(int slot, int width, int height, int x, int y) {
    Op op = Create(slot, width, height, x, y);
    op.kind = OpKind::Resize;
    return op;
}

// Leaves op.value at its default. A Pair, whose description includes that value, needs it set on
// the returned op.
Op Raw(FFUInt32 code, int slot, RawInput raw, FFUInt32 a, FFUInt32 b, unsigned allowed) {
    Op op;
    op.kind = OpKind::Raw;
    op.code = code;
    op.slot = slot;
    op.raw = raw;
    op.a = a;
    op.b = b;
    op.allowed = allowed;
    return op;
}

// Every index gets an entry, even when the host has no default for it: missing text becomes empty
// and a missing number becomes 0. Skipping one would shift all later indices. A negative count
// yields an empty list.
std::vector<ParamShape> Shapes(const PluginHost& host) {
    std::vector<ParamShape> shapes;
    const int count = host.NumParameters();
    for (int i = 0; i < count; ++i) {
        const FFUInt32 index = static_cast<FFUInt32>(i);
        ParamShape s;
        s.type = host.ParameterType(index);
        const RangeStruct range = host.ParameterRange(index);
        s.min = range.min;
        s.max = range.max;
        if (IsTextType(s.type)) {
            s.defaultText = host.ParameterDefaultText(index).value_or("");
        } else {
            s.defaultValue = host.ParameterDefault(index).value_or(0.0f);
        }
        const FFUInt32 elements = host.NumParameterElements(index);
        // FF_FAIL would turn into -1 as an int; 0 lets HostileValue treat it as having no
        // elements.
        s.elements = elements == FF_FAIL ? 0 : static_cast<int>(elements);
        shapes.push_back(s);
    }
    return shapes;
}

// Chooses between an ordinary value inside the bounds and one of fourteen awkward ones:
// non-finite, huge, tiny or just outside.
float HostileValue(Random& random, const ParamShape& s) {
    const bool option = s.type == FF_TYPE_OPTION;
    // Options are bounded by their element count and not by the declared range: 5 elements give 0
    // to 4. The max keeps the upper bound at 0 when there are none.
    const float lo = option ? 0.0f : s.min;
    const float hi = option ? static_cast<float>(std::max(0, s.elements - 1)) : s.max;
    if (random.Chance(0.5)) {
        if (option) return static_cast<float>(random.Range(0, std::max(0, s.elements - 1)));
        return random.Between(lo, hi);
    }
    switch (random.Range(0, 13)) {
        case 0: return kNaN;
        case 1: return kInf;
        case 2: return -kInf;
        case 3: return 1e30f;
        case 4: return -1e30f;
        case 5: return -1.0f;
        case 6: return std::numeric_limits<float>::max();
        case 7: return std::numeric_limits<float>::denorm_min();
        // Cases 8 and 9 step one full width plus 1 beyond the bounds: 0..1 gives 3 and -2. The
        // extra 1 keeps them outside even when both bounds are equal.
        case 8: return hi + (hi - lo) + 1.0f;
        case 9: return lo - (hi - lo) - 1.0f;
        // For an option this is the first index past the end, 5 for 5 elements. Other types get
        // negative zero, which equals 0 but carries a sign bit.
        case 10: return option ? static_cast<float>(s.elements) : -0.0f;
        case 11: return option ? 1e9f : 16777217.0f;
        case 12: return option ? -0.5f : -1e-7f;
        default: return option ? static_cast<float>(s.elements) + 0.5f : lo;
    }
}

void RandomiseParameters(Random& random, const std::vector<ParamShape>& shapes, int slot, std::vector<Op>& ops) {
    // Each parameter receives exactly one op. Adding, removing or reordering a draw in this loop
    // changes everything generated after it from the same state.
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const FFUInt32 index = static_cast<FFUInt32>(i);
        if (IsTextType(shapes[i].type)) {
            Op op = SetFloat(slot, index, 0.0f);
            op.kind = OpKind::SetText;
            const int pick = random.Range(0, 4);
            // Pick 4 matches none of these lines and leaves op.text as Op initialises it.
            if (pick == 0) op.nullText = true;
            if (pick == 1) op.text = std::string(static_cast<std::size_t>(random.Range(1000, 20000)), 'x');
            if (pick == 2) op.text = "\xC3\xA4\xE2\x82\xAC \xF0\x9F\x8E\xB5 /tmp/../x.png";
            if (pick == 3) op.text = "";
            ops.push_back(op);
        } else if (random.Chance(0.03)) {
            Op op = SetFloat(slot, index, 0.0f);
            op.kind = OpKind::SetText;
            op.text = "text on a float parameter";
            // A plugin may refuse text for a parameter of another type, so success is not demanded
            // here.
            op.mustSucceed = false;
            ops.push_back(op);
        } else {
            ops.push_back(SetFloat(slot, index, HostileValue(random, shapes[i])));
        }
    }
}

// Draws nothing at random and writes one op per parameter, using the defaults captured by Shapes
// rather than asking the host again.
void RestoreDefaults(const std::vector<ParamShape>& shapes, int slot, std::vector<Op>& ops) {
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (IsTextType(shapes[i].type)) {
            Op op = SetFloat(slot, static_cast<FFUInt32>(i), 0.0f);
            op.kind = OpKind::SetText;
            op.text = shapes[i].defaultText;
            ops.push_back(op);
        } else {
            ops.push_back(SetFloat(slot, static_cast<FFUInt32>(i), shapes[i].defaultValue));
        }
    }
}

// Derives time and beat from the frame number alone, at 60 frames per second, so a repeated frame
// number gives identical ops. The phase runs once through 0 to 1 in two seconds, which is four
// beats at 120 bpm: frame 30 gives 0.5 s and phase 0.25, frame 120 gives 2 s and phase 0.
void SteadyClock(int slot, int frame, std::vector<Op>& ops) {
    const double seconds = frame / 60.0;
    ops.push_back(SetTime(slot, seconds));
    // The remainder is taken in double before narrowing, so the phase stays precise at high frame
    // numbers.
    ops.push_back(SetBeat(slot, 120.0f, static_cast<float>(std::fmod(seconds / 2.0, 1.0))));
}

}  // namespace vadaz::validate
