#include "framework/FXBase.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "EmbeddedShaders.h"
#include "debris/DebrisMaterial.h"
#include "diagnostics/PassTimer.h"
#include "runtime/PassScope.h"
#include "framework/ShaderAssembly.h"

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

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Construction
// ---------------------------------------------------------------------------
FXBase::FXBase() : ffglqs::Effect(false) {
    SetMinInputs(1);
    SetMaxInputs(1);
}

void FXBase::EnableHistory(int frames, float scale, float interval) {
    historyFrames = std::clamp(frames, 0, 4);
    historyScale = scale;
    historyInterval = interval;
}

void FXBase::EnablePre(float scale, double pixelCap, int fixedWidth, int fixedHeight) {
    preEnabled = true;
    preScale = scale;
    prePixelCap = pixelCap;
    preFixedSize[0] = fixedWidth;
    preFixedSize[1] = fixedHeight;
}

void FXBase::EnableState(float scale, int iterations) {
    stateEnabled = true;
    stateScale = scale;
    stateIterations = std::max(1, iterations);
}

void FXBase::SetupEffect(const std::string& body, bool withStudio3D, int material, int maskPreset) {
    defaultMaterial = std::clamp(material, 0, 9);

    if (!FindParam("Motion_Sens")) {
        AddOption(*this, "Motion_Mode", {"No Motion", "Motion"}, 0);
        AddRange(*this, "Motion", 1.0f, 0.0f, 1.0f);
        AddRange(*this, "Motion_Sens", 0.6f, 0.0f, 1.0f);
        AddRange(*this, "Motion_Decay", 0.92f, 0.0f, 0.99f);
        motionReveal = true;
        motionAnalysis = true;
    } else {
        motionReveal = false;
    }

    genericInertia = !BodyUsesInertia(body);

    if (withStudio3D) AddRange(*this, "Studio_3D", 0.0f, 0.0f, 1.0f);

    const int scopeDefault = maskPreset == 2 ? 0 : 1;
    const int maskSourceDefault = maskPreset == 1 ? 1 : 0;
    AddRange(*this, "Debris", 0.35f, 0.0f, 1.0f);
    AddRange(*this, "Collide", 1.0f, 0.0f, 1.0f);
    AddRange(*this, "Ground", 1.0f, 0.0f, 1.0f);
    AddOption(*this, "Material",
              {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks",
               "Sand Dust", "Digital"},
              0);
    AddRange(*this, "Edge_Smooth", 0.8f, 0.0f, 1.0f);
    AddRange(*this, "Inertia", 1.0f, 0.0f, 2.0f);
    AddOption(*this, "Scope", {"Full Frame", "Person"}, scopeDefault);
    AddOption(*this, "Mask_Source", {"Alpha (VovOzuri)", "Luma Key"}, maskSourceDefault);
    AddRange(*this, "Luma_Key", 0.12f, 0.0f, 1.0f);
    AddOption(*this, "Render_Scale", {"Auto", "Full", "75%", "50%"}, 0);

    for (FFUInt32 i = 0; i < GetNumParams(); ++i) {
        std::string display = FindParamInfo(i)->name;
        std::replace(display.begin(), display.end(), '_', ' ');
        SetParamDisplayName(i, display, false);
    }

    fragmentBody = AssembleMainSource(body, genericInertia, withStudio3D, motionReveal);
    if (preEnabled) preFragmentSource = AssemblePreSource(body);
    if (stateEnabled) stateFragmentSource = AssembleStateSource(body);
}

float FXBase::ParamOr(const char* name, float fallback) const {
    const ffglqs::Param* p = FindParam(name);
    return p ? p->GetValue() : fallback;
}

// ---------------------------------------------------------------------------
// [SECTION] GL set-up and teardown
// ---------------------------------------------------------------------------
FFResult FXBase::Init() {
    if (!maskProgram.Compile(kQuadVS, nullptr, kMaskFS)) return FF_FAIL;
    if (!blurProgram.Compile(kQuadVS, nullptr, kBlurFS)) return FF_FAIL;
    if (motionAnalysis && !motionProgram.Compile(kQuadVS, nullptr, kMotionFS)) return FF_FAIL;
    if (stateEnabled && !stateProgram.Compile(vertexSource, BuildFragmentSource(*this, stateFragmentSource)))
        return FF_FAIL;
    if (preEnabled && !preProgram.Compile(vertexSource, BuildFragmentSource(*this, preFragmentSource)))
        return FF_FAIL;
    if (historyFrames > 0 && !captureProgram.Compile(kQuadVS, nullptr, kEchoCopyFS)) return FF_FAIL;
    if (!physProgram.Compile(kQuadVS, nullptr, kPhysFS)) return FF_FAIL;
    if (!stabProgram.Compile(kQuadVS, nullptr, kStabFS)) return FF_FAIL;
    if (!fieldStabProgram.Compile(kQuadVS, nullptr, kFieldStabFS)) return FF_FAIL;
    if (genericInertia && !inertiaProgram.Compile(kQuadVS, nullptr, kInertiaFS)) return FF_FAIL;
    return FF_SUCCESS;
}

