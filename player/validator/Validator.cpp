#include "player/validator/Validator.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "player/host/GLContext.h"
#include "player/host/HostSession.h"
#include "player/host/PluginHost.h"
#include "player/host/PluginLibrary.h"
#include "player/validator/PictureEdges.h"
#include "player/validator/ValidatorSession.h"

// Index
//   [SECTION] Levels and options
//   [SECTION] Op builders and value generators
//   [SECTION] Static checks: identity, parameters
//   [SECTION] Op-sequence checks
//   [SECTION] Instance cycles, GL objects and memory
//   [SECTION] Two threads
//   [SECTION] Report and command

namespace vadaz {

using namespace validate;

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// [SECTION] Levels and options
// ---------------------------------------------------------------------------

// How much each check does per level (index 0 = level 1). Chosen so that level
// 10 stays within a few minutes under ASan on llvmpipe with two cores.
struct LevelScale {
    int anchoredCycles;     // open/close cycles while another instance keeps shared programs alive
    int bareCycles;         // cycles with no other instance (everything is rebuilt)
    int sweepSteps;         // values per parameter in the sweep
    int randomFrames;       // frames with every parameter randomised
    int timeFrames;         // random time/beat frames after the fixed sequences
    int orderOps;           // random calls in the call-order check
    int interleaved;        // instances in the interleaving check
    int interleavedFrames;  // frames there
    int maxPixels;          // biggest output in the size check
    int threadRounds;       // create/render/destroy rounds per thread
};

constexpr LevelScale kScales[10] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {10, 1, 0, 0, 0, 0, 0, 0, 0, 0},
    {20, 1, 3, 12, 12, 0, 0, 0, 256 * 256, 0},
    {30, 2, 4, 20, 20, 80, 3, 16, 640 * 480, 0},
    {50, 2, 5, 30, 30, 120, 3, 24, 1920 * 1080, 0},
    {100, 3, 5, 40, 40, 160, 4, 32, 1920 * 1080, 2},
    {200, 3, 6, 60, 50, 220, 4, 40, 1920 * 1080, 3},
    {400, 4, 6, 80, 60, 280, 5, 48, 3840 * 2160, 3},
    {700, 4, 7, 100, 80, 340, 5, 56, 3840 * 2160, 4},
    {1000, 5, 7, 120, 100, 400, 6, 64, 7680 * 4320, 4},
};

std::uint64_t Hash(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

// ---------------------------------------------------------------------------
// [SECTION] Op builders and value generators
// ---------------------------------------------------------------------------

Op Create(int slot, int width, int height, int x = 0, int y = 0) {
    Op op;
    op.kind = OpKind::Create;
    op.slot = slot;
    op.viewport = {static_cast<FFUInt32>(x), static_cast<FFUInt32>(y), static_cast<FFUInt32>(width),
                   static_cast<FFUInt32>(height)};
    return op;
}

Op Simple(OpKind kind, int slot = 0) {
    Op op;
    op.kind = kind;
    op.slot = slot;
    return op;
}

Op Frame(int slot, int width, int height, InputMode input = InputMode::Normal) {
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

Op Resize(int slot, int width, int height, int x = 0, int y = 0) {
    Op op = Create(slot, width, height, x, y);
    op.kind = OpKind::Resize;
    return op;
}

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

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

bool IsText(FFUInt32 type) { return type == FF_TYPE_TEXT || type == FF_TYPE_FILE; }

// What the host learned about one parameter, for the generators.
struct ParamShape {
    FFUInt32 type = FF_TYPE_STANDARD;
    float min = 0.0f, max = 1.0f, defaultValue = 0.0f;
    std::string defaultText;
    int elements = 0;
};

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
        if (IsText(s.type)) {
            s.defaultText = host.ParameterDefaultText(index).value_or("");
        } else {
            s.defaultValue = host.ParameterDefault(index).value_or(0.0f);
        }
        const FFUInt32 elements = host.NumParameterElements(index);
        s.elements = elements == FF_FAIL ? 0 : static_cast<int>(elements);
        shapes.push_back(s);
    }
    return shapes;
}

// A value a host might send, half of the time a hostile one.
float HostileValue(Random& random, const ParamShape& s) {
    const bool option = s.type == FF_TYPE_OPTION;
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
        case 8: return hi + (hi - lo) + 1.0f;
        case 9: return lo - (hi - lo) - 1.0f;
        case 10: return option ? static_cast<float>(s.elements) : -0.0f;
        case 11: return option ? 1e9f : 16777217.0f;
        case 12: return option ? -0.5f : -1e-7f;
        default: return option ? static_cast<float>(s.elements) + 0.5f : lo;
    }
}

// Sets every parameter of slot to a random value; some float parameters get
// a text pointer (its bits arrive as a float), text parameters random texts.
void RandomiseParameters(Random& random, const std::vector<ParamShape>& shapes, int slot, std::vector<Op>& ops) {
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const FFUInt32 index = static_cast<FFUInt32>(i);
        if (IsText(shapes[i].type)) {
            Op op = SetFloat(slot, index, 0.0f);
            op.kind = OpKind::SetText;
            const int pick = random.Range(0, 4);
            if (pick == 0) op.nullText = true;
            if (pick == 1) op.text = std::string(static_cast<std::size_t>(random.Range(1000, 20000)), 'x');
            if (pick == 2) op.text = "\xC3\xA4\xE2\x82\xAC \xF0\x9F\x8E\xB5 /tmp/../x.png";
            if (pick == 3) op.text = "";
            ops.push_back(op);
        } else if (random.Chance(0.03)) {
            Op op = SetFloat(slot, index, 0.0f);
            op.kind = OpKind::SetText;
            op.text = "text on a float parameter";
            op.mustSucceed = false;
            ops.push_back(op);
        } else {
            ops.push_back(SetFloat(slot, index, HostileValue(random, shapes[i])));
        }
    }
}

void RestoreDefaults(const std::vector<ParamShape>& shapes, int slot, std::vector<Op>& ops) {
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (IsText(shapes[i].type)) {
            Op op = SetFloat(slot, static_cast<FFUInt32>(i), 0.0f);
            op.kind = OpKind::SetText;
            op.text = shapes[i].defaultText;
            ops.push_back(op);
        } else {
            ops.push_back(SetFloat(slot, static_cast<FFUInt32>(i), shapes[i].defaultValue));
        }
    }
}

// Clock of a well-behaved host: time and beat advancing at 60 frames a second.
void SteadyClock(int slot, int frame, std::vector<Op>& ops) {
    const double seconds = frame / 60.0;
    ops.push_back(SetTime(slot, seconds));
    ops.push_back(SetBeat(slot, 120.0f, static_cast<float>(std::fmod(seconds / 2.0, 1.0))));
}

// ---------------------------------------------------------------------------
// Shared context of one validation run
// ---------------------------------------------------------------------------

struct Run {
    const ValidatorOptions& options;
    const LevelScale& scale;
    PluginHost& host;
    GLContext& context;
    std::vector<ParamShape> shapes;
};

ValidatorCheck Pass(const std::string& name, const std::string& detail) {
    ValidatorCheck c;
    c.name = name;
    c.detail = detail;
    return c;
}

