/*
 * Turns a list of parameters into a fragment shader and feeds that shader the same parameters each
 * frame. The list has to be complete before InitGL, which builds the source from it, compiles it,
 * prepares the quad and stores the viewport. ProcessOpenGL then advances the clock, uploads the
 * uniforms, runs Update and Render, and zeroes the triggers. The order of the parameters matters,
 * because neighbouring colour components merge into one uniform. Effect keeps this path and
 * replaces the draw with one that samples an input texture.
 */
#include "runtime/Plugin.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "EmbeddedShaders.h"
#include "platform/Platform.h"
#include "runtime/ScopedBindings.h"
#include "runtime/Snippets.h"

// ---------------------------------------------------------------------------
// [SECTION] Index
//   Clock source and colour helpers
//   Uniform walk (declarations and uploads share the grouping rules)
//   ffglqs::Plugin: construction, parameters, host exchange, GL lifecycle, frame
//   ffglqs::Effect
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// [SECTION] Clock source and colour helpers
// ---------------------------------------------------------------------------
bool UseHostClock() {
    // A function-local static is initialised once even when several threads arrive together, so
    // the two calls in AdvanceClock cannot pick different sources within one frame.
    static const bool useHostClock = platform::HasEnv("FX_DEMO_CLOCK");
    return useHostClock;
}

// The remainder is taken in double before narrowing: below 4096 a float still resolves about
// 0.00024 s, however long the host has been running. 4097.5 becomes 1.5.
float HostClockSeconds(double hostTime) { return static_cast<float>(std::fmod(hostTime, 4096.0)); }

float HostClockDelta(float t, float lastTime) {
    // A host clock that stands still, runs backwards or wraps gives 0; a jump at most 0.25 s.
    const float d = t - lastTime;
    // After a wrap from 4095.9 to 0.1 the difference is negative and gives 0. A NaN fails both
    // comparisons and also ends as 0.
    return d > 0.25f ? 0.25f : (d > 0.0f ? d : 0.0f);
}

// The subtraction stays in 64-bit integers, so the large absolute timestamps cancel exactly before
// anything is rounded to float. 1500000000 ns becomes 1500 ms, then 1.5 s.
float SystemClockSeconds(std::int64_t nowNanos, std::int64_t startNanos) {
    return static_cast<float>(nowNanos - startNanos) / 1000000.0f / 1000.0f;
}

// Splits the colour circle into six sectors; in each, one channel holds v, one holds the low value
// p and the third ramps between them. For h 0.5, s 1, v 1: sector 3, f 0, p 0, q 1, which gives r
// 0, g 1, b 1 (cyan).
void HsvToRgb(float h, float s, float v, float& r, float& g, float& b) {
    // Without saturation the hue has no influence, so grey is returned before the hue is even
    // looked at.
    if (s == 0.0f) {
        r = g = b = v;
        return;
    }
    // Infinity and NaN must go before the cast to int below, which is undefined for them.
    if (h == 1.0f || !std::isfinite(h)) h = 0.0f;
    const float h6 = h * 6.0f;
    const float sector = std::floor(h6);
    // Because floor rounds down, f stays a forward position within the sector for negative hues
    // too: h -0.25 gives h6 -1.5, sector -2, f 0.5, and wraps to sector 4, the same as h 0.75.
    const float f = h6 - sector;
    // Hues outside 0..1 wrap around the colour circle.
    const int wrapped = static_cast<int>(std::fmod(sector, 6.0f) + 6.0f) % 6;
    // p is the floor of the colour, q falls from v to p as f grows, and t rises from p to v.
    const float p = v * (1.0f - s);
    const float q = v * (1.0f - s * f);
    const float t = v * (1.0f - s * (1.0f - f));
    switch (wrapped) {
        case 0:
            r = v;
            g = t;
            b = p;
            break;
        case 1:
            r = q;
            g = v;
            b = p;
            break;
        case 2:
            r = p;
            g = v;
            b = t;
            break;
        case 3:
            r = p;
            g = q;
            b = v;
            break;
        case 4:
            r = t;
            g = p;
            b = v;
            break;
        // Sector 5, the only value left, since wrapped lies in 0..5.
        default:
            r = v;
            g = p;
            b = q;
            break;
    }
}

