// The auxiliary passes of FXBase's frame, in frame order: input stabiliser and
// reveal ("stab"), mask field, motion, physics and inertia ("fields"), past
// frames ("hist"), pre and state passes.
#include <algorithm>
#include <cmath>

#include "EmbeddedShaders.h"
#include "framework/FXBase.h"
#include "runtime/PassScope.h"

namespace {

bool AllocatePair(RenderTarget (&pair)[2], Size2 size, GLenum format) {
    for (RenderTarget& t : pair) t.Release();
    return pair[0].Initialise(static_cast<GLuint>(size.width), static_cast<GLuint>(size.height), format) &&
           pair[1].Initialise(static_cast<GLuint>(size.width), static_cast<GLuint>(size.height), format);
}

float Decay(float value, float frameDt) { return std::pow(std::clamp(value, 0.0f, 0.999f), 60.0f * frameDt); }

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] "stab": input stabiliser and reveal
// ---------------------------------------------------------------------------
void FXBase::RunStabiliser(FrameInputs& f) {
    const bool person = ParamOr("Scope", 1.0f) >= 0.5f;
    const bool smooth = person && f.edgeSmooth > 0.001f;
    if (!smooth && !f.revealWanted) {
        stabActive = false;
        revealActive = false;
        return;
    }
    if (!stabActive) {
        stabWarm = 2;
        revealWarm = 2;
    }
    if (f.revealWanted && !revealActive) revealWarm = 2;
    stabActive = true;
    revealActive = f.revealWanted;

    const Size2 size = StabiliserSize(f.input->Width, f.input->Height, f.input->HardwareWidth,
                                      f.input->HardwareHeight, f.scale, f.scaled);
    if (size != stabSize || !stabPair[0].GetFramebuffer()) {
        for (RenderTarget& t : revealPair) t.Release();
        stabWarm = 2;
        revealWarm = 2;
        if (!AllocatePair(stabPair, size, GL_RGBA8)) {
            // Cleared on allocation: the colour fallback reads the previous side.
            stabSize = Size2{};
            return;
        }
        for (RenderTarget& t : stabPair) ClearTarget(t);
        stabSize = size;
    }

    bool revealReady = false;
    if (f.revealWanted) {
        if (!revealProgram.IsReady() && !revealProgramFailed)
            revealProgramFailed = !revealProgram.Compile(kQuadVS, nullptr, kRevealFS);
        if (revealProgram.IsReady()) {
            revealReady = revealPair[0].GetFramebuffer() != 0 && revealPair[1].GetFramebuffer() != 0;
            if (!revealPair[0].GetFramebuffer()) {
                revealWarm = 2;
                revealReady = AllocatePair(revealPair, stabSize, GL_RGBA8);
                if (revealReady) {
                    for (RenderTarget& t : revealPair) ClearTarget(t);
                } else {
                    for (RenderTarget& t : revealPair) t.Release();
                }
            }
        }
    }

    {
        RenderTarget& out = stabPair[1 - stabIndex];
        PassScope pass(stabProgram, out);
        pass.Bind(0, "inputTexture", f.input->Handle);
        pass.Bind(1, "prevTex", stabPair[stabIndex].GetColourTexture());
        stabProgram.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
        stabProgram.SetFloat("amin", 1.0f - f.stabBase);
        stabProgram.SetFloat("warm", stabWarm <= 0 ? 1.0f : 0.0f);
        quad.Draw();
    }
    stabIndex = 1 - stabIndex;
    if (stabWarm > 0) --stabWarm;
    f.effectiveInput = stabPair[stabIndex].GetColourTexture();

    if (revealReady && motionReveal) RunReveal(f);
}