ValidatorCheck Fail(const std::string& name, const std::string& detail) {
    ValidatorCheck c = Pass(name, detail);
    c.passed = false;
    return c;
}

// Plays ops; on failure shrinks them and fills the check's sequence.
ValidatorCheck RunOps(Run& run, const std::string& name, std::uint64_t seed, const std::vector<Op>& ops,
                      const std::string& passDetail, const std::function<void(Executor&)>& prepare = nullptr,
                      double shrinkBudget = 90.0) {
    Executor executor(run.host, run.context);
    if (prepare) prepare(executor);
    Violation violation;
    if (executor.Run(ops, &violation)) {
        return Pass(name, passDetail + ", " + std::to_string(executor.FramesRendered()) + " frames");
    }
    ValidatorCheck check = Fail(name, violation.message);
    auto replay = [&](const std::vector<Op>& candidate, Violation* v) { return executor.Run(candidate, v); };
    const std::vector<Op> shortest = Shrink(ops, violation.category, replay, shrinkBudget);
    Violation last;
    replay(shortest, &last);
    check.sequence.push_back("seed " + std::to_string(run.options.seed) + " (check seed " + std::to_string(seed) +
                             "); shortest failing sequence: " + std::to_string(shortest.size()) + " of " +
                             std::to_string(ops.size()) + " calls");
    for (std::size_t i = 0; i < shortest.size(); ++i) {
        check.sequence.push_back(std::to_string(i + 1) + ". " + Describe(shortest[i]));
    }
    check.sequence.push_back("-> " + (last.message.empty() ? violation.message : last.message));
    return check;
}

// ---------------------------------------------------------------------------
// [SECTION] Static checks: identity, parameters
// ---------------------------------------------------------------------------

