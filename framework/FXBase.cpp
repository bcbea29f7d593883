/*
 * Builds an effect's parameters and shader sources, compiles its programs and draws its frames.
 * SetupEffect fixes the sources, Init compiles them, Render runs the passes and Clean returns the
 * object to a state from which Init can start again. Within a frame, FrameInputs carries sizes,
 * texture handles and choices from pass to pass: stabiliser, fields and physics come first, then
 * the optional history, pre and state passes, and the main pass reads their textures. Its output
 * goes straight to the host, through a scaled target and a blit, or into the debris source.
 */
#include "framework/FXBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "EmbeddedShaders.h"
#include "debris/DebrisMaterial.h"
#include "diagnostics/PassTimer.h"
#include "runtime/PassScope.h"
#include "framework/ShaderAssembly.h"
#include "host/Registration.h"

// ---------------------------------------------------------------------------
// [SECTION] Index
//   Construction: parameters and assembled sources
//   GL set-up and teardown
//   Field targets
//   Render: the frame in order
//   Main pass and blit
// ---------------------------------------------------------------------------

namespace {

using ffglqs::ParamOption;
using ffglqs::ParamRange;

void AddRange(ffglqs::Plugin& plugin, const char* name, float value, float min, float max) {
    plugin.AddParam(std::make_shared<ParamRange>(name, value, ffglqs::Range{min, max}));
}

void AddOption(ffglqs::Plugin& plugin, const char* name, const std::vector<std::string>& labels, int index) {
    plugin.AddParam(ParamOption::Create(name, labels, index));
}

// The labels of an option table, in its order.
template <typename Row, size_t N>
std::vector<std::string> LabelsOf(const Row (&rows)[N]) {
    std::vector<std::string> labels;
    // Row order becomes the option's index, so moving a table row changes which entry an index
    // selects.
    for (const Row& row : rows) labels.emplace_back(row.label);
    return labels;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Construction
// ---------------------------------------------------------------------------
FXBase::FXBase() : ffglqs::Effect(false) {
    SetMinInputs(1);
    SetMaxInputs(1);
}

void FXBase::EnableHistory(int frames, float scale, float interval) {
    // DrawMain has four echo samplers, hence the upper limit; 0 leaves history off, so no capture
    // program is compiled and no capture runs.
    historyFrames = std::clamp(frames, 0, 4);
    historyScale = scale;
    historyInterval = interval;
}

void FXBase::EnablePre(float scale, double pixelCap, int fixedWidth, int fixedHeight) {
    // This only stores settings. It has to run before SetupEffect, which assembles the pre source
    // just when this flag is already set; otherwise Init would compile an empty source.
    preEnabled = true;
    preScale = scale;
    prePixelCap = pixelCap;
    preFixedSize[0] = fixedWidth;
    preFixedSize[1] = fixedHeight;
}

void FXBase::EnableState(float scale, int iterations) {
    // As with the pre pass, the flag must be set before SetupEffect assembles the sources.
    stateEnabled = true;
    stateScale = scale;
    stateIterations = std::max(1, iterations);
}

// Call this after the effect has added its own parameters and enabled its optional passes. The
// search for an existing motion parameter, the display names and the assembled sources all depend
// on what is there by then. Zero switches may still be added afterwards, because the lean sources
// are built only in Init.
void FXBase::SetupEffect(const std::string& body, const EffectSetup& setup) {
    const bool withStudio3D = setup.studio3D;
    defaultMaterial = std::clamp(setup.defaultMaterial, 0, kDebrisMaterialCount - 1);

    // An effect that declares its own motion sensitivity keeps control of motion: the shared
    // controls and the reveal are left out, and motionAnalysis stays as the effect set it.
    if (!FindParam(fxparam::kMotionSens)) {
        AddOption(*this, fxparam::kMotionMode, {"No Motion", "Motion"}, 0);
        AddRange(*this, fxparam::kMotion, 1.0f, 0.0f, 1.0f);
        AddRange(*this, fxparam::kMotionSens, fxparam::kMotionSensDefault, 0.0f, 1.0f);
        AddRange(*this, fxparam::kMotionDecay, fxparam::kMotionDecayDefault, 0.0f, 0.99f);
        motionReveal = true;
        motionAnalysis = true;
    } else {
        motionReveal = false;
    }

    // The shared inertia step is only for bodies that do not handle inertia themselves; otherwise
    // it would be applied twice.
    genericInertia = !BodyUsesInertia(body);

    if (withStudio3D) AddRange(*this, fxparam::kStudio3D, 0.0f, 0.0f, 1.0f);

    // The defaults are indexes into the label lists below. FullFrame gives scope 0 and source 0,
    // while PersonLumaKey gives scope 1 and source 1.
    const int scopeDefault = setup.mask == EffectSetup::Mask::FullFrame ? 0 : 1;
    const int maskSourceDefault = setup.mask == EffectSetup::Mask::PersonLumaKey ? 1 : 0;
    AddRange(*this, fxparam::kDebris, 0.35f, 0.0f, 1.0f);
    AddRange(*this, fxparam::kCollide, 1.0f, 0.0f, 1.0f);
    AddRange(*this, fxparam::kGround, 1.0f, 0.0f, 1.0f);
    AddOption(*this, fxparam::kMaterial, LabelsOf(kMaterialOptions), 0);
    AddRange(*this, fxparam::kEdgeSmooth, fxparam::kEdgeSmoothDefault, 0.0f, 1.0f);
    AddRange(*this, fxparam::kInertia, fxparam::kInertiaDefault, 0.0f, 2.0f);
    AddOption(*this, fxparam::kScope, {"Full Frame", "Person"}, scopeDefault);
    AddOption(*this, fxparam::kMaskSource, {"Alpha (VovOzuri)", "Luma Key"}, maskSourceDefault);
    AddRange(*this, fxparam::kLumaKey, fxparam::kLumaKeyDefault, 0.0f, 1.0f);
    AddOption(*this, fxparam::kRenderScale, LabelsOf(kRenderScaleOptions), 0);

    for (FFUInt32 i = 0; i < GetNumParams(); ++i) {
        // Only the shown text changes, so Volume_3D appears as "Volume 3D" while the parameter
        // keeps the name used for lookups and shader uniforms. The loop follows the last addition
        // here so that the shared parameters are covered along with the effect's own.
        std::string display = FindParamInfo(i)->name;
        std::replace(display.begin(), display.end(), '_', ' ');
        SetParamDisplayName(i, display, false);
    }

    if (withStudio3D) AddZeroSwitch(fxparam::kStudio3D);
    if (motionReveal) {
        AddZeroSwitch(fxparam::kMotionMode);
        revealSwitch = FindParam(fxparam::kMotionMode);
    }

    fragmentBody = AssembleMainSource(body, genericInertia, withStudio3D, motionReveal);
    if (preEnabled) preFragmentSource = AssemblePreSource(body);
    if (stateEnabled) stateFragmentSource = AssembleStateSource(body);
}

void FXBase::AddZeroSwitch(const char* name) {
    const ffglqs::Param* param = FindParam(name);
    // An unknown name is ignored. A duplicate must be kept out, because MainProgramFor would count
    // the same switch twice and take the full program for no reason.
    if (param && std::find(zeroSwitches.begin(), zeroSwitches.end(), param) == zeroSwitches.end())
        zeroSwitches.push_back(param);
}

// Builds the main source with the switches fixed at zero, which lets the shader compiler drop the
// code behind them. The switch passed as live stays a real uniform; with null, none does. The
// result is valid only while the frozen parameters are exactly zero, a condition MainProgramFor
// checks per frame.
std::string FXBase::LeanMainSource(const ffglqs::Param* live) const {
    std::string source = BuildFragmentSource(*this, fragmentBody);
    for (const ffglqs::Param* param : zeroSwitches)
        if (param != live) FreezeUniformAtZero(source, param->GetName());
    // Precomputed inertia is frozen out as well, so a frame that uses it needs the full program.
    FreezeUniformAtZero(source, "fxInertiaPre");
    return source;
}

float FXBase::ParamOr(const char* name, float fallback) const {
    const ffglqs::Param* p = FindParam(name);
    return p ? p->GetValue() : fallback;
}

// ---------------------------------------------------------------------------
// [SECTION] GL set-up and teardown
// ---------------------------------------------------------------------------
namespace {

// When an auxiliary program is compiled.
enum class Need { Always, MotionAnalysis, State, Pre, History, GenericInertia, OnDemand };

struct AuxProgramInfo {
    Aux which;
    const char* fragment;  // null: the effect's own state or pre source
    Need need;
};

// In Init's order; every program is released by Clean.
const AuxProgramInfo kAuxPrograms[] = {
    {Aux::Mask, kMaskFS, Need::Always},
    {Aux::Blur, kBlurFS, Need::Always},
    {Aux::Motion, kMotionFS, Need::MotionAnalysis},
    {Aux::State, nullptr, Need::State},
    {Aux::Pre, nullptr, Need::Pre},
    {Aux::Capture, kEchoCopyFS, Need::History},
    {Aux::FlowPrep, kFlowPrepFS, Need::Always},
    {Aux::Phys, kPhysFS, Need::Always},
    {Aux::Stab, kStabFS, Need::Always},
    {Aux::FieldStab, kFieldStabFS, Need::Always},
    {Aux::Inertia, kInertiaFS, Need::GenericInertia},
    {Aux::Reveal, kRevealFS, Need::OnDemand},
    {Aux::Blit, kBlitFS, Need::OnDemand},
};
// This compares counts only: a program listed twice in place of another would still pass.
static_assert(sizeof(kAuxPrograms) / sizeof(kAuxPrograms[0]) == static_cast<size_t>(Aux::Count),
              "every auxiliary program has a row");

const AuxProgramInfo& InfoOf(Aux which) {
    for (const AuxProgramInfo& info : kAuxPrograms)
        if (info.which == which) return info;
    // Reached only for a value without a row, such as Aux::Count; it gives the function a result
    // on every path.
    return kAuxPrograms[0];
}

}  // namespace

bool FXBase::CompileProgram(Aux which) {
    const AuxProgramInfo& info = InfoOf(which);
    ShaderProgram& program = Program(which);
    // Fixed passes use the plain quad vertex shader and need no parameters. The state and pre
    // passes run the effect's own body, so they are built with the plugin's vertex source and
    // parameter declarations.
    if (info.fragment) return program.Compile(kQuadVS, AssemblePassSource(info.fragment));
    const std::string& body = which == Aux::State ? stateFragmentSource : preFragmentSource;
    return program.Compile(vertexSource, BuildFragmentSource(*this, body));
}

bool FXBase::ProgramOnDemand(Aux which, bool& failedLatch) {
    ShaderProgram& program = Program(which);
    // The latch stops a failed compile from being repeated every frame. It stays set until Clean,
    // after which one new attempt is possible.
    if (!program.IsReady() && !failedLatch) failedLatch = !CompileProgram(which);
    return program.IsReady();
}

FFResult FXBase::Init() {
    const PluginRegistration* registration = GetRegistration();
    // The name field is copied whole, without adding a terminator, so its readers have to limit
    // themselves to its length. Without a registration the name keeps its previous contents.
    if (registration) std::memcpy(pluginName, registration->info.PluginName, sizeof(registration->info.PluginName));

    for (const AuxProgramInfo& info : kAuxPrograms) {
        bool wanted = true;
        switch (info.need) {
            case Need::Always: break;
            case Need::MotionAnalysis: wanted = motionAnalysis; break;
            case Need::State: wanted = stateEnabled; break;
            case Need::Pre: wanted = preEnabled; break;
            case Need::History: wanted = historyFrames > 0; break;
            case Need::GenericInertia: wanted = genericInertia; break;
            // Not compiled here, so a program few frames need costs nothing at load and cannot
            // make Init fail; ProgramOnDemand builds it at first use.
            case Need::OnDemand: wanted = false; break;
        }
        if (wanted && !CompileProgram(info.which)) return FF_FAIL;
    }
    // Optional: without them every frame draws the full program.
    leanShaders[0].Compile(vertexSource, LeanMainSource());
    // The second lean program keeps the reveal switch live, for frames in which motion is the one
    // switch that is on.
    if (revealSwitch) leanShaders[1].Compile(vertexSource, LeanMainSource(revealSwitch));
    return FF_SUCCESS;
}

// Needs the instance's GL context current, as it deletes GL objects. Sizes are emptied along with
// their targets so that a later size comparison cannot take a released target for a valid one. The
// physics clock needs no reset here, because the empty fieldSize makes EnsureFieldTargets rebuild
// and restart it.
void FXBase::Clean() {
    for (ShaderProgram& program : programs) program.Release();
    for (ShaderProgram& program : leanShaders) program.Release();
    ReleaseDebrisRender();      // DEBRIS: render, atlas, piece and tile programs and targets, debrisSource
    ReleaseDebrisSimulation();  // DEBRIS: simulation program, stage pairs, debrisSize

    fieldTarget.Release();
    blurTarget.Release();
    fieldPair.Release();
    motionPair.Release();
    for (MultiTarget& m : physDraw) m.Release();
    flowTarget.Release();
    physPair.Release();
    physVPair.Release();
    inertiaTarget.Release();
    fieldSize = Size2{};

    stabPair.Release();
    revealPair.Release();
    stabSize = Size2{};
    stabActive = false;
    revealActive = false;

    for (RenderTarget& t : echoTargets) t.Release();
    historySize = Size2{};
    ringIndex = 0;
    // A negative time stands for no capture yet, so that the first frame after a restart is not
    // measured against an old one.
    lastCaptureTime = -1.0;

    statePair.Release();
    stateClock = -1.0;
    stateSize = Size2{};
    preTarget.Release();
    preSize = Size2{};

    // This target is obtained through AcquireSharedTarget, so it is handed back through the
    // matching call instead of being released directly.
    ReleaseSharedTarget(scaledTarget);
    scaledTargetSize = Size2{};

    perfStats.Release();
    ReleasePassTimes();

    // With the latches cleared, a failure in the old context does not bar an attempt in the next
    // one.
    blitProgramFailed = false;
    revealProgramFailed = false;
    debrisFailed = false;
}

// ---------------------------------------------------------------------------
// [SECTION] Field targets
// ---------------------------------------------------------------------------
bool FXBase::EnsureFieldTargets(int width, int height) {
    const Size2 size{width, height};
    // A matching size is not enough: the targets must be ready too, including those that only
    // motion analysis or shared inertia use. The usual frame ends at the test below without
    // allocating; otherwise the whole set is rebuilt.
    bool complete = fieldTarget.IsReady() && blurTarget.IsReady() && fieldPair.IsReady() && physPair.IsReady() &&
                    physVPair.IsReady() && physDraw[0].IsReady() && physDraw[1].IsReady() && flowTarget.IsReady();
    if (motionAnalysis) complete = complete && motionPair.IsReady();
    if (genericInertia) complete = complete && inertiaTarget.IsReady();
    if (fieldSize == size && complete) return true;

    auto alloc = [size](RenderTarget& t) {
        t.Release();
        return t.Initialise(static_cast<GLuint>(size.width), static_cast<GLuint>(size.height), GL_RGBA16F);
    };
    // These framebuffers refer to textures of the two physics pairs, so they go before the pairs
    // are reallocated and are made again afterwards.
    for (MultiTarget& m : physDraw) m.Release();
    bool ok = alloc(fieldTarget) && alloc(blurTarget) && fieldPair.Allocate(size, GL_RGBA16F);
    if (ok && motionAnalysis) ok = motionPair.Allocate(size, GL_RGBA16F);
    ok = ok && physPair.Allocate(size, GL_RGBA16F) && physVPair.Allocate(size, GL_RGBA16F);
    for (int side = 0; side < 2 && ok; ++side) {
        // One draw writes both fields of a side. The order here sets the output order: physVPair
        // is output 0 and physPair output 1, which the physics shader has to match.
        const RenderTarget* outputs[2] = {&physVPair.side[side], &physPair.side[side]};
        ok = physDraw[side].Initialise(outputs, 2);
    }
    if (ok && genericInertia) ok = alloc(inertiaTarget);
    flowTarget.Release();
    // The margin is added on both sides, hence twice per dimension: a margin of 8 would make a
    // 256-wide field 272 wide.
    ok = ok && flowTarget.Initialise(static_cast<GLuint>(size.width + 2 * kFlowMargin),
                                     static_cast<GLuint>(size.height + 2 * kFlowMargin), GL_RGBA32F);
    if (!ok) {
        // An empty size makes the next frame try again instead of accepting a half-built set.
        fieldSize = Size2{};
        return false;
    }

    // Render reads the host viewport after this function returns, so whatever the clears do to it
    // must be undone here.
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    motionPair.Clear();
    physPair.Clear();
    physVPair.Clear();
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);

    fieldSize = size;
    // The new targets hold no earlier frame, so the pairs warm up again and the physics clock
    // loses its previous time.
    fieldPair.RestartWarmUp();
    motionPair.RestartWarmUp();
    physPair.RestartWarmUp();
    physClock = -1.0;
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] Render
// ---------------------------------------------------------------------------
void FXBase::RestoreHostViewport(const FrameInputs& f) const {
    glViewport(f.viewport[0], f.viewport[1], f.viewport[2], f.viewport[3]);
}

// Draws one frame, in an order the passes depend on. A missing input or a failed field allocation
// ends it before the timers start, so neither log counts such a frame. Failures in the debris or
// scaling set-up only choose a simpler output path.
FFResult FXBase::Render(ProcessOpenGLStruct* frameData) {
    // The input and the field size.
    if (!frameData || frameData->numInputTextures == 0 || !frameData->inputTextures || !frameData->inputTextures[0])
        return FF_FAIL;
    FrameInputs f;
    f.input = frameData->inputTextures[0];
    f.effectiveInput = f.input->Handle;
    ffglqs::MaxUV(*f.input, f.maxUV[0], f.maxUV[1]);
    f.fieldHeight = FieldHeightFor(viewport.width, viewport.height);
    f.fieldTexel[0] = 1.0f / kFieldWidth;
    f.fieldTexel[1] = 1.0f / static_cast<float>(f.fieldHeight);
    if (!EnsureFieldTargets(kFieldWidth, f.fieldHeight)) return FF_FAIL;

    // Where the mask comes from.
    f.maskMode = ParamOr(fxparam::kMaskSource, 0.0f);
    const ffglqs::Param* scope = FindParam(fxparam::kScope);
    // Full Frame is option 0, and it overrides the mask source: mode 2 replaces the 0 or 1 read
    // from that option. Without a scope parameter the source stands.
    if (scope && scope->GetValue() < 0.5f) f.maskMode = 2.0f;
    f.lumaKey = ParamOr(fxparam::kLumaKey, fxparam::kLumaKeyDefault);

    // The host viewport and the render scale.
    glGetIntegerv(GL_VIEWPORT, f.viewport);
    PerfFrameBegin(perfStats);
    const ffglqs::Param* renderScale = FindParam(fxparam::kRenderScale);
    f.scale = RenderScaleFactor(renderScale != nullptr, renderScale ? renderScale->GetValue() : 0.0f, f.viewport[2],
                                f.viewport[3]);
    f.scaled = ScaledSize(f.viewport[2], f.viewport[3], f.scale);
    // The product is taken in double because large int sizes could overflow. 2560x1440 is
    // 3,686,400 pixels and stays below the limit, while 3840x2160 is 8,294,400 and uses the
    // inertia pass. The scaled size counts, so a lower render scale can turn this off.
    f.inertiaPre =
        genericInertia && static_cast<double>(f.scaled.width) * static_cast<double>(f.scaled.height) > 4000000.0;
    beatAdvancedThisFrame = false;

    MarkPassGroup(kPassStab);
    f.edgeSmooth = ParamOr(fxparam::kEdgeSmooth, fxparam::kEdgeSmoothDefault);
    // frameDt still holds the previous frame's step here; it is renewed only after the field
    // passes.
    f.stabBase = StabiliserBase(f.edgeSmooth, frameDt);
    f.revealWanted =
        motionReveal && ParamOr(fxparam::kMotionMode, 0.0f) > 0.5f && ParamOr(fxparam::kMotion, 1.0f) > 0.001f;
    RunStabiliser(f);

    MarkPassGroup(kPassFields);
    RunFieldPasses(f);
    if (motionAnalysis) RunMotionPass(f);
    const double now = hostTime;
    frameDt = FrameDtStep(now, physClock);
    // Stored after the step is taken, since FrameDtStep needs the previous frame's time.
    physClock = now;
    RunPhysicsPasses(f);
    RunInertiaPass(f);
    RestoreHostViewport(f);
    OnFieldsReady();

    MarkPassGroup(kPassHist);
    // The marker above stands outside the test, as with the pre and state groups. A disabled stage
    // thus still ends the timing of the group before it, and its time is not charged there.
    if (historyFrames > 0) {
        RunCapture(f);
        RestoreHostViewport(f);
    }
    MarkPassGroup(kPassPre);
    if (preEnabled) {
        RunPrePass(f);
        RestoreHostViewport(f);
    }
    MarkPassGroup(kPassState);
    if (stateEnabled) {
        RunStatePasses(f);
        RestoreHostViewport(f);
    }

    // The main pass, into the output chosen for it.
    MarkPassGroup(kPassMain);
    const bool debrisWanted = DebrisWanted(ParamOr(fxparam::kMaterial, 0.0f), ParamOr(fxparam::kDebris, 0.0f));
    const int materialRow = CurrentDebrisRow();
    // Targets are requested only when debris is wanted. If they cannot be had, the frame goes on
    // without debris along the ordinary output path.
    const bool debrisActive =
        debrisWanted && EnsureDebrisTargets(f.scaled, Size2{f.viewport[2], f.viewport[3]}, materialRow);
    bool scaledOutput = false;
    if (debrisActive) {
        DrawMainPass(f, &debrisSource->target);
    } else {
        // The tolerance treats a factor that rounding left just under 1 as full size. The blit
        // program is tested before the target is acquired, so no target is taken that could not be
        // shown. If either is unavailable, the main pass draws at full size into the host's
        // framebuffer.
        if (f.scale < 0.999f) {
            if (ProgramOnDemand(Aux::Blit, blitProgramFailed) &&
                AcquireSharedTarget(scaledTarget, f.scaled.width, f.scaled.height)) {
                scaledTargetSize = f.scaled;
                scaledOutput = true;
            } else {
                scaledTargetSize = Size2{};
            }
        }
        DrawMainPass(f, scaledOutput ? &scaledTarget->target : nullptr);
    }

    MarkPassGroup(kPassBlit);
    if (scaledOutput) DrawBlit(f);

    MarkPassGroup(kPassDebris);
    if (debrisActive) RenderDebris(f, materialRow);

    // Exit state and diagnostics.
    GL_CHECK(glActiveTexture(GL_TEXTURE0));
    // This may wait for the GPU, and it comes before PerfFrameEnd, so with both diagnostics on the
    // wait is part of the logged CPU time.
    ReportPassTimes();
    PerfFrameEnd(perfStats, f.viewport[2], f.viewport[3], f.scale, pluginName);
    return FF_SUCCESS;
}

// ---------------------------------------------------------------------------
// [SECTION] Main pass and blit
// ---------------------------------------------------------------------------
void FXBase::AdvanceBeat(FrameInputs& f) {
    // The flag limits the bar count to one step per frame, however many passes ask. Later calls
    // still fill in beatClock: bar 3 at phase 0.25 gives 3.25.
    if (!beatAdvancedThisFrame) {
        barCount = AdvanceBarCount(barCount, lastBarPhase, barPhase);
        lastBarPhase = barPhase;
        beatAdvancedThisFrame = true;
    }
    f.beatClock = barCount + barPhase;
}

// Picks the cheapest program that still gives the right picture. With no switch on, the first lean
// program serves; with only the reveal switch on, the second does. Another single switch, two
// switches, precomputed inertia or a lean program that failed to compile lead to the full program.
ShaderProgram& FXBase::MainProgramFor(const FrameInputs& f) {
    if (f.inertiaPre) return shader;
    const ffglqs::Param* live = nullptr;
    for (const ffglqs::Param* param : zeroSwitches) {
        // The comparison is exact because the lean source has a literal zero in place of the
        // value; even 0.01 needs the live code.
        if (param->GetValue() == 0.0f) continue;
        if (live) return shader;  // two switches on
        live = param;
    }
    if (!live) return leanShaders[0].IsReady() ? leanShaders[0] : shader;
    return live == revealSwitch && leanShaders[1].IsReady() ? leanShaders[1] : shader;
}

void FXBase::DrawMainPass(FrameInputs& f, RenderTarget* target) {
    // Must precede the draw, which sends beatClock to the shader. A null target means the host's
    // framebuffer.
    AdvanceBeat(f);
    ShaderProgram& program = MainProgramFor(f);
    if (target) {
        // A target of our own is cleared first; the host's framebuffer never is.
        PassScope pass(program, *target);
        pass.Clear();
        DrawMain(pass, program, f, target);
    } else {
        PassScope pass(program);
        DrawMain(pass, program, f, nullptr);
    }
    // By now the pass has ended with its block, so its own viewport no longer matters and the
    // host's can return for the blit or debris step.
    if (target) RestoreHostViewport(f);
}

void FXBase::BindEffectInputs(PassScope& pass, ShaderProgram& program, const FrameInputs& f, bool withPre) const {
    pass.Bind(kUnitInput, "inputTexture", f.effectiveInput);
    pass.Bind(kUnitMask, "maskField", fieldPair.CurrentTexture());
    if (motionAnalysis) pass.Bind(kUnitMotion, "motionField", motionPair.CurrentTexture());
    // withPre lets a caller leave the pre texture out. A pass that draws into preTarget must do
    // so, since GL leaves reading a texture while rendering into it undefined.
    if (withPre && preEnabled && preTarget.IsReady()) {
        pass.Bind(kUnitPre, "preTex", preTarget.GetColourTexture());
        program.SetVec2("preTexel", 1.0f / static_cast<float>(preSize.width),
                        1.0f / static_cast<float>(preSize.height));
    }
    pass.Bind(kUnitPhys, "physField", physPair.CurrentTexture());
}

void FXBase::SendFrameUniforms(ShaderProgram& program, const FrameInputs& f) const {
    program.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
    program.SetVec2("fieldTexel", f.fieldTexel[0], f.fieldTexel[1]);
    program.SetFloat("beatClock", f.beatClock);
}

void FXBase::DrawMain(PassScope& pass, ShaderProgram& program, const FrameInputs& f, const RenderTarget* target) {
    // Uniform values belong to a single GL program, so a lean program does not see those sent to
    // the full one.
    if (&program != &shader) {
        // The frame's uniforms went to the full program as the frame began.
        SendStandardUniforms(program);
        SendParameterUniforms(program);
    }
    // The shader must work with the size it really draws at: a 960x540 target sends 960 and 540
    // whatever the host viewport is. For the host's framebuffer the value already sent remains.
    if (target)
        program.SetVec2("resolution", static_cast<float>(target->GetWidth()), static_cast<float>(target->GetHeight()));
    BindEffectInputs(pass, program, f, true);
    SendFrameUniforms(program, f);
    // The reveal field may not exist yet even when the effect supports it, so readiness is tested
    // before binding; the state and echo textures below follow the same rule.
    if (motionReveal && revealPair.IsReady()) pass.Bind(kUnitReveal, "revealField", revealPair.CurrentTexture());
    if (stateEnabled && statePair.IsReady()) {
        pass.Bind(kUnitState, "stateTex", statePair.CurrentTexture());
        program.SetVec2("stateTexel", 1.0f / static_cast<float>(stateSize.width),
                        1.0f / static_cast<float>(stateSize.height));
        program.SetFloat("stateDt", stateDt);
    }
    if (historyFrames > 0 && echoTargets[0].IsReady()) {
        static const char* const kEchoNames[4] = {"echoTex0", "echoTex1", "echoTex2", "echoTex3"};
        float ages[4];
        // Four samplers are bound even with a shorter history, and echoCount tells the shader how
        // many frames count. EchoSlot turns position i into a place in the ring, and texture and
        // age must come from the same slot.
        for (int i = 0; i < 4; ++i) {
            const int slot = EchoSlot(i, historyFrames, ringIndex);
            pass.Bind(kUnitEcho0 + static_cast<GLuint>(i), kEchoNames[i], echoTargets[slot].GetColourTexture());
            // A capture at 11.5 s seen at 12.0 s has age 0.5; if the host's time jumps back, the
            // age stays at 0 instead of turning negative.
            ages[i] = static_cast<float>(std::max(0.0, hostTime - captureTimes[slot]));
        }
        program.SetVec4("echoAge", ages[0], ages[1], ages[2], ages[3]);
        program.SetInt("echoCount", historyFrames);
    }
    if (genericInertia) {
        if (f.inertiaPre) {
            pass.Bind(kUnitInertia, "inertiaField", inertiaTarget.GetColourTexture());
            program.SetFloat("fxInertiaPre", 1.0f);
        } else {
            // Uniforms keep their value between frames, so the 0 has to be sent or the shader
            // would go on reading a field that is no longer updated.
            program.SetFloat("fxInertiaPre", 0.0f);
        }
    }

    // Both hooks run inside the open pass. The first comes after the uniforms and textures above,
    // so an effect can still replace them before the quad is drawn.
    OnBeforeMainDraw();
    quad.Draw();
    OnAfterMainDraw();
}

void FXBase::DrawBlit(const FrameInputs& f) {
    // The blit stretches the scaled image over the host's area, so it needs the host's viewport.
    // It is called only when the blit program and the scaled target were both obtained in this
    // frame.
    RestoreHostViewport(f);
    PassScope pass(Program(Aux::Blit));
    pass.Bind(0, "src", scaledTarget->target.GetColourTexture());
    quad.Draw();
}