void FXBase::RunReveal(FrameInputs& f) {
    const float sens = ParamOr("Motion_Sens", 0.6f);
    const float decay = Decay(ParamOr("Motion_Decay", 0.92f), frameDt);
    {
        RenderTarget& out = revealPair[1 - revealIndex];
        PassScope pass(revealProgram, out);
        pass.Bind(0, "curTex", stabPair[stabIndex].GetColourTexture());
        pass.Bind(1, "prevTex", stabPair[1 - stabIndex].GetColourTexture());
        pass.Bind(2, "histTex", revealPair[revealIndex].GetColourTexture());
        revealProgram.SetVec2("texel", 1.0f / static_cast<float>(stabSize.width),
                              1.0f / static_cast<float>(stabSize.height));
        revealProgram.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
        revealProgram.SetFloat("thr", 0.14f - 0.11f * sens);
        revealProgram.SetFloat("decay", decay);
        revealProgram.SetFloat("warm", (revealWarm <= 0 && stabWarm <= 0) ? 1.0f : 0.0f);
        quad.Draw();
    }
    revealIndex = 1 - revealIndex;
    if (revealWarm > 0) --revealWarm;
}

// ---------------------------------------------------------------------------
// [SECTION] "fields": mask, blurs, field stabiliser
// ---------------------------------------------------------------------------
void FXBase::RunFieldPasses(FrameInputs& f) {
    {
        PassScope pass(maskProgram, fieldTarget);
        pass.Bind(0, "inputTexture", f.effectiveInput);
        maskProgram.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
        maskProgram.SetVec2("fieldTexel", f.fieldTexel[0], f.fieldTexel[1]);
        maskProgram.SetFloat("maskMode", f.maskMode);
        maskProgram.SetFloat("lumaKey", f.lumaKey);
        quad.Draw();
    }
    {
        PassScope pass(blurProgram, blurTarget);
        pass.Bind(0, "src", fieldTarget.GetColourTexture());
        blurProgram.SetVec2("dir", 1.0f / kFieldWidth, 0.0f);
        blurProgram.SetFloat("passIndex", 0.0f);
        quad.Draw();
    }
    {
        PassScope pass(blurProgram, fieldTarget);
        pass.Bind(0, "src", blurTarget.GetColourTexture());
        blurProgram.SetVec2("dir", 0.0f, f.fieldTexel[1]);
        blurProgram.SetFloat("passIndex", 1.0f);
        quad.Draw();
    }
    {
        PassScope pass(fieldStabProgram, fieldPair[1 - fieldIndex]);
        pass.Bind(0, "curTex", fieldTarget.GetColourTexture());
        pass.Bind(1, "prevTex", fieldPair[fieldIndex].GetColourTexture());
        fieldStabProgram.SetFloat("amin", f.edgeSmooth > 0.001f ? 1.0f - f.stabBase : 1.0f);
        fieldStabProgram.SetFloat("warm", fieldWarm <= 0 ? 1.0f : 0.0f);
        quad.Draw();
    }
    fieldIndex = 1 - fieldIndex;
    if (fieldWarm > 0) --fieldWarm;
}

// ---------------------------------------------------------------------------
// [SECTION] "fields": motion, physics, inertia
// ---------------------------------------------------------------------------
void FXBase::RunMotionPass(FrameInputs& f) {
    {
        PassScope pass(motionProgram, motionPair[1 - motionIndex]);
        pass.Bind(0, "inputTexture", f.effectiveInput);
        pass.Bind(1, "prevTex", motionPair[motionIndex].GetColourTexture());
        motionProgram.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
        motionProgram.SetVec2("fieldTexel", f.fieldTexel[0], f.fieldTexel[1]);
        motionProgram.SetFloat("sens", ParamOr("Motion_Sens", 0.5f));
        motionProgram.SetFloat("decay", Decay(ParamOr("Motion_Decay", 0.9f), frameDt));
        motionProgram.SetFloat("warm", motionWarm <= 0 ? 1.0f : 0.0f);
        quad.Draw();
    }
    motionIndex = 1 - motionIndex;
    if (motionWarm > 0) --motionWarm;
}