bool Printable(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

ValidatorCheck CheckIdentity(Run& run) {
    const std::string name = "identity";
    const PluginHost& host = run.host;
    const auto info = host.Info();
    if (!info) return Fail(name, "code 0 answers no PluginInfoStruct");
    if (info->APIMajorVersion != 2) {
        return Fail(name, "API version " + std::to_string(info->APIMajorVersion) + "." +
                              std::to_string(info->APIMinorVersion) + ", wanted 2.x");
    }
    if (info->PluginType != FF_EFFECT)
        return Fail(name, "plugin type " + std::to_string(info->PluginType) + " is not an effect (0)");
    const std::string id = host.PluginId();
    const std::string pluginName = host.PluginName();
    if (id.empty() || !Printable(id)) return Fail(name, "plugin id \"" + id + "\" is empty or not printable");
    if (pluginName.empty() || !Printable(pluginName)) return Fail(name, "plugin name is empty or not printable");
    const auto extended = host.ExtendedInfo();
    if (!extended) return Fail(name, "code 13 answers no PluginExtendedInfoStruct");
    if (extended->FreeFrameExtendedDataSize != 0 && extended->FreeFrameExtendedDataBlock == nullptr) {
        return Fail(name,
                    "extended data size " + std::to_string(extended->FreeFrameExtendedDataSize) + " with a null block");
    }
    const FFUInt32 minInputs = host.Capability(FF_CAP_MINIMUM_INPUT_FRAMES);
    const FFUInt32 maxInputs = host.Capability(FF_CAP_MAXIMUM_INPUT_FRAMES);
    if (maxInputs < 1 || maxInputs == FF_FAIL || minInputs > maxInputs) {
        return Fail(name, "input frames " + std::to_string(minInputs) + ".." + std::to_string(maxInputs) +
                              ": an effect takes at least one input");
    }
    const FFUInt32 setTime = host.Capability(FF_CAP_SETTIME);
    if (setTime != FF_SUPPORTED && setTime != FF_UNSUPPORTED) {
        return Fail(name, "capability settime answers " + std::to_string(setTime));
    }
    if (!host.Initialise()) return Fail(name, "code 34 (initialise) answered FF_FAIL");
    return Pass(name, "\"" + pluginName + "\" (" + id + "), API " + std::to_string(info->APIMajorVersion) + "." +
                          std::to_string(info->APIMinorVersion) + ", effect, inputs " + std::to_string(minInputs) +
                          ".." + std::to_string(maxInputs));
}

bool KnownType(FFUInt32 type) {
    switch (type) {
        case FF_TYPE_BOOLEAN:
        case FF_TYPE_EVENT:
        case FF_TYPE_RED:
        case FF_TYPE_GREEN:
        case FF_TYPE_BLUE:
        case FF_TYPE_STANDARD:
        case FF_TYPE_OPTION:
        case FF_TYPE_BUFFER:
        case FF_TYPE_INTEGER:
        case FF_TYPE_FILE:
        case FF_TYPE_TEXT:
        case FF_TYPE_HUE:
        case FF_TYPE_SATURATION:
        case FF_TYPE_BRIGHTNESS:
        case FF_TYPE_ALPHA: return true;
        default: return false;
    }
}

bool SameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

ValidatorCheck CheckParameters(Run& run) {
    const std::string name = "parameter sanity";
    const PluginHost& host = run.host;
    const int count = host.NumParameters();
    if (count < 0) return Fail(name, "code 4 answered FF_FAIL");
    if (count > 4096) return Fail(name, std::to_string(count) + " parameters is not believable");
    FFInstanceID instance = host.CreateInstance(64, 64);
    if (instance == nullptr) return Fail(name, "the plugin created no instance (code 18, 64x64)");
    std::string problem;
    std::set<std::string> names;
    for (int i = 0; i < count && problem.empty(); ++i) {
        const FFUInt32 index = static_cast<FFUInt32>(i);
        const ParameterDescription p = host.DescribeParameter(index, instance);
        const std::string where = "parameter " + std::to_string(i) + " \"" + p.name + "\": ";
        const auto rawName = host.ParameterName(index);
        if (!rawName || rawName->empty() || !Printable(*rawName)) {
            problem = "parameter " + std::to_string(i) + " has no printable name (code 5)";
        } else if (!names.insert(p.name).second) {
            problem = where + "name used twice";
        } else if (!KnownType(p.type)) {
            problem = where + "unknown type " + std::to_string(p.type);
        } else if (p.displayName.empty() || !Printable(p.displayName)) {
            problem = where + "no display name (code 51)";
        } else if (p.visibility != 0 && p.visibility != 1) {
            problem = where + "visibility answers " + std::to_string(p.visibility);
        } else if (p.usage != FF_USAGE_STANDARD && p.usage != FF_USAGE_FFT) {
            problem = where + "usage answers " + std::to_string(p.usage);
        } else if (IsText(p.type)) {
            if (!host.ParameterDefaultText(index)) problem = where + "text parameter without a default text (code 6)";
            const auto value = host.GetParameterText(instance, index);
            if (problem.empty() && (!value || *value != p.defaultText))
                problem = where + "a new instance does not hold the default text";
        } else {
            const auto def = host.ParameterDefault(index);
            const FFUInt32 elements = host.NumParameterElements(index, instance);
            if (!def || !std::isfinite(*def)) {
                problem = where + "default is missing or not finite (code 6)";
            } else if (!std::isfinite(p.range.min) || !std::isfinite(p.range.max) || p.range.min > p.range.max) {
                problem =
                    where + "range {" + FormatFloat(p.range.min) + ", " + FormatFloat(p.range.max) + "} is not a range";
            } else if (p.type == FF_TYPE_OPTION) {
                if (elements == FF_FAIL || elements == 0) {
                    problem = where + "option parameter without elements (code 31)";
                } else if (*def < 0.0f || *def >= static_cast<float>(elements)) {
                    problem =
                        where + "default option " + FormatFloat(*def) + " outside 0.." + std::to_string(elements - 1);
                } else {
                    std::set<std::string> elementNames;
                    for (FFUInt32 e = 0; e < elements && problem.empty(); ++e) {
                        const auto elementName = host.ParameterElementName(index, e, instance);
                        if (!elementName || elementName->empty() || !Printable(*elementName)) {
                            problem = where + "option " + std::to_string(e) + " has no name (code 35)";
                        } else if (!elementNames.insert(*elementName).second) {
                            problem = where + "option name \"" + *elementName + "\" used twice";
                        } else if (!host.ParameterElementValue(index, e, instance)) {
                            problem = where + "option " + std::to_string(e) + " has no value (code 36)";
                        }
                    }
                }
            } else if (*def < std::min(0.0f, p.range.min) - 1e-6f || *def > std::max(1.0f, p.range.max) + 1e-6f) {
                // Range parameters report their default in their own units;
                // others in 0..1.
                problem = where + "default " + FormatFloat(*def) + " outside range {" + FormatFloat(p.range.min) +
                          ", " + FormatFloat(p.range.max) + "}";
            } else if (p.type == FF_TYPE_BOOLEAN && *def != 0.0f && *def != 1.0f) {
                problem = where + "boolean default " + FormatFloat(*def);
            }
            if (problem.empty()) {
                const auto value = host.GetParameter(instance, index);
                if (!value || !SameFloat(*value, *def)) {
                    problem = where + "a new instance holds " + (value ? FormatFloat(*value) : std::string("nothing")) +
                              ", not the default " + FormatFloat(*def);
                }
            }
        }
    }
    host.DestroyInstance(instance);
    if (problem.empty() && run.context.ErrorCount() > 0) problem = "GL error: " + run.context.ErrorReport();
    run.context.ClearErrors();
    if (!problem.empty()) return Fail(name, problem);
    return Pass(name, std::to_string(count) + " parameters: names, types, ranges, defaults, options, display names");
}

// ---------------------------------------------------------------------------
// [SECTION] Op-sequence checks
// ---------------------------------------------------------------------------

ValidatorCheck CheckFirstFrames(Run& run, std::uint64_t seed) {
    std::vector<Op> ops;
    ops.push_back(Create(0, 128, 32));
    for (int f = 0; f < 4; ++f) {
        SteadyClock(0, f, ops);
        ops.push_back(Frame(0, 128, 32));
    }
    ops.push_back(Simple(OpKind::Destroy, 0));
    return RunOps(run, "first frames", seed, ops, "one instance, answers, GL errors, host state, premultiplied output");
}

// Every code that takes a pointer gets a null one; every code that takes an
// index gets invalid ones; codes nobody defined get FF_FAIL.
ValidatorCheck CheckBadCalls(Run& run, std::uint64_t seed) {
    const FFUInt32 n = static_cast<FFUInt32>(run.shapes.size());
    const FFUInt32 badIndices[] = {n, n + 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    std::vector<Op> ops;
    ops.push_back(Create(0, 128, 16));
    ops.push_back(Frame(0, 128, 16));
    const unsigned failOrNull = kAllowFail | kAllowZero;

    // Null pointers, with an instance and without.
    const FFUInt32 pointerCodes[] = {FF_SET_PARAMETER,
                                     FF_PROCESS_OPENGL,
                                     FF_SET_TIME,
                                     FF_RESIZE,
                                     FF_GET_PARAMETER_ELEMENT_NAME,
                                     FF_GET_PARAMETER_ELEMENT_VALUE,
                                     FF_SET_PARAMETER_ELEMENT_VALUE,
                                     FF_SET_BEATINFO,
                                     FF_SET_HOSTINFO,
                                     FF_GET_RANGE,
                                     FF_GET_THUMBNAIL,
                                     FF_GET_FILE_PARAMETER_EXTENSION,
                                     FF_GET_PARAMETER_EVENTS,
                                     FF_GET_SEPARATOR_ELEMENT_INDEX,
                                     FF_GET_PARAMETER_GROUP,
                                     FF_GET_PARAMETER_DISPLAY_NAME};
    for (int slot : {0, kNullSlot}) {
        for (FFUInt32 code : pointerCodes) {
            const bool pointerAnswer = code == FF_GET_PARAMETER_ELEMENT_NAME || code == FF_GET_FILE_PARAMETER_EXTENSION;
            ops.push_back(Raw(code, slot, RawInput::Null, 0, 0, pointerAnswer ? failOrNull : kAllowFail));
        }
    }
    ops.push_back(Simple(OpKind::CreateNull, kNullSlot));
    // Null strings inside structures.
    {
        Op op = Raw(FF_SET_HOSTINFO, 0, RawInput::HostInfo, 0, 0, kAllowFail | kAllowZero);
        op.nullText = true;
        ops.push_back(op);
        ops.push_back(Raw(FF_SET_HOSTINFO, 0, RawInput::HostInfo, 0, 0, kAllowZero));
    }
    ops.push_back(Frame(0, 128, 16));

    // Bad parameter indices.
    for (FFUInt32 bad : badIndices) {
        ops.push_back(Raw(FF_GET_PARAMETER_NAME, kNullSlot, RawInput::Value, bad, 0, failOrNull));
        ops.push_back(Raw(FF_GET_PARAMETER_DEFAULT, kNullSlot, RawInput::Value, bad, 0, kAllowFail));
        ops.push_back(Raw(FF_GET_PARAMETER_DISPLAY, 0, RawInput::Value, bad, 0, failOrNull));
        ops.push_back(SetFloat(0, bad, 0.5f));
        ops.push_back(Raw(FF_GET_PARAMETER, 0, RawInput::Value, bad, 0, failOrNull));
        ops.push_back(Raw(FF_GET_PARAMETER_TYPE, kNullSlot, RawInput::Value, bad, 0, kAllowFail));
        ops.push_back(Raw(FF_GET_INPUT_STATUS, 0, RawInput::Value, bad == n ? 1u : bad, 0, kAllowFail));
        for (int slot : {0, kNullSlot}) {
            ops.push_back(Raw(FF_GET_NUM_PARAMETER_ELEMENTS, slot, RawInput::Value, bad, 0, kAllowFail));
            ops.push_back(Raw(FF_GET_PARAMETER_ELEMENT_NAME, slot, RawInput::Pair, bad, 0, failOrNull));
            ops.push_back(Raw(FF_GET_PARAMETER_ELEMENT_VALUE, slot, RawInput::Pair, bad, 0, kAllowFail));
            ops.push_back(Raw(FF_GET_PARAMETER_VISIBILITY, slot, RawInput::Value, bad, 0, kAllowFail));
        }
        ops.push_back(Raw(FF_SET_PARAMETER_ELEMENT_VALUE, 0, RawInput::Pair, bad, 0, kAllowFail));
        ops.push_back(Raw(FF_GET_PARAMETER_USAGE, kNullSlot, RawInput::Value, bad, 0, kAllowFail));
        ops.push_back(Raw(FF_GET_RANGE, kNullSlot, RawInput::Range, bad, 0, kAllowZero | kAllowFail));
        ops.push_back(Raw(FF_GET_NUM_FILE_PARAMETER_EXTENSIONS, kNullSlot, RawInput::Value, bad, 0, failOrNull));
        ops.push_back(Raw(FF_GET_FILE_PARAMETER_EXTENSION, kNullSlot, RawInput::Pair, bad, 0, failOrNull));
        ops.push_back(Raw(FF_GET_NUM_ELEMENT_SEPARATORS, kNullSlot, RawInput::Value, bad, 0, failOrNull));
        ops.push_back(Raw(FF_GET_SEPARATOR_ELEMENT_INDEX, kNullSlot, RawInput::Pair, bad, 0, kAllowFail));
        ops.push_back(Raw(FF_GET_PARAMETER_GROUP, kNullSlot, RawInput::String, bad, 16, failOrNull));
        ops.push_back(Raw(FF_GET_PARAMETER_DISPLAY_NAME, 0, RawInput::String, bad, 16, failOrNull));
    }
    // Bad element, extension and separator numbers on valid parameters.
    for (FFUInt32 i = 0; i < n; ++i) {
        const FFUInt32 elements = static_cast<FFUInt32>(run.shapes[i].elements);
        for (FFUInt32 bad : {elements, 0xFFFFFFFFu}) {
            ops.push_back(Raw(FF_GET_PARAMETER_ELEMENT_NAME, 0, RawInput::Pair, i, bad, failOrNull));
            ops.push_back(Raw(FF_GET_PARAMETER_ELEMENT_VALUE, kNullSlot, RawInput::Pair, i, bad, kAllowFail));
            ops.push_back(Raw(FF_SET_PARAMETER_ELEMENT_VALUE, 0, RawInput::Pair, i, bad, kAllowFail));
        }
        ops.push_back(Raw(FF_GET_FILE_PARAMETER_EXTENSION, kNullSlot, RawInput::Pair, i, 0xFFFFFFFFu, failOrNull));
        ops.push_back(Raw(FF_GET_SEPARATOR_ELEMENT_INDEX, kNullSlot, RawInput::Pair, i, 0xFFFFFFFFu, kAllowFail));
        // String copies: size 0 fails, short buffers are never overrun.
        ops.push_back(Raw(FF_GET_PARAMETER_DISPLAY_NAME, 0, RawInput::String, i, 0, kAllowFail));
        ops.push_back(Raw(FF_GET_PARAMETER_DISPLAY_NAME, 0, RawInput::String, i, 1, kAllowZero));
        ops.push_back(Raw(FF_GET_PARAMETER_DISPLAY_NAME, 0, RawInput::String, i, 3, kAllowZero));
        ops.push_back(Raw(FF_GET_PARAMETER_DISPLAY_NAME, kNullSlot, RawInput::String, i, 16, kAllowFail));
        ops.push_back(Raw(FF_GET_PARAMETER_GROUP, kNullSlot, RawInput::String, i, 1, kAllowZero));
    }
    // Events with small capacities, thumbnails, capabilities, sample rates.
    for (FFUInt32 capacity : {0u, 1u, 64u})
        ops.push_back(Raw(FF_GET_PARAMETER_EVENTS, 0, RawInput::Events, capacity, 0, kAllowZero));
    ops.push_back(Raw(FF_GET_PARAMETER_EVENTS, kNullSlot, RawInput::Events, 4, 0, kAllowFail));
    ops.push_back(Raw(FF_GET_THUMBNAIL, kNullSlot, RawInput::Thumbnail, 0, 0, kAllowAny));
    for (FFUInt32 cap : {0u, 16u, 99u, 0xFFFFFFFFu}) {
        ops.push_back(Raw(FF_GET_PLUGIN_CAPS, kNullSlot, RawInput::Value, cap, 0, kAllowAny));
        ops.push_back(Raw(FF_ENABLE_PLUGIN_CAP, kNullSlot, RawInput::Value, cap, 0, kAllowAny));
    }
    for (FFUInt32 rate : {0u, 44100u, 0xFFFFFFFFu})
        ops.push_back(Raw(FF_SET_SAMPLERATE, 0, RawInput::Value, rate, 0, kAllowZero));
    // Codes FFGL 2 does not define, and instance codes without an instance.
    const FFUInt32 unknownCodes[] = {1,  3,  11, 12, 14, 24,  25,   26,          27,
                                     28, 29, 30, 52, 53, 100, 1000, 0x7FFFFFFFu, 0xFFFFFFFFu};
    for (FFUInt32 code : unknownCodes) {
        ops.push_back(Raw(code, kNullSlot, RawInput::Value, 0, 0, kAllowFail));
        ops.push_back(Raw(code, 0, RawInput::Value, 0, 0, kAllowFail));
    }
    const FFUInt32 instanceCodes[] = {FF_GET_PARAMETER_DISPLAY, FF_GET_PARAMETER, FF_GET_INPUT_STATUS,
                                      FF_DEINSTANTIATE_GL,      FF_CONNECT,       FF_DISCONNECT,
                                      FF_SET_SAMPLERATE};
    for (FFUInt32 code : instanceCodes) ops.push_back(Raw(code, kNullSlot, RawInput::Value, 0, 0, kAllowFail));
    Op nullText = SetFloat(0, 0, 0.0f);
    nullText.kind = OpKind::SetText;
    nullText.nullText = true;
    nullText.mustSucceed = false;
    ops.push_back(nullText);
    ops.push_back(Frame(0, 128, 16));
    ops.push_back(Simple(OpKind::Destroy, 0));
    return RunOps(run, "null pointers and bad indices", seed, ops,
                  std::to_string(ops.size()) + " calls with null pointers, invalid indices and unknown codes");
}

ValidatorCheck CheckParameterAutomation(Run& run, std::uint64_t seed) {
    Random random(seed);
    std::vector<Op> ops;
    // The plugin's analysis cost follows the viewport's aspect (480 x 480*h/w
    // fields for ours), so the long checks use wide, low viewports.
    const int w = 128, h = 24;
    ops.push_back(Create(0, w, h));
    int frame = 0;
    // Sweep: each parameter alone through its range and beyond it.
    for (std::size_t i = 0; i < run.shapes.size(); ++i) {
        const ParamShape& s = run.shapes[i];
        if (IsText(s.type)) continue;
        const bool option = s.type == FF_TYPE_OPTION;
        const float lo = option ? 0.0f : s.min;
        const float hi = option ? static_cast<float>(std::max(0, s.elements - 1)) : s.max;
        const int steps = option ? s.elements + 2 : run.scale.sweepSteps;
        for (int k = 0; k < steps; ++k) {
            const float t = steps > 1 ? static_cast<float>(k) / static_cast<float>(steps - 1) : 0.0f;
            float value = option ? static_cast<float>(k - 1) : lo + (hi - lo) * (t * 1.5f - 0.25f);
            ops.push_back(SetFloat(0, static_cast<FFUInt32>(i), value));
            SteadyClock(0, frame++, ops);
            ops.push_back(Frame(0, w, h));
        }
        ops.push_back(SetFloat(0, static_cast<FFUInt32>(i), s.defaultValue));
    }
    // Every parameter randomised every frame.
    for (int f = 0; f < run.scale.randomFrames; ++f) {
        RandomiseParameters(random, run.shapes, 0, ops);
        SteadyClock(0, frame++, ops);
        ops.push_back(Frame(0, w, h));
    }
    // Back to defaults: the instance must recover.
    RestoreDefaults(run.shapes, 0, ops);
    for (int f = 0; f < 3; ++f) {
        SteadyClock(0, frame++, ops);
        ops.push_back(Frame(0, w, h));
    }
    return RunOps(run, "parameter automation", seed, ops,
                  std::to_string(run.shapes.size()) + " parameters swept, " + std::to_string(run.scale.randomFrames) +
                      " frames fully randomised (NaN, inf, huge, negative, bad options, text)");
}

ValidatorCheck CheckTimeAndBeat(Run& run, std::uint64_t seed) {
    Random random(seed);
    std::vector<Op> ops;
    const int w = 128, h = 24;
    ops.push_back(Create(0, w, h));
    auto frame = [&](double t, float bpm, float phase) {
        ops.push_back(SetTime(0, t));
        ops.push_back(SetBeat(0, bpm, phase));
        ops.push_back(Frame(0, w, h));
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Standing still, stepping, jumping, running backwards.
    for (int i = 0; i < 4; ++i) frame(5.0, 120.0f, 0.25f);
    for (int i = 0; i < 4; ++i) frame(5.0 + i / 60.0, 120.0f, 0.25f + i * 0.01f);
    frame(1005.0, 120.0f, 0.9f);
    frame(3.0, 120.0f, 0.1f);
    for (int i = 0; i < 4; ++i) frame(3.0 - i / 30.0, 120.0f, 0.5f - i * 0.1f);
    // Non-finite and extreme clocks.
    for (double t :
         {nan, inf, -inf, 1e300, -1e300, -50.0, 0.0, 1e-300, 86399.999, 0.0, 16777216.5, 4294967296.0, 0.0}) {
        frame(t, 120.0f, 0.0f);
    }
    // Beat phases wrapping and jumping, bpm nonsense.
    for (float phase : {0.0f, 0.5f, 0.95f, 0.05f, 0.6f, 0.1f, 0.99f, 0.0f, 1.0f, 1.5f, 7.25f, -0.3f, -7.0f}) {
        frame(10.0 + phase, 120.0f, phase);
    }
    for (float bpm : {0.0f, -120.0f, kNaN, kInf, -kInf, 1e9f, 1e-9f, 120.0f}) frame(20.0, bpm, 0.5f);
    for (float phase : {kNaN, kInf, -kInf, 3e38f, 0.25f, 0.75f}) frame(21.0, 120.0f, phase);
    // Random mixtures.
    double t = 30.0;
    for (int i = 0; i < run.scale.timeFrames; ++i) {
        switch (random.Range(0, 6)) {
            case 0: break;                               // standing still
            case 1: t -= random.Uniform(); break;        // backwards
            case 2: t += random.Uniform() * 1e4; break;  // jump
            case 3: t = nan; break;
            case 4: t = random.Chance(0.5) ? 0.0 : -t; break;
            default: t = (std::isfinite(t) ? t : 0.0) + 1.0 / 60.0; break;
        }
        float phase = static_cast<float>(random.Uniform());
        if (random.Chance(0.1)) phase = kNaN;
        if (random.Chance(0.1)) phase = random.Between(-10.0f, 10.0f);
        const float bpm = random.Chance(0.2) ? random.Between(-1000.0f, 1000.0f) : 120.0f;
        frame(t, bpm, phase);
        if (!std::isfinite(t)) t = 30.0;
    }
    return RunOps(run, "time and beat", seed, ops,
                  "time still, stepping, jumping, backwards, NaN, inf, wrapping; phases wrapping and jumping");
}

ValidatorCheck CheckSizes(Run& run, std::uint64_t seed) {
    Random random(seed);
    // Includes a thin, tall strip (LED mappings use them) and odd sizes.
    std::vector<std::pair<int, int>> sizes = {{1, 1},      {2, 2},       {7, 1},       {3, 5},      {17, 9},
                                              {1, 40},     {31, 33},     {333, 77},    {127, 129},  {640, 479},
                                              {1280, 720}, {1919, 1081}, {3840, 2160}, {7680, 4320}};
    sizes.erase(std::remove_if(sizes.begin(), sizes.end(),
                               [&](const std::pair<int, int>& s) { return s.first * s.second > run.scale.maxPixels; }),
                sizes.end());
    std::vector<Op> ops;
    int frame = 0;
    int slot = 0;
    for (const auto& size : sizes) {
        const int w = size.first, h = size.second;
        // Tall strips need analysis fields of 480 x 480*h/w texels in our
        // plugin, as costly as the biggest outputs: one frame and a resize.
        const bool huge = w * h > 4000000 || h > 8 * w;
        slot = (slot + 1) % 2;
        ops.push_back(Create(slot, w, h));
        SteadyClock(slot, frame++, ops);
        ops.push_back(Frame(slot, w, h));
        if (huge) {
            // llvmpipe needs seconds for one 8K frame: a second frame after a
            // resize is all these sizes get.
            ops.push_back(Resize(slot, w / 2 + 1, h / 2 + 1));
            ops.push_back(Frame(slot, w / 2 + 1, h / 2 + 1));
            ops.push_back(Simple(OpKind::Destroy, slot));
            continue;
        }
        SteadyClock(slot, frame++, ops);
        ops.push_back(Frame(slot, w, h));
        // Input stored in a bigger texture (hosts round up to powers of two).
        Op padded = Frame(slot, w, h);
        int hw = 1, hh = 1;
        while (hw < w + 1) hw *= 2;
        while (hh < h + 1) hh *= 2;
        padded.frame.inHardwareWidth = hw;
        padded.frame.inHardwareHeight = hh;
        ops.push_back(padded);
        // Viewport inside a bigger host framebuffer, at an offset.
        Op offset = Frame(slot, w, h);
        offset.frame.outWidth = w + 13;
        offset.frame.outHeight = h + 7;
        offset.frame.vpX = 5 + random.Range(0, 7);
        offset.frame.vpY = 3 + random.Range(0, 3);
        ops.push_back(offset);
        // Input and output of different sizes.
        Op mismatch = Frame(slot, w, h);
        mismatch.frame.inWidth = mismatch.frame.inHardwareWidth = std::max(1, w / 2 + 3);
        mismatch.frame.inHeight = std::max(1, h * 2 - 1);
        mismatch.frame.inHardwareHeight = mismatch.frame.inHeight + 5;
        ops.push_back(mismatch);
        // Resized between frames, then a new instance with the new viewport.
        const int w2 = std::max(1, w * 3 / 2 - 1), h2 = std::max(1, h * 2 / 3 + 1);
        if (w2 * h2 <= run.scale.maxPixels) {
            ops.push_back(Resize(slot, w2, h2));
            ops.push_back(Frame(slot, w2, h2));
            ops.push_back(Frame(slot, w2, h2));
            ops.push_back(Create(2, w2, h2));
            ops.push_back(Frame(2, w2, h2));
            ops.push_back(Simple(OpKind::Destroy, 2));
        }
        // The host's viewport changes but nobody tells the plugin.
        ops.push_back(Frame(slot, std::max(1, w - 1), h + 1));
        ops.push_back(Simple(OpKind::Destroy, slot));
    }
    // An instance created with an offset viewport.
    ops.push_back(Create(3, 48, 40, 8, 4));
    Op shifted = Frame(3, 48, 40);
    shifted.frame.outWidth = 64;
    shifted.frame.outHeight = 50;
    shifted.frame.vpX = 8;
    shifted.frame.vpY = 4;
    ops.push_back(shifted);
    ops.push_back(shifted);
    ops.push_back(Simple(OpKind::Destroy, 3));
    const auto& largest = sizes.back();
    return RunOps(run, "sizes", seed, ops,
                  std::to_string(sizes.size()) + " sizes from 1x1 to " + std::to_string(largest.first) + "x" +
                      std::to_string(largest.second) + ": padded inputs, viewport offsets, resizes",
                  nullptr, 120.0);
}

ValidatorCheck CheckCallOrder(Run& run, std::uint64_t seed) {
    Random random(seed);
    std::vector<Op> ops;
    // Fixed openings: calls before any frame, frames without input, the
    // prototype destroyed with live instances and recreated between instances.
    ops.push_back(Create(0, 96, 24));
    ops.push_back(Simple(OpKind::Disconnect, 0));
    ops.push_back(Simple(OpKind::Disconnect, 0));
    ops.push_back(Resize(0, 32, 32));
    ops.push_back(Frame(0, 32, 32, InputMode::NoInput));
    ops.push_back(Frame(0, 32, 32, InputMode::NullTexture));
    ops.push_back(Frame(0, 32, 32, InputMode::NullArray));
    ops.push_back(Frame(0, 32, 32));
    ops.push_back(Simple(OpKind::Deinitialise, kNullSlot));
    ops.push_back(Frame(0, 32, 32));
    ops.push_back(Create(1, 100, 30));
    ops.push_back(Simple(OpKind::Deinitialise, kNullSlot));
    ops.push_back(Simple(OpKind::Deinitialise, kNullSlot));
    ops.push_back(Frame(1, 100, 30));
    ops.push_back(Simple(OpKind::Initialise, kNullSlot));
    ops.push_back(Simple(OpKind::Initialise, kNullSlot));
    ops.push_back(Simple(OpKind::Destroy, 0));
    ops.push_back(Simple(OpKind::Deinitialise, kNullSlot));
    ops.push_back(Create(0, 96, 24));
    ops.push_back(Frame(0, 96, 24));
    ops.push_back(Simple(OpKind::Connect, 0));
    ops.push_back(Simple(OpKind::Connect, 0));
    ops.push_back(Frame(0, 96, 24));
    // Random order of everything a host may send.
    const int sizesW[] = {16, 33, 64, 100, 128};
    const int sizesH[] = {1, 9, 12, 16, 24};
    for (int i = 0; i < run.scale.orderOps; ++i) {
        const int slot = random.Range(0, 2);
        const int w = sizesW[random.Range(0, 4)], h = sizesH[random.Range(0, 4)];
        switch (random.Range(0, 15)) {
            case 0: ops.push_back(Create(slot, w, h)); break;
            case 1:
                if (random.Chance(0.5)) ops.push_back(Simple(OpKind::Destroy, slot));
                break;
            case 2: ops.push_back(Frame(slot, w, h, static_cast<InputMode>(random.Range(0, 3)))); break;
            case 3:
            case 4: ops.push_back(Frame(slot, w, h)); break;
            case 5: ops.push_back(SetTime(slot, random.Uniform() * 100.0)); break;
            case 6: ops.push_back(SetBeat(slot, 120.0f, static_cast<float>(random.Uniform()))); break;
            case 7: ops.push_back(Resize(slot, w, h, random.Range(0, 3), random.Range(0, 3))); break;
            case 8: ops.push_back(Simple(random.Chance(0.5) ? OpKind::Connect : OpKind::Disconnect, slot)); break;
            case 9:
                ops.push_back(Simple(random.Chance(0.5) ? OpKind::Deinitialise : OpKind::Initialise, kNullSlot));
                break;
            case 10: {
                if (run.shapes.empty()) break;
                const FFUInt32 index = static_cast<FFUInt32>(random.Range(0, static_cast<int>(run.shapes.size()) - 1));
                if (!IsText(run.shapes[index].type))
                    ops.push_back(SetFloat(slot, index, HostileValue(random, run.shapes[index])));
                break;
            }
            case 11:
                ops.push_back(Raw(FF_GET_PARAMETER_EVENTS, slot, RawInput::Events,
                                  static_cast<FFUInt32>(random.Range(0, 3)), 0, kAllowZero));
                break;
            case 12:
                ops.push_back(Raw(FF_GET_PARAMETER, slot, RawInput::Value,
                                  static_cast<FFUInt32>(random.Range(0, static_cast<int>(run.shapes.size()) + 2)), 0,
                                  kAllowAny));
                break;
            case 13:
                ops.push_back(Raw(FF_GET_NUM_PARAMETERS, kNullSlot, RawInput::Value, 0, 0, kAllowZero | kAllowOther));
                break;
            default: ops.push_back(Raw(FF_SET_HOSTINFO, slot, RawInput::HostInfo, 0, 0, kAllowZero)); break;
        }
    }
    return RunOps(run, "call order", seed, ops,
                  "frames without input, codes out of order, deinitialise with live instances, prototype recreated");
}

ValidatorCheck CheckInterleaved(Run& run, std::uint64_t seed) {
    Random random(seed);
    std::vector<Op> ops;
    const int count = run.scale.interleaved;
    std::vector<std::pair<int, int>> sizes;
    for (int s = 0; s < count; ++s) {
        sizes.emplace_back(96 + 24 * s, 12 + 4 * ((s * 7) % 5));
        ops.push_back(Create(s, sizes.back().first, sizes.back().second));
    }
    for (int f = 0; f < run.scale.interleavedFrames; ++f) {
        const int s = random.Range(0, count - 1);
        if (random.Chance(0.3)) RandomiseParameters(random, run.shapes, s, ops);
        if (random.Chance(0.08)) {
            ops.push_back(Simple(OpKind::Destroy, s));
            ops.push_back(
                Create(s, sizes[static_cast<std::size_t>(s)].first, sizes[static_cast<std::size_t>(s)].second));
        }
        SteadyClock(s, f, ops);
        ops.push_back(Frame(s, sizes[static_cast<std::size_t>(s)].first, sizes[static_cast<std::size_t>(s)].second));
    }
    return RunOps(run, "instances interleaved", seed, ops,
                  std::to_string(count) + " instances on one context, frames in random order");
}

// ---------------------------------------------------------------------------
// [SECTION] Instance cycles, GL objects and memory
// ---------------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
// ASan keeps freed memory in a quarantine of up to 256 MB, so resident memory
// grows by that much without any leak; LeakSanitizer checks leaks instead.
constexpr double kMemoryToleranceMB = 320.0;
#else
constexpr double kMemoryToleranceMB = 48.0;
#endif

ValidatorCheck CheckCycles(Run& run, std::uint64_t seed, bool measure) {
    Random random(seed);
    const std::string name = measure ? "instance cycles: GL objects and memory" : "instance cycles";
    std::vector<Op> ops;
    const int bare = run.scale.bareCycles;
    const int anchored = run.scale.anchoredCycles;
    auto cycle = [&](int slot, bool render) {
        const int w = random.Range(64, 160), h = random.Range(8, 24);
        ops.push_back(Create(slot, w, h));
        if (random.Chance(0.3)) RandomiseParameters(random, run.shapes, slot, ops);
        // Frames on a share of the cycles only: one frame costs more than a
        // whole open/close on llvmpipe, and the leaks show either way.
        const int frames = render ? random.Range(1, 2) : 0;
        for (int f = 0; f < frames; ++f) {
            SteadyClock(slot, f, ops);
            ops.push_back(Frame(slot, w, h));
        }
        ops.push_back(Simple(OpKind::Destroy, slot));
    };
    // Cycles with nothing else alive build and free every shared object.
    for (int i = 0; i < bare; ++i) cycle(0, true);
    // The rest keep one instance alive, as a host with a second slot does, so
    // shared programs stay compiled and the cycles are cheap.
    ops.push_back(Create(7, 128, 16));
    ops.push_back(Frame(7, 128, 16));
    // Memory samples: after the warm-up fifth, half way, and at the end.
    const int warm = std::max(1, anchored / 5);
    const int half = std::max(warm, anchored / 2 + anchored / 10);
    for (int i = 0; i < anchored; ++i) {
        if (i == warm || i == half) {
            Op mark = Simple(OpKind::Checkpoint, kNullSlot);
            mark.index = i == warm ? 0 : 1;
            ops.push_back(mark);
        }
        const bool second = random.Chance(0.05);
        cycle(second ? 1 : 0, second || random.Chance(0.1));
        if (random.Chance(0.05)) ops.push_back(Frame(7, 128, 16));
    }
    Op end = Simple(OpKind::Checkpoint, kNullSlot);
    end.index = 2;
    ops.push_back(end);
    ops.push_back(Simple(OpKind::Destroy, 7));

    GLObjectCounts baseline;
    std::size_t memory[3] = {0, 0, 0};
    std::size_t heap[3] = {0, 0, 0};
    auto prepare = [&](Executor& executor) {
        if (!measure) return;
        executor.beginRun = [&] { baseline = CountGLObjects(); };
        executor.endCategory = "GL objects";
        executor.checkpoint = [&](FFUInt32 index) {
            if (index < 3) {
                memory[index] = ProcessMemoryBytes();
                heap[index] = LiveHeapBytes();
            }
        };
        executor.endCheck = [&]() -> std::string {
            const GLObjectCounts now = CountGLObjects();
            if (now != baseline) {
                return "GL objects not back to baseline after all instances were destroyed: " +
                       now.Difference(baseline) + " (baseline " + baseline.Describe() + ")";
            }
            return std::string();
        };
    };
    const double mb = 1024.0 * 1024.0;
    const int totalCycles = bare + anchored;
    ValidatorCheck check =
        RunOps(run, name, seed, ops,
               std::to_string(totalCycles) + " open/close cycles (" + std::to_string(bare) + " with no other instance)",
               prepare, 120.0);
    if (measure && check.passed && memory[0] != 0 && memory[2] != 0) {
        // A leak grows steadily; driver and allocator caches level off. Both
        // the whole measured stretch and its last part must stay in tolerance.
        const double grown = (static_cast<double>(memory[2]) - static_cast<double>(memory[0])) / mb;
        const double late = (static_cast<double>(memory[2]) - static_cast<double>(memory[1])) / mb;
        const int measured = anchored - warm;
        char text[200];
        std::snprintf(
            text, sizeof(text),
            "; memory %.1f -> %.1f -> %.1f MB over %d cycles (%+.1f MB, last part %+.1f MB, tolerance %.0f MB)",
            memory[0] / mb, memory[1] / mb, memory[2] / mb, measured, grown, late, kMemoryToleranceMB);
        check.detail += text;
        check.detail += ", GL objects back to baseline";
        // The live heap is exact where resident memory moves in pages. It is
        // reported, not judged: under llvmpipe a minimal plugin that compiles
        // and draws one program per instance grows by about 300 kB a cycle
        // while keeping nothing itself, so the driver's share cannot be told
        // from a plugin's leak here.
        const int lateCycles = anchored - half;
        const double heapLate = (static_cast<double>(heap[2]) - static_cast<double>(heap[1]));
        const bool heapKnown = heap[1] != 0 && heap[2] != 0 && lateCycles > 0;
        if (heapKnown) {
            std::snprintf(text, sizeof(text), "; live heap %+.1f kB over the last %d cycles (%+.2f kB a cycle)",
                          heapLate / 1024.0, lateCycles, heapLate / 1024.0 / lateCycles);
            check.detail += text;
        }
        if (grown > kMemoryToleranceMB || late > kMemoryToleranceMB / 2) {
            check.passed = false;
            check.detail = "process memory grows: " + check.detail.substr(check.detail.find("memory"));
            check.sequence.push_back("seed " + std::to_string(run.options.seed) +
                                     ": memory is measured over the whole sequence; no shorter sequence applies");
        }
    }
    return check;
}

// ---------------------------------------------------------------------------
// [SECTION] Two threads
// ---------------------------------------------------------------------------

ValidatorCheck CheckThreads(Run& run, std::uint64_t seed) {
    const std::string name = "two contexts on two threads";
    struct ThreadResult {
        bool ok = true;
        std::string message;
        std::vector<Op> ops;
        std::size_t at = 0;
        int frames = 0;
    };
    ThreadResult results[2];
    // The prototype and the plugin's one-time GL set-up happen on this thread
    // first, as on a host that loaded the plugin before its render threads ran.
    {
        FFInstanceID first = run.host.CreateInstance(16, 16);
        if (first == nullptr) return Fail(name, "the plugin created no instance (code 18, 16x16)");
        run.host.DestroyInstance(first);
    }
    const int rounds = run.scale.threadRounds;
    auto work = [&](int t) {
        ThreadResult& result = results[t];
        GLContext context;
        if (!context.Create()) {
            result.ok = false;
            result.message = "thread " + std::to_string(t) + ": " + context.CreationError();
            return;
        }
        Random random(seed + static_cast<std::uint64_t>(t) * 7919u);
        for (int r = 0; r < rounds; ++r) {
            const int w = 96 + 16 * t + r, h = 12 + 2 * r;
            result.ops.push_back(Create(0, w, h));
            result.ops.push_back(Create(1, w, h + 4));
            for (int f = 0; f < 6; ++f) {
                const int slot = f % 2;
                if (random.Chance(0.3)) RandomiseParameters(random, run.shapes, slot, result.ops);
                SteadyClock(slot, f, result.ops);
                result.ops.push_back(slot == 0 ? Frame(0, w, h) : Frame(1, w, h + 4));
            }
            result.ops.push_back(Simple(OpKind::Destroy, 0));
            result.ops.push_back(Simple(OpKind::Destroy, 1));
        }
        Executor executor(run.host, context);
        Violation violation;
        if (!executor.Run(result.ops, &violation)) {
            result.ok = false;
            result.message = "thread " + std::to_string(t) + ": " + violation.message;
            result.at = violation.op;
        }
        result.frames = executor.FramesRendered();
        context.Destroy();
    };
    std::thread a(work, 0);
    std::thread b(work, 1);
    a.join();
    b.join();
    run.context.MakeCurrent();
    for (int t = 0; t < 2; ++t) {
        if (results[t].ok) continue;
        ValidatorCheck check = Fail(name, results[t].message);
        check.sequence.push_back("seed " + std::to_string(run.options.seed) + " (check seed " + std::to_string(seed) +
                                 "); thread " + std::to_string(t) + "'s calls up to the failure, while thread " +
                                 std::to_string(1 - t) + " rendered on its own context:");
        const std::size_t end = std::min(results[t].at + 1, results[t].ops.size());
        const std::size_t begin = end > 40 ? end - 40 : 0;
        for (std::size_t i = begin; i < end; ++i) {
            check.sequence.push_back(std::to_string(i + 1) + ". " + Describe(results[t].ops[i]));
        }
        return check;
    }
    return Pass(name, std::to_string(rounds) + " create/render/destroy rounds per thread, " +
                          std::to_string(results[0].frames + results[1].frames) + " frames");
}

// ---------------------------------------------------------------------------
// [SECTION] Report and command
// ---------------------------------------------------------------------------

void PrintLine(const ValidatorCheck& c) {
    std::printf("%-4s  %-40s %8.2fs  %s\n", c.passed ? "pass" : "FAIL", c.name.c_str(), c.seconds, c.detail.c_str());
    for (const std::string& line : c.sequence) std::printf("        %s\n", line.c_str());
    std::fflush(stdout);
}

bool WriteJson(const std::string& path, const ValidatorOptions& options, const std::vector<ValidatorCheck>& checks,
               int passed, int failed) {
    nlohmann::ordered_json report;
    report["plugin"] = options.pluginPath;
    report["level"] = options.level;
    report["seed"] = options.seed;
    report["passed"] = passed;
    report["failed"] = failed;
    report["checks"] = nlohmann::ordered_json::array();
    for (const ValidatorCheck& c : checks) {
        report["checks"].push_back({{"name", c.name},
                                    {"passed", c.passed},
                                    {"seconds", c.seconds},
                                    {"detail", c.detail},
                                    {"sequence", c.sequence}});
    }
    std::ofstream file(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    // Plugin texts may hold any bytes: invalid UTF-8 is replaced, not a reason to fail.
    if (file) file << report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    file.close();
    return static_cast<bool>(file);
}

}  // namespace

int RunValidator(const ValidatorOptions& options, std::vector<ValidatorCheck>* results) {
    HostSession session;
    if (!session.Load(options.pluginPath) || !session.StartGL()) {
        std::fprintf(stderr, "vadaz: %s\n", session.Error().c_str());
        return 2;
    }
    // The checks drive the plugin call by call; the session owns what they share.
    PluginHost& host = session.Host();
    GLContext& context = session.Context();
    const LevelScale& scale = kScales[options.level - 1];
    Run run{options, scale, host, context, {}};
    std::printf("vadaz validate %s --level %d --seed %llu\n  on %s, %s\n", options.pluginPath.c_str(), options.level,
                static_cast<unsigned long long>(options.seed), context.Version().c_str(), context.Renderer().c_str());
    std::fflush(stdout);

    std::vector<ValidatorCheck> checks;
    auto add = [&](const std::string& name, int level, const std::function<ValidatorCheck(std::uint64_t)>& body) {
        if (options.level < level) return;
        if (!options.only.empty() && name.find(options.only) == std::string::npos) return;
        const Clock::time_point start = Clock::now();
        ValidatorCheck check = body(options.seed ^ Hash(name));
        check.name = name;
        check.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Anything the GL debug output recorded outside the checks' own view.
        if (context.ErrorCount() > 0 && check.passed) {
            check.passed = false;
            check.detail = "GL error: " + context.Errors().front().text;
        }
        context.ClearErrors();
        PrintLine(check);
        checks.push_back(check);
    };

    bool identityOk = true;
    add("identity", 1, [&](std::uint64_t) {
        ValidatorCheck c = CheckIdentity(run);
        identityOk = c.passed;
        return c;
    });
    if (identityOk) {
        run.shapes = Shapes(host);
        // Every check after identity, in the order they run: name, first
        // level, body. A new check is one more row.
        struct CheckRow {
            const char* name;
            int level;
            ValidatorCheck (*body)(Run&, std::uint64_t);
        };
        static const CheckRow kChecks[] = {
            {"parameter sanity", 1, [](Run& r, std::uint64_t) { return CheckParameters(r); }},
            {"first frames", 1, CheckFirstFrames},
            {"null pointers and bad indices", 2, CheckBadCalls},
            {"instance cycles", 2, [](Run& r, std::uint64_t s) { return CheckCycles(r, s, r.options.level >= 5); }},
            {"parameter automation", 3, CheckParameterAutomation},
            {"time and beat", 3, CheckTimeAndBeat},
            {"sizes", 3, CheckSizes},
            {"picture edges", 3, [](Run& r, std::uint64_t s) { return CheckPictureEdges(r.host, s, r.options.seed); }},
            {"call order", 4, CheckCallOrder},
            {"instances interleaved", 4, CheckInterleaved},
            {"two contexts on two threads", 6, CheckThreads},
        };
        for (const CheckRow& row : kChecks) {
            add(row.name, row.level, [&](std::uint64_t s) { return row.body(run, s); });
        }
    }
    host.Deinitialise();

    int passed = 0, failed = 0;
    std::printf("\n%-40s  %-6s %9s\n", "check", "result", "time");
    for (const ValidatorCheck& c : checks) {
        std::printf("%-40s  %-6s %8.2fs\n", c.name.c_str(), c.passed ? "pass" : "FAIL", c.seconds);
        (c.passed ? passed : failed) += 1;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    if (failed > 0)
        std::printf("reproduce with: --level %d --seed %llu\n", options.level,
                    static_cast<unsigned long long>(options.seed));
    std::fflush(stdout);
    if (!options.jsonPath.empty() && !WriteJson(options.jsonPath, options, checks, passed, failed)) {
        std::fprintf(stderr, "vadaz: cannot write %s\n", options.jsonPath.c_str());
        failed += 1;
    }
    session.Close();
    if (results != nullptr) *results = checks;
    return failed > 0 ? 1 : 0;
}

}  // namespace vadaz