// ---------------------------------------------------------------------------
// [SECTION] Uniform walk
// ---------------------------------------------------------------------------
namespace {

// None marks a parameter that gets neither a declaration nor an upload.
enum class UniformKind { Rgb, Hsba, Bool, None, Float };

// Classifies the parameters starting at i with the first matching grouping rule
// and answers how many parameters the uniform covers.
UniformKind ClassifyAt(const std::vector<std::shared_ptr<ffglqs::Param>>& params, size_t i, size_t& count) {
    // Positions past the end answer a value meant to match no type, so the look-ahead to i + 3
    // needs no bounds checks of its own.
    auto typeAt = [&](size_t k) { return k < params.size() ? params[k]->GetType() : 0xFFFFFFFFu; };
    // Grouping goes by type and adjacency, never by name. A red that is not followed directly by
    // green and blue falls through and becomes a plain float.
    if (typeAt(i) == FF_TYPE_RED && typeAt(i + 1) == FF_TYPE_GREEN && typeAt(i + 2) == FF_TYPE_BLUE) {
        count = 3;
        return UniformKind::Rgb;
    }
    if (typeAt(i) == FF_TYPE_HUE && typeAt(i + 1) == FF_TYPE_SATURATION && typeAt(i + 2) == FF_TYPE_BRIGHTNESS &&
        typeAt(i + 3) == FF_TYPE_ALPHA) {
        count = 4;
        return UniformKind::Hsba;
    }
    count = 1;
    switch (typeAt(i)) {
        case FF_TYPE_BOOLEAN:
        case FF_TYPE_EVENT: return UniformKind::Bool;
        case FF_TYPE_BUFFER: return UniformKind::None;
        default: return UniformKind::Float;
    }
}

}  // namespace

// GLSL needs names declared before use, hence the order: the uniforms precede the snippets and the
// body, so both may refer to them.
std::string BuildFragmentSource(const ffglqs::Plugin& plugin, const std::string& body) {
    std::string source = plugin.GetFragmentHeader();
    const auto& params = plugin.GetParams();
    for (size_t i = 0, count = 1; i < params.size(); i += count) {
        // The first parameter of a group names the whole uniform; the names of the other
        // components do not appear in the shader.
        const std::string& name = params[i]->GetName();
        // Also sets count, which the loop's step uses to jump over the rest of a group.
        switch (ClassifyAt(params, i, count)) {
            case UniformKind::Rgb: source += "uniform vec3 " + name + ";\n"; break;
            case UniformKind::Hsba: source += "uniform vec4 " + name + ";\n"; break;
            case UniformKind::Bool: source += "uniform bool " + name + ";\n"; break;
            case UniformKind::None: break;
            case UniformKind::Float: source += "uniform float " + name + ";\n"; break;
        }
    }
    const auto& snippets = SnippetTable();
    // The ids come from a std::set: each snippet is added once and in ascending id order, whatever
    // the order of the Include calls. A snippet that relies on another needs the higher id.
    for (int id : plugin.GetIncludedSnippets()) {
        auto it = snippets.find(id);
        // An id without a table entry is skipped silently; a missing function then shows up only
        // when the shader is compiled.
        if (it != snippets.end()) source += it->second;
    }
    source += body;
    return source;
}