void FXBase::Clean() {
    maskProgram.Release();
    blurProgram.Release();
    fieldTarget.Release();
    blurTarget.Release();
    motionProgram.Release();
    for (RenderTarget& t : motionPair) t.Release();
    physProgram.Release();
    stabProgram.Release();
    fieldStabProgram.Release();
    revealProgram.Release();
    for (RenderTarget& t : stabPair) t.Release();
    for (RenderTarget& t : fieldPair) t.Release();
    for (RenderTarget& t : revealPair) t.Release();
    stabSize = Size2{};

    ReleaseDebrisRender();  // DEBRIS: render, atlas, piece and tile programs and targets, debrisSource
    blitProgram.Release();
    ReleaseSharedTarget(scaledTarget);
    scaledTargetSize = Size2{};

    perfStats.Release();
    ReleasePassTimes();

    stabActive = false;
    revealActive = false;

    stateProgram.Release();
    captureProgram.Release();
    for (RenderTarget& t : echoTargets) t.Release();
    historySize = Size2{};
    ringIndex = 0;
    lastCaptureTime = -1.0;

    for (RenderTarget& t : statePair) t.Release();
    stateClock = -1.0;
    stateSize = Size2{};
    preProgram.Release();
    preTarget.Release();
    preSize = Size2{};

    ReleaseDebrisSimulation();  // DEBRIS: simulation program, stage pairs, debrisSize

    for (MultiTarget& m : physDraw) m.Release();
    for (RenderTarget& t : physPair) t.Release();
    for (RenderTarget& t : physVPair) t.Release();
    inertiaTarget.Release();
    inertiaProgram.Release();

    blitProgramFailed = false;
    revealProgramFailed = false;
    debrisFailed = false;
    fieldSize = Size2{};
}

// ---------------------------------------------------------------------------
// [SECTION] Field targets
// ---------------------------------------------------------------------------
bool FXBase::EnsureFieldTargets(int width, int height) {
    auto ready = [](const RenderTarget& t) { return t.GetFramebuffer() != 0; };
    bool complete = ready(fieldTarget) && ready(blurTarget) && ready(fieldPair[0]) && ready(fieldPair[1]) &&
                    ready(physPair[0]) && ready(physPair[1]) && ready(physVPair[0]) && ready(physVPair[1]) &&
                    physDraw[0].GetFramebuffer() != 0 && physDraw[1].GetFramebuffer() != 0;
    if (motionAnalysis) complete = complete && ready(motionPair[0]) && ready(motionPair[1]);
    if (genericInertia) complete = complete && ready(inertiaTarget);
    if (fieldSize == Size2{width, height} && complete) return true;

    const GLuint w = static_cast<GLuint>(width), h = static_cast<GLuint>(height);
    auto alloc = [w, h](RenderTarget& t) {
        t.Release();
        return t.Initialise(w, h, GL_RGBA16F);
    };
    bool ok = alloc(fieldTarget) && alloc(blurTarget) && alloc(fieldPair[0]) && alloc(fieldPair[1]);
    if (ok && motionAnalysis) ok = alloc(motionPair[0]) && alloc(motionPair[1]);
    for (MultiTarget& m : physDraw) m.Release();
    ok = ok && alloc(physPair[0]) && alloc(physPair[1]) && alloc(physVPair[0]) && alloc(physVPair[1]);
    for (int side = 0; side < 2 && ok; ++side) {
        const RenderTarget* outputs[2] = {&physVPair[side], &physPair[side]};
        ok = physDraw[side].Initialise(outputs, 2);
    }
    if (ok && genericInertia) ok = alloc(inertiaTarget);
    if (!ok) {
        fieldSize = Size2{};
        return false;
    }

    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    for (RenderTarget* t : {&motionPair[0], &motionPair[1], &physPair[0], &physPair[1], &physVPair[0], &physVPair[1]}) {
        if (t->GetFramebuffer()) ClearTarget(*t);
    }
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);

    fieldSize = Size2{width, height};
    fieldWarm = 2;
    motionWarm = 2;
    physWarm = 2;
    physClock = -1.0;
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] Render
// ---------------------------------------------------------------------------
void FXBase::RestoreHostViewport(const FrameInputs& f) const {
    glViewport(f.viewport[0], f.viewport[1], f.viewport[2], f.viewport[3]);
}