void FXBase::RunPhysicsPasses(FrameInputs& f) {
    const float inertia = ParamOr("Inertia", 1.0f);
    {
        // One draw writes the velocity pair and the physics pair.
        const MultiTarget& out = physDraw[1 - physIndex];
        PassScope pass(physProgram, out.GetFramebuffer(), out.GetWidth(), out.GetHeight());
        pass.Bind(0, "fieldTex", fieldPair[fieldIndex].GetColourTexture());
        pass.Bind(1, "physTex", physPair[physIndex].GetColourTexture());
        pass.Bind(2, "physVTex", physVPair[physIndex].GetColourTexture());
        physProgram.SetVec2("fieldTexel", f.fieldTexel[0], f.fieldTexel[1]);
        physProgram.SetFloat("dt", frameDt);
        physProgram.SetFloat("warm", physWarm <= 0 ? 1.0f : 0.0f);
        physProgram.SetFloat("inertia", inertia);
        quad.Draw();
    }
    physIndex = 1 - physIndex;
    if (physWarm > 0) --physWarm;
}

void FXBase::RunInertiaPass(FrameInputs& f) {
    if (!f.inertiaPre || !(ParamOr("Inertia", 1.0f) > 0.0f) || !inertiaTarget.GetFramebuffer()) return;
    PassScope pass(inertiaProgram, inertiaTarget);
    pass.Bind(0, "physTex", physPair[physIndex].GetColourTexture());
    inertiaProgram.SetFloat("aspYX", static_cast<float>(f.viewport[3]) / static_cast<float>(std::max(1, f.viewport[2])));
    quad.Draw();
}

// ---------------------------------------------------------------------------
// [SECTION] "hist", "pre", "state"
// ---------------------------------------------------------------------------
void FXBase::RunCapture(FrameInputs& f) {
    const int n = historyFrames;
    bool refillAll = false;
    const Size2 size = CappedSize(f.viewport[2], f.viewport[3], historyScale);
    if (size != historySize || !echoTargets[0].GetFramebuffer()) {
        bool ok = true;
        for (int i = 0; i < 4; ++i) {
            echoTargets[i].Release();
            if (i < n && ok)
                ok = echoTargets[i].Initialise(static_cast<GLuint>(size.width), static_cast<GLuint>(size.height),
                                               GL_RGBA8);
        }
        historySize = ok ? size : Size2{};
        refillAll = true;
    }
    const double now = hostTime;
    double elapsed;
    if (lastCaptureTime < 0.0) {
        refillAll = true;
        elapsed = 1e9;
    } else {
        elapsed = now - lastCaptureTime;
        if (elapsed < 0.0 || elapsed > 1.5) refillAll = true;
    }
    const ffglqs::Param* delay = FindParam("Delay");
    const double interval = delay ? std::max(0.02, static_cast<double>(delay->GetValue())) : historyInterval;
    if (historySize.width == 0) return;
    if (!refillAll && !(elapsed >= interval)) return;

    const int first = refillAll ? 0 : ringIndex;
    const int last = refillAll ? n - 1 : ringIndex;
    for (int slot = first; slot <= last; ++slot) {
        PassScope pass(captureProgram, echoTargets[slot]);
        pass.Bind(0, "inputTexture", f.effectiveInput);
        captureProgram.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
        quad.Draw();
        captureTimes[slot] = now;
    }
    ringIndex = refillAll ? 0 : (ringIndex + 1) % n;
    lastCaptureTime = now;
}