namespace ffglqs {

// A picture 1920 wide in storage 2048 wide gives u 0.9375. A storage size of 0 gives 1.0 instead
// of a division by zero.
void MaxUV(const FFGLTextureStruct& texture, float& u, float& v) {
    u = texture.HardwareWidth ? static_cast<float>(texture.Width) / static_cast<float>(texture.HardwareWidth) : 1.0f;
    v = texture.HardwareHeight ? static_cast<float>(texture.Height) / static_cast<float>(texture.HardwareHeight) : 1.0f;
}

// ---------------------------------------------------------------------------
// [SECTION] ffglqs::Plugin: construction and parameters
// ---------------------------------------------------------------------------
Plugin::Plugin(bool supportTopLeft)
    : CFFGLPlugin(supportTopLeft), startTime(platform::WallClockNanos()), fragmentHeader(kStandardFragmentHeader) {}

// Whichever branch is taken, one ParamInfo is appended and one entry goes into params, which keeps
// the two lists in step. The host's index selects directly from params, so a new branch must do
// the same. A null param adds nothing to either.
void Plugin::AddParam(const std::shared_ptr<Param>& param) {
    if (!param) return;
    const float value = param->GetValue();
    if (auto range = std::dynamic_pointer_cast<ParamRange>(param)) {
        ParamInfo& info = AppendParamInfo(param->GetName(), range->GetType());
        info.defaultValue = std::fmin(std::fmax(value, 0.0f), 1.0f);
        if (value < 0.0f || value > 1.0f) info.defaultValue = value;
        info.elements.push_back(ElementInfo{});
        info.range = RangeStruct{range->GetRange().min, range->GetRange().max};
    } else if (auto option = std::dynamic_pointer_cast<ParamOption>(param)) {
        ParamInfo& info = AppendParamInfo(param->GetName(), FF_TYPE_OPTION);
        info.usage = FF_USAGE_STANDARD;
        info.defaultValue = value;
        const auto& options = option->GetOptions();
        // An option's value is its position in the list: the third one carries 2.0.
        for (size_t i = 0; i < options.size(); ++i) info.elements.push_back(ElementInfo{options[i].name, float(i)});
    } else if (auto file = std::dynamic_pointer_cast<ParamFile>(param)) {
        ParamInfo& info = AppendParamInfo(param->GetName(), FF_TYPE_FILE);
        info.fileExtensions = file->GetExtensions();
        info.defaultText = file->GetText();
    } else if (auto text = std::dynamic_pointer_cast<ParamText>(param)) {
        ParamInfo& info = AppendParamInfo(param->GetName(), text->GetType());
        info.defaultText = text->GetText();
        info.elements.push_back(ElementInfo{});
    } else if (auto fft = std::dynamic_pointer_cast<ParamFFT>(param)) {
        ParamInfo& info = AppendParamInfo(param->GetName(), FF_TYPE_BUFFER);
        info.usage = FF_USAGE_FFT;
        info.defaultValue = value;
        info.elements.resize(fft->bins.size());
        // Kept a second time under its own type, so SetSampleRate reaches the spectrum parameters
        // without casting through params.
        fftParams.push_back(fft);
    } else {
        ParamInfo& info = AppendParamInfo(param->GetName(), param->GetType());
        // Only the standard type is clamped to 0..1; the other types that end up here keep their
        // default as given.
        info.defaultValue = param->GetType() == FF_TYPE_STANDARD ? std::fmin(std::fmax(value, 0.0f), 1.0f) : value;
        info.elements.push_back(ElementInfo{});
    }
    params.push_back(param);
}

// The three must be added back to back in this order, or ClassifyAt no longer sees a colour. Name
// "tint" yields the parameters tint, tint_green and tint_blue, but a single uniform vec3 tint.
void Plugin::AddRGBColorParam(const std::string& name, float r, float g, float b) {
    AddParam(std::make_shared<Param>(name, FF_TYPE_RED, r));
    AddParam(std::make_shared<Param>(name + "_green", FF_TYPE_GREEN, g));
    AddParam(std::make_shared<Param>(name + "_blue", FF_TYPE_BLUE, b));
}

// Same adjacency rule with four components. The parameters hold HSB values; the shader receives
// RGBA, converted on upload.
void Plugin::AddHueColorParam(const std::string& name, float h, float s, float b, float a) {
    AddParam(std::make_shared<Param>(name, FF_TYPE_HUE, h));
    AddParam(std::make_shared<Param>(name + "_saturation", FF_TYPE_SATURATION, s));
    AddParam(std::make_shared<Param>(name + "_brightness", FF_TYPE_BRIGHTNESS, b));
    AddParam(std::make_shared<Param>(name + "_alpha", FF_TYPE_ALPHA, a));
}

// The pointer is borrowed: params keeps the ownership, so it must not be deleted or outlive the
// plugin.
Param* Plugin::FindParam(const char* name) const {
    if (!name) return nullptr;
    for (const auto& p : params) {
        if (p->GetName() == name) return p.get();
    }
    return nullptr;
}

std::shared_ptr<Param> Plugin::GetParam(const char* name) const {
    if (!name) return nullptr;
    for (const auto& p : params) {
        if (p->GetName() == name) return p;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// [SECTION] ffglqs::Plugin: host exchange
// ---------------------------------------------------------------------------
char* Plugin::GetParameterDisplay(FFUInt32 index) {
    // One buffer per thread (hosts render on several): the text is valid until
    // that thread's next request.
    thread_local char display[16];
    if (index >= params.size() || IsTextType(params[index]->GetType())) return nullptr;
    // The buffer holds 15 characters and the terminator; snprintf cuts longer text, so 123456789
    // loses its last decimal.
    std::snprintf(display, sizeof(display), "%f", static_cast<double>(params[index]->GetValue()));
    return display;
}

FFResult Plugin::SetFloatParameter(FFUInt32 index, float value) {
    if (index >= params.size()) return FF_FAIL;
    params[index]->SetValue(value);
    return FF_SUCCESS;
}

FFResult Plugin::SetTextParameter(FFUInt32 index, const char* text) {
    if (index >= params.size()) return FF_FAIL;
    // The class decides here, not the type number: a parameter that is no ParamText answers
    // FF_FAIL and stays untouched.
    auto* textParam = dynamic_cast<ParamText*>(params[index].get());
    if (!textParam) return FF_FAIL;
    textParam->SetText(text);
    return FF_SUCCESS;
}

float Plugin::GetFloatParameter(FFUInt32 index) { return index < params.size() ? params[index]->GetValue() : 0.0f; }

char* Plugin::GetTextParameter(FFUInt32 index) {
    if (index >= params.size()) return nullptr;
    auto* textParam = dynamic_cast<ParamText*>(params[index].get());
    return textParam ? const_cast<char*>(textParam->GetText().c_str()) : nullptr;
}

// Spreads the range up to half the sample rate evenly over the bins: 48000 Hz with 512 bins gives
// nyquist 24000 and binWidth 46.875. Only parameters already added are updated.
void Plugin::SetSampleRate(FFUInt32 rate) {
    sampleRate = rate;
    for (auto& fft : fftParams) {
        fft->sampleRate = rate;
        fft->nyquist = static_cast<float>(rate) / 2.0f;
        fft->binWidth = fft->bins.empty() ? 0.0f : fft->nyquist / static_cast<float>(fft->bins.size());
    }
}

// ---------------------------------------------------------------------------
// [SECTION] ffglqs::Plugin: GL lifecycle and frame
// ---------------------------------------------------------------------------
FFResult Plugin::InitGL(const FFGLViewportStruct* vp) {
    if (!vp) return FF_FAIL;
    const std::string fragmentSource = BuildFragmentSource(*this, fragmentBody);
    // The order counts: Init runs only once the program is compiled and the quad exists, so
    // overrides may use both. A failure at any of the three steps undoes the whole set.
    if (!shader.Compile(vertexSource, fragmentSource) || !quad.Initialise(false) || Init() != FF_SUCCESS) {
        DeInitGL();
        return FF_FAIL;
    }
    // Stored only now: Init must not read the viewport.
    viewport = *vp;
    return FF_SUCCESS;
}

// Also runs after a failed InitGL, so Clean must cope with an Init that never ran or stopped
// halfway. The shader and the quad are already released when Clean is called.
FFResult Plugin::DeInitGL() {
    shader.Release();
    quad.Release();
    Clean();
    return FF_SUCCESS;
}

FFResult Plugin::Init() { return FF_SUCCESS; }

void Plugin::Update() {}

void Plugin::Clean() {}

FFResult Plugin::Render(ProcessOpenGLStruct*) {
    // Binds the main program again, so the draw is right even if an Update override left another
    // one bound.
    ScopedShaderBinding shaderBinding(shader.GetGLID());
    quad.Draw();
    return FF_SUCCESS;
}

FFResult Plugin::ProcessOpenGL(ProcessOpenGLStruct* frameData) {
    if (!shader.IsReady()) return FF_FAIL;
    AdvanceClock();
    FFResult result;
    {
        // glUniform calls act on the program in use, so the binding has to span the uploads as
        // well as the draw.
        ScopedShaderBinding shaderBinding(shader.GetGLID());
        SendStandardUniforms(shader);
        SendParameterUniforms(shader);
        // Comes after the standard and parameter uploads, so an override can replace those values
        // for this frame.
        Update();
        result = Render(frameData);
        // Must follow Render: a trigger is seen as set by one frame and is then cleared, even when
        // Render fails.
        ResetTriggers();
    }
    return result;
}

void Plugin::AdvanceClock() {
    // Unsigned add: the frame counter wraps instead of overflowing.
    frame = static_cast<int>(static_cast<unsigned>(frame) + 1u);
    const float t =
        UseHostClock() ? HostClockSeconds(hostTime) : SystemClockSeconds(platform::WallClockNanos(), startTime);
    // lastTime starts at 0, so a first frame at host time 100 reports the capped 0.25 s. The
    // system clock's difference is passed on without a cap.
    deltaTime = UseHostClock() ? HostClockDelta(t, lastTime) : t - lastTime;
    time = t;
    lastTime = t;
}

void Plugin::SendStandardUniforms(ShaderProgram& program) {
    program.SetFloat("time", time);
    program.SetFloat("deltaTime", deltaTime);
    program.SetInt("frame", frame);
    program.SetVec2("resolution", static_cast<float>(viewport.width), static_cast<float>(viewport.height));
    program.SetFloat("bpm", bpm);
    program.SetFloat("phase", barPhase);
}

// Has to walk exactly as BuildFragmentSource does, otherwise values would go to names or types the
// shader never declared.
void Plugin::SendParameterUniforms(ShaderProgram& program) {
    for (size_t i = 0, count = 1; i < params.size(); i += count) {
        const char* name = params[i]->GetName().c_str();
        switch (ClassifyAt(params, i, count)) {
            case UniformKind::Rgb:
                program.SetVec3(name, params[i]->GetValue(), params[i + 1]->GetValue(), params[i + 2]->GetValue());
                break;
            case UniformKind::Hsba: {
                float r, g, b;
                // Only hue, saturation and brightness are converted; alpha is passed through
                // unchanged below.
                HsvToRgb(params[i]->GetValue(), params[i + 1]->GetValue(), params[i + 2]->GetValue(), r, g, b);
                program.SetVec4(name, r, g, b, params[i + 3]->GetValue());
                break;
            }
            case UniformKind::Bool: program.SetInt(name, params[i]->GetValue() != 0.0f ? 1 : 0); break;
            case UniformKind::None: break;
            case UniformKind::Float: program.SetFloat(name, params[i]->GetValue()); break;
        }
    }
}

void Plugin::ResetTriggers() {
    for (auto& p : params) {
        // Selects by class, so a parameter that merely has the event type but is no ParamTrigger
        // keeps its value.
        if (dynamic_cast<ParamTrigger*>(p.get())) p->SetValue(0.0f);
    }
}

// ---------------------------------------------------------------------------
// [SECTION] ffglqs::Effect
// ---------------------------------------------------------------------------
Effect::Effect(bool supportTopLeft) : Plugin(supportTopLeft) {
    SetMinInputs(1);
    SetMaxInputs(1);
    // Both sources are changed in the constructor because InitGL compiles them later. The
    // additions extend the standard header, while the vertex source is set outright.
    fragmentHeader += kEffectFragmentAdditions;
    vertexSource = kEffectVS;
}

FFResult Effect::Render(ProcessOpenGLStruct* frameData) {
    // Without a usable input nothing is bound or drawn.
    if (!frameData || frameData->numInputTextures == 0 || !frameData->inputTextures || !frameData->inputTextures[0])
        return FF_FAIL;
    const FFGLTextureStruct& input = *frameData->inputTextures[0];
    ScopedShaderBinding shaderBinding(shader.GetGLID());
    // Unit 0 here and the sampler value 0 below must agree. Scoped objects end in reverse order,
    // so the texture is unbound before the unit activation is undone.
    ScopedSamplerActivation activation(0);
    ffglex::Scoped2DTextureBinding textureBinding(input.Handle);
    float u, v;
    MaxUV(input, u, v);
    shader.SetInt("inputTexture", 0);
    // Sent with each draw, because the next input may fill a different share of its storage.
    shader.SetVec2("maxUV", u, v);
    quad.Draw();
    return FF_SUCCESS;
}

}  // namespace ffglqs