FFResult FXBase::Render(ProcessOpenGLStruct* frameData) {
    // 1-2: input and field size.
    if (!frameData || frameData->numInputTextures == 0 || !frameData->inputTextures ||
        !frameData->inputTextures[0])
        return FF_FAIL;
    FrameInputs f;
    f.input = frameData->inputTextures[0];
    f.effectiveInput = f.input->Handle;
    ffglqs::MaxUV(*f.input, f.maxUV[0], f.maxUV[1]);
    f.fieldHeight = FieldHeightFor(viewport.width, viewport.height);
    f.fieldTexel[0] = 1.0f / kFieldWidth;
    f.fieldTexel[1] = 1.0f / static_cast<float>(f.fieldHeight);
    if (!EnsureFieldTargets(kFieldWidth, f.fieldHeight)) return FF_FAIL;

    // 3: mask mode.
    f.maskMode = ParamOr("Mask_Source", 0.0f);
    const ffglqs::Param* scope = FindParam("Scope");
    if (scope && scope->GetValue() < 0.5f) f.maskMode = 2.0f;
    f.lumaKey = ParamOr("Luma_Key", 0.12f);

    // 4: host viewport and render scale.
    glGetIntegerv(GL_VIEWPORT, f.viewport);
    PerfFrameBegin(perfStats);
    const ffglqs::Param* renderScale = FindParam("Render_Scale");
    f.scale = RenderScaleFactor(renderScale != nullptr, renderScale ? renderScale->GetValue() : 0.0f, f.viewport[2],
                                f.viewport[3]);
    f.scaled = ScaledSize(f.viewport[2], f.viewport[3], f.scale);
    f.inertiaPre =
        genericInertia && static_cast<double>(f.scaled.width) * static_cast<double>(f.scaled.height) > 4000000.0;
    beatAdvancedThisFrame = false;

    // 5: "stab".
    MarkPassGroup(kPassStab);
    f.edgeSmooth = ParamOr("Edge_Smooth", 0.8f);
    f.stabBase = StabiliserBase(f.edgeSmooth, frameDt);
    f.revealWanted = motionReveal && ParamOr("Motion_Mode", 0.0f) > 0.5f && ParamOr("Motion", 1.0f) > 0.001f;
    RunStabiliser(f);

    // 6: "fields".
    MarkPassGroup(kPassFields);
    RunFieldPasses(f);
    if (motionAnalysis) RunMotionPass(f);
    const double now = hostTime;
    frameDt = FrameDtStep(now, physClock);
    physClock = now;
    RunPhysicsPasses(f);
    RunInertiaPass(f);
    RestoreHostViewport(f);
    OnFieldsReady();

    // 7-9: "hist", "pre", "state".
    MarkPassGroup(kPassHist);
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

    // 10: "main", with the output chosen.
    MarkPassGroup(kPassMain);
    const bool debrisWanted = DebrisWanted(ParamOr("Material", 0.0f), ParamOr("Debris", 0.0f));
    const bool debrisActive = debrisWanted && EnsureDebrisTargets(f.scaled, Size2{f.viewport[2], f.viewport[3]});
    bool scaledOutput = false;
    if (debrisActive) {
        DrawMainPass(f, &debrisSource->target);
    } else {
        if (f.scale < 0.999f) {
            if (!blitProgram.IsReady() && !blitProgramFailed) {
                blitProgramFailed = !blitProgram.Compile(kQuadVS, nullptr, kBlitFS);
            }
            if (blitProgram.IsReady() && AcquireSharedTarget(scaledTarget, f.scaled.width, f.scaled.height)) {
                scaledTargetSize = f.scaled;
                scaledOutput = true;
            } else {
                scaledTargetSize = Size2{};
            }
        }
        DrawMainPass(f, scaledOutput ? &scaledTarget->target : nullptr);
    }

    // 11: "blit".
    MarkPassGroup(kPassBlit);
    if (scaledOutput) DrawBlit(f);

    // 12: "debris".
    MarkPassGroup(kPassDebris);
    if (debrisActive) RenderDebris(f);

    // 13: exit state and diagnostics.
    glActiveTexture(GL_TEXTURE0);
    ReportPassTimes();
    PerfFrameEnd(perfStats, f.viewport[2], f.viewport[3], f.scale);
    return FF_SUCCESS;
}