void FXBase::RunPrePass(FrameInputs& f) {
    const Size2 size = PreSize(f.viewport[3], f.scale, f.scaled, preScale, prePixelCap, preFixedSize[0],
                               preFixedSize[1]);
    if (size != preSize || !preTarget.GetFramebuffer()) {
        preTarget.Release();
        const GLenum format = preFixedSize[0] > 0 ? GL_RGBA32F : GL_RGBA16F;
        preSize = preTarget.Initialise(static_cast<GLuint>(size.width), static_cast<GLuint>(size.height), format)
                      ? size
                      : Size2{};
    }
    if (preSize.width < 1) return;
    AdvanceBeat(f);
    PassScope pass(preProgram, preTarget);
    SendStandardUniforms(preProgram);
    SendParameterUniforms(preProgram);
    pass.Bind(0, "inputTexture", f.effectiveInput);
    pass.Bind(1, "maskField", fieldPair[fieldIndex].GetColourTexture());
    if (motionAnalysis) pass.Bind(3, "motionField", motionPair[motionIndex].GetColourTexture());
    pass.Bind(5, "physField", physPair[physIndex].GetColourTexture());
    preProgram.SetVec2("resolution", static_cast<float>(f.scaled.width), static_cast<float>(f.scaled.height));
    preProgram.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
    preProgram.SetVec2("fieldTexel", f.fieldTexel[0], f.fieldTexel[1]);
    preProgram.SetFloat("beatClock", f.beatClock);
    preProgram.SetVec2("preTexel", 1.0f / static_cast<float>(preSize.width), 1.0f / static_cast<float>(preSize.height));
    quad.Draw();
}

void FXBase::RunStatePasses(FrameInputs& f) {
    const Size2 size = CappedSize(f.viewport[2], f.viewport[3], stateScale);
    bool reallocated = false;
    if (size != stateSize || !statePair[0].GetFramebuffer()) {
        if (AllocatePair(statePair, size, GL_RGBA16F)) {
            stateSize = size;
            reallocated = true;
        } else {
            stateSize = Size2{};
        }
    }
    const double now = hostTime;
    const double last = stateClock;
    const bool reset = last < 0.0 || now - last < 0.0 || now - last > 1.0 || reallocated || !std::isfinite(now - last);
    stateDt = reset ? 1.0f / 60.0f : static_cast<float>(std::clamp(now - last, 1.0 / 240.0, 1.0 / 15.0));
    stateClock = now;
    if (stateSize.width == 0) return;
    if (reset) {
        for (RenderTarget& t : statePair) ClearTarget(t);
    }
    AdvanceBeat(f);
    for (int i = 0; i < stateIterations; ++i) {
        {
            PassScope pass(stateProgram, statePair[1 - stateIndex]);
            SendStandardUniforms(stateProgram);
            SendParameterUniforms(stateProgram);
            stateProgram.SetInt("stateIter", i);
            pass.Bind(0, "inputTexture", f.effectiveInput);
            pass.Bind(1, "maskField", fieldPair[fieldIndex].GetColourTexture());
            if (motionAnalysis) pass.Bind(3, "motionField", motionPair[motionIndex].GetColourTexture());
            if (preEnabled && preSize.width > 0) {
                pass.Bind(4, "preTex", preTarget.GetColourTexture());
                stateProgram.SetVec2("preTexel", 1.0f / static_cast<float>(preSize.width),
                                     1.0f / static_cast<float>(preSize.height));
            }
            pass.Bind(5, "physField", physPair[physIndex].GetColourTexture());
            pass.Bind(8, "stateTex", statePair[stateIndex].GetColourTexture());
            stateProgram.SetVec2("resolution", static_cast<float>(f.viewport[2]), static_cast<float>(f.viewport[3]));
            stateProgram.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
            stateProgram.SetVec2("fieldTexel", f.fieldTexel[0], f.fieldTexel[1]);
            stateProgram.SetFloat("beatClock", f.beatClock);
            stateProgram.SetVec2("stateTexel", 1.0f / static_cast<float>(stateSize.width),
                                 1.0f / static_cast<float>(stateSize.height));
            stateProgram.SetFloat("stateDt", stateDt);
            quad.Draw();
        }
        stateIndex = 1 - stateIndex;
    }
}