// ---------------------------------------------------------------------------
// [SECTION] Main pass and blit
// ---------------------------------------------------------------------------
void FXBase::AdvanceBeat(FrameInputs& f) {
    if (!beatAdvancedThisFrame) {
        barCount = AdvanceBarCount(barCount, lastBarPhase, barPhase);
        lastBarPhase = barPhase;
        beatAdvancedThisFrame = true;
    }
    f.beatClock = barCount + barPhase;
}

void FXBase::DrawMainPass(FrameInputs& f, RenderTarget* target) {
    AdvanceBeat(f);
    // Cases with a target: bind it (previous binding restored), clear it.
    GLuint framebuffer = 0;
    if (target) framebuffer = target->GetFramebuffer();
    GLint previousDraw = 0, previousRead = 0;
    if (target) {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDraw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, static_cast<GLsizei>(target->GetWidth()), static_cast<GLsizei>(target->GetHeight()));
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    {
        ScopedShaderBinding shaderBinding(shader.GetGLID());
        BoundTextures textures(shader);
        textures.Bind(0, "inputTexture", f.effectiveInput);
        shader.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
        shader.SetVec2("fieldTexel", f.fieldTexel[0], f.fieldTexel[1]);
        if (target)
            shader.SetVec2("resolution", static_cast<float>(target->GetWidth()),
                           static_cast<float>(target->GetHeight()));
        textures.Bind(1, "maskField", fieldPair[fieldIndex].GetColourTexture());
        shader.SetFloat("beatClock", f.beatClock);

        if (motionAnalysis) textures.Bind(3, "motionField", motionPair[motionIndex].GetColourTexture());
        if (preEnabled && preSize.width > 0) {
            textures.Bind(4, "preTex", preTarget.GetColourTexture());
            shader.SetVec2("preTexel", 1.0f / static_cast<float>(preSize.width),
                           1.0f / static_cast<float>(preSize.height));
        }
        textures.Bind(5, "physField", physPair[physIndex].GetColourTexture());
        if (motionReveal && revealPair[0].GetFramebuffer() && revealPair[1].GetFramebuffer())
            textures.Bind(6, "revealField", revealPair[revealIndex].GetColourTexture());
        if (stateEnabled && stateSize.width > 0) {
            textures.Bind(8, "stateTex", statePair[stateIndex].GetColourTexture());
            shader.SetVec2("stateTexel", 1.0f / static_cast<float>(stateSize.width),
                           1.0f / static_cast<float>(stateSize.height));
            shader.SetFloat("stateDt", stateDt);
        }
        if (historyFrames > 0 && historySize.width > 0) {
            static const char* const kEchoNames[4] = {"echoTex0", "echoTex1", "echoTex2", "echoTex3"};
            float ages[4];
            for (int i = 0; i < 4; ++i) {
                const int slot = EchoSlot(i, historyFrames, ringIndex);
                textures.Bind(static_cast<GLuint>(9 + i), kEchoNames[i], echoTargets[slot].GetColourTexture());
                ages[i] = static_cast<float>(std::max(0.0, hostTime - captureTimes[slot]));
            }
            shader.SetVec4("echoAge", ages[0], ages[1], ages[2], ages[3]);
            shader.SetInt("echoCount", historyFrames);
        }
        if (genericInertia) {
            if (f.inertiaPre) {
                textures.Bind(15, "inertiaField", inertiaTarget.GetColourTexture());
                shader.SetFloat("fxInertiaPre", 1.0f);
            } else {
                shader.SetFloat("fxInertiaPre", 0.0f);
            }
        }

        OnBeforeMainDraw();
        quad.Draw();
        OnAfterMainDraw();
    }
    if (target) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previousDraw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
        RestoreHostViewport(f);
    }
}

void FXBase::DrawBlit(const FrameInputs& f) {
    RestoreHostViewport(f);
    ScopedShaderBinding shaderBinding(blitProgram.GetGLID());
    BoundTextures textures(blitProgram);
    textures.Bind(0, "src", scaledTarget->target.GetColourTexture());
    quad.Draw();
}
