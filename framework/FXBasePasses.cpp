// The auxiliary passes of FXBase's frame, in frame order: input stabiliser and
// reveal ("stab"), mask field, motion, physics and inertia ("fields"), past
// frames ("hist"), pre and state passes.
#include <algorithm>
#include <cmath>

#include "EmbeddedShaders.h"
#include "framework/FXBase.h"
#include "runtime/PassScope.h"

namespace {

// Rescales a factor given per 60 Hz frame to the real frame length: 0.92 stays 0.92 at 1/60 s and
// becomes 0.92^2 = 0.8464 at 1/30 s, so trails fade at the same speed at each frame rate. The
// clamp keeps the base out of the negatives for pow, and below 1 so that a trail cannot last for
// ever.
float Decay(float value, float frameDt) { return std::pow(std::clamp(value, 0.0f, 0.999f), 60.0f * frameDt); }

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] "stab": input stabiliser and reveal
// ---------------------------------------------------------------------------
void FXBase::RunStabiliser(FrameInputs& f) {
    const bool person = ParamOr(fxparam::kScope, 1.0f) >= 0.5f;
    const bool smooth = person && f.edgeSmooth > 0.001f;
    // The reveal needs the stabiliser's two sides, so the pass runs for either of the two. When
    // neither is wanted, effectiveInput stays as the caller set it, and the cleared flags make the
    // next activation count as a fresh start.
    if (!smooth && !f.revealWanted) {
        stabActive = false;
        revealActive = false;
        return;
    }
    // After a pause both pairs still hold the picture from before it, so their history must be
    // ignored until it has been rewritten.
    if (!stabActive) {
        stabPair.RestartWarmUp();
        revealPair.RestartWarmUp();
    }
    // The reveal can be switched on while the stabiliser is already running; then only its own
    // history is stale.
    if (f.revealWanted && !revealActive) revealPair.RestartWarmUp();
    stabActive = true;
    revealActive = f.revealWanted;

    const Size2 size = StabiliserSize(f.input->Width, f.input->Height, f.input->HardwareWidth, f.input->HardwareHeight,
                                      f.scale, f.scaled);
    // The reveal pair shares stabSize, so it is dropped here and made again below if it is wanted.
    // On failure stabSize becomes 0 x 0, which StabiliserSize never returns, so the next frame
    // tries again; this frame goes on with the unstabilised input.
    if (size != stabSize || !stabPair.IsReady()) {
        revealPair.Release();
        stabPair.RestartWarmUp();
        revealPair.RestartWarmUp();
        if (!stabPair.Allocate(size, GL_RGBA8)) {
            stabSize = Size2{};
            return;
        }
        // Cleared on allocation: the colour fallback reads the previous side.
        stabPair.Clear();
        stabSize = size;
    }

    // Stays false when the program or the targets cannot be had; the stabiliser then still runs
    // and only the reveal is left out.
    bool revealReady = false;
    if (f.revealWanted) {
        if (ProgramOnDemand(Aux::Reveal, revealProgramFailed)) {
            revealReady = revealPair.IsReady();
            if (!revealReady) {
                revealPair.RestartWarmUp();
                revealReady = revealPair.Allocate(stabSize, GL_RGBA8);
                if (revealReady) {
                    revealPair.Clear();
                } else {
                    // Allocate can fail with one side already made; releasing both gives that
                    // memory back.
                    revealPair.Release();
                }
            }
        }
    }

    {
        ShaderProgram& program = Program(Aux::Stab);
        // Reads the current side and writes the other, since GL leaves sampling a texture that is
        // also being drawn to undefined.
        PassScope pass(program, stabPair.Next());
        pass.Bind(0, "inputTexture", f.input->Handle);
        pass.Bind(1, "prevTex", stabPair.CurrentTexture());
        program.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
        // The complement of the previous frame's share: Edge_Smooth 0.8 at 60 fps gives 0.9 * 0.8
        // = 0.72 in StabiliserBase, hence 0.28 here.
        program.SetFloat("amin", 1.0f - f.stabBase);
        program.SetFloat("warm", stabPair.WarmUniform());
        quad.Draw();
    }
    // Flips once the scope has closed. From here CurrentTexture() is the new picture and
    // PreviousTexture() the one before, which is the order RunReveal relies on.
    stabPair.Flip();
    f.effectiveInput = stabPair.CurrentTexture();

    if (revealReady && motionReveal) RunReveal(f);
}

// Compares the stabiliser's two sides and carries the result on in its own pair. It must follow
// the stabiliser's flip of the same frame and needs both pairs allocated at stabSize.
void FXBase::RunReveal(FrameInputs& f) {
    const float sens = ParamOr(fxparam::kMotionSens, fxparam::kMotionSensDefault);
    const float decay = Decay(ParamOr(fxparam::kMotionDecay, fxparam::kMotionDecayDefault), frameDt);
    {
        ShaderProgram& program = Program(Aux::Reveal);
        PassScope pass(program, revealPair.Next());
        pass.Bind(0, "curTex", stabPair.CurrentTexture());
        pass.Bind(1, "prevTex", stabPair.PreviousTexture());
        pass.Bind(2, "histTex", revealPair.CurrentTexture());
        program.SetVec2("texel", 1.0f / static_cast<float>(stabSize.width), 1.0f / static_cast<float>(stabSize.height));
        program.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
        // Higher sensitivity lowers the threshold: 0.14 at 0, 0.074 at the default 0.6 and 0.03 at
        // 1.
        program.SetFloat("thr", 0.14f - 0.11f * sens);
        program.SetFloat("decay", decay);
        // Both histories must be usable. After a joint restart the stabiliser has already flipped
        // when this is read, so the second frame gives 0 * 1 and the third is the first to give 1.
        program.SetFloat("warm", revealPair.WarmUniform() * stabPair.WarmUniform());
        quad.Draw();
    }
    revealPair.Flip();
}

// ---------------------------------------------------------------------------
// [SECTION] "fields": mask, blurs, field stabiliser
// ---------------------------------------------------------------------------
void FXBase::RunFieldPasses(FrameInputs& f) {
    {
        // The mask is drawn raw into fieldTarget, which the second blur pass below overwrites;
        // only the blurred version leaves this method.
        ShaderProgram& program = Program(Aux::Mask);
        PassScope pass(program, fieldTarget);
        pass.Bind(0, "inputTexture", f.effectiveInput);
        program.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
        program.SetVec2("fieldTexel", f.fieldTexel[0], f.fieldTexel[1]);
        program.SetFloat("maskMode", f.maskMode);
        program.SetFloat("lumaKey", f.lumaKey);
        quad.Draw();
    }
    // One program blurs in two steps, across into blurTarget and then down back into fieldTarget.
    // The extra target is needed because a pass cannot read the texture it writes.
    ShaderProgram& blur = Program(Aux::Blur);
    {
        PassScope pass(blur, blurTarget);
        pass.Bind(0, "src", fieldTarget.GetColourTexture());
        blur.SetVec2("dir", 1.0f / kFieldWidth, 0.0f);
        blur.SetFloat("passIndex", 0.0f);
        quad.Draw();
    }
    {
        PassScope pass(blur, fieldTarget);
        pass.Bind(0, "src", blurTarget.GetColourTexture());
        blur.SetVec2("dir", 0.0f, f.fieldTexel[1]);
        blur.SetFloat("passIndex", 1.0f);
        quad.Draw();
    }
    {
        ShaderProgram& program = Program(Aux::FieldStab);
        PassScope pass(program, fieldPair.Next());
        pass.Bind(0, "curTex", fieldTarget.GetColourTexture());
        pass.Bind(1, "prevTex", fieldPair.CurrentTexture());
        // Uses the same 0.001 threshold as RunStabiliser but does not look at Scope. Below it amin
        // is 1, as it would be for a stabBase of 0. The pass still runs then, because the physics
        // passes read fieldPair and not fieldTarget.
        program.SetFloat("amin", f.edgeSmooth > 0.001f ? 1.0f - f.stabBase : 1.0f);
        program.SetFloat("warm", fieldPair.WarmUniform());
        quad.Draw();
    }
    fieldPair.Flip();
}

// ---------------------------------------------------------------------------
// [SECTION] "fields": motion, physics, inertia
// ---------------------------------------------------------------------------
void FXBase::RunMotionPass(FrameInputs& f) {
    {
        ShaderProgram& program = Program(Aux::Motion);
        PassScope pass(program, motionPair.Next());
        pass.Bind(0, "inputTexture", f.effectiveInput);
        // The pass is fed its own last output, so the warm-up has to hide whatever the pair
        // contained before.
        pass.Bind(1, "prevTex", motionPair.CurrentTexture());
        program.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
        program.SetVec2("fieldTexel", f.fieldTexel[0], f.fieldTexel[1]);
        program.SetFloat("sens", ParamOr(fxparam::kMotionSens, fxparam::kMotionPassSensFallback));
        program.SetFloat("decay", Decay(ParamOr(fxparam::kMotionDecay, fxparam::kMotionPassDecayFallback), frameDt));
        program.SetFloat("warm", motionPair.WarmUniform());
        quad.Draw();
    }
    motionPair.Flip();
}

// Needs the field pair already flipped by RunFieldPasses. The flow target is filled first because
// the physics draw samples it, and both steps see the velocity of the previous frame, as the pairs
// flip only at the end.
void FXBase::RunPhysicsPasses(FrameInputs& f) {
    const float inertia = ParamOr(fxparam::kInertia, fxparam::kInertiaDefault);
    {
        // Float targets: the gradients reach hundreds and the flow subtracts close values.
        ShaderProgram& program = Program(Aux::FlowPrep);
        PassScope pass(program, flowTarget);
        pass.Bind(0, "fieldTex", fieldPair.CurrentTexture());
        pass.Bind(1, "physVTex", physVPair.CurrentTexture());
        program.SetVec2("fieldTexel", f.fieldTexel[0], f.fieldTexel[1]);
        program.SetFloat("margin", static_cast<float>(kFlowMargin));
        quad.Draw();
    }
    {
        // One draw writes the velocity pair and the physics pair.
        ShaderProgram& program = Program(Aux::Phys);
        // The framebuffer is chosen by physPair's index alone but also writes physVPair's next
        // side. The two indices must therefore stay equal, or the draw would sample a texture it
        // is writing.
        const MultiTarget& out = physDraw[1 - physPair.index];
        PassScope pass(program, out.GetFramebuffer(), out.GetWidth(), out.GetHeight());
        pass.Bind(0, "fieldTex", fieldPair.CurrentTexture());
        pass.Bind(1, "physTex", physPair.CurrentTexture());
        pass.Bind(2, "physVTex", physVPair.CurrentTexture());
        pass.Bind(3, "flowTex", flowTarget.GetColourTexture());
        const float flowWidth = static_cast<float>(flowTarget.GetWidth());
        const float flowHeight = static_cast<float>(flowTarget.GetHeight());
        // Scale and offset that place the field inside the flow target with its margins. For a 480
        // texel field in a 488 texel target, the scale is 480/488 = 0.984 and the offset 4/488 =
        // 0.008.
        program.SetVec4("flowMap", kFieldWidth / flowWidth, static_cast<float>(f.fieldHeight) / flowHeight,
                        kFlowMargin / flowWidth, kFlowMargin / flowHeight);
        program.SetVec2("fieldTexel", f.fieldTexel[0], f.fieldTexel[1]);
        program.SetFloat("dt", frameDt);
        program.SetFloat("warm", physPair.WarmUniform());
        program.SetFloat("inertia", inertia);
        quad.Draw();
    }
    // Both pairs flip together to keep their indices equal for the next choice of physDraw.
    physPair.Flip();
    physVPair.Flip();
}

void FXBase::RunInertiaPass(FrameInputs& f) {
    // Written as a negated comparison so that a NaN inertia skips the pass too. It reads
    // physPair's current side, so it belongs after the physics flip.
    if (!f.inertiaPre || !(ParamOr(fxparam::kInertia, fxparam::kInertiaDefault) > 0.0f) || !inertiaTarget.IsReady())
        return;
    ShaderProgram& program = Program(Aux::Inertia);
    PassScope pass(program, inertiaTarget);
    pass.Bind(0, "physTex", physPair.CurrentTexture());
    program.SetFloat("aspYX", static_cast<float>(f.viewport[3]) / static_cast<float>(std::max(1, f.viewport[2])));
    quad.Draw();
}

// ---------------------------------------------------------------------------
// [SECTION] "hist", "pre", "state"
// ---------------------------------------------------------------------------
void FXBase::RunCapture(FrameInputs& f) {
    // Keeps the last n pictures in a ring of targets, adding one per interval. ringIndex is the
    // next slot to write, the convention EchoSlot reads by.
    const int n = historyFrames;
    bool refillAll = false;
    const Size2 size = CappedSize(f.viewport[2], f.viewport[3], historyScale);
    if (size != historySize || !echoTargets[0].IsReady()) {
        bool ok = true;
        // Goes through all four slots so that those past n are freed as well; after one failure no
        // further slot is tried.
        for (int i = 0; i < 4; ++i) {
            echoTargets[i].Release();
            if (i < n && ok)
                ok = echoTargets[i].Initialise(static_cast<GLuint>(size.width), static_cast<GLuint>(size.height),
                                               GL_RGBA8);
        }
        // A partial set is given back at once: the first target stands for the set.
        if (!ok)
            for (RenderTarget& t : echoTargets) t.Release();
        // CappedSize returns at least 8 a side, so a zero size never matches and the allocation is
        // tried again next frame.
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
        // When the host clock runs backwards or leaps ahead, the stored pictures no longer fit the
        // timeline, so each slot gets the current one.
        if (elapsed < 0.0 || elapsed > 1.5) refillAll = true;
    }
    const ffglqs::Param* delay = FindParam(fxparam::kDelay);
    // The floor keeps a Delay near 0 from capturing on each frame at 60 fps: 0.0167 s is below
    // 0.02, so every second frame is taken.
    const double interval = delay ? std::max(0.02, static_cast<double>(delay->GetValue())) : historyInterval;
    if (!echoTargets[0].IsReady()) return;
    if (!refillAll && !(elapsed >= interval)) return;

    const int first = refillAll ? 0 : ringIndex;
    const int last = refillAll ? n - 1 : ringIndex;
    for (int slot = first; slot <= last; ++slot) {
        ShaderProgram& program = Program(Aux::Capture);
        PassScope pass(program, echoTargets[slot]);
        pass.Bind(0, "inputTexture", f.effectiveInput);
        program.SetVec2("maxUV", f.maxUV[0], f.maxUV[1]);
        quad.Draw();
        captureTimes[slot] = now;
    }
    // After a refill all slots hold the same picture, so restarting at 0 is fine: with n = 4
    // EchoSlot then finds the newest in slot 3.
    ringIndex = refillAll ? 0 : (ringIndex + 1) % n;
    lastCaptureTime = now;
}

void FXBase::RunPrePass(FrameInputs& f) {
    // A 1920x1080 output at scale 1 with preScale 0.5 gets the factor 720/1080 instead, so
    // 1280x720 before the pixel cap.
    const Size2 size =
        PreSize(f.viewport[3], f.scale, f.scaled, preScale, prePixelCap, preFixedSize[0], preFixedSize[1]);
    if (size != preSize || !preTarget.IsReady()) {
        preTarget.Release();
        // A fixed size selects full 32-bit floats, a size that follows the output half floats.
        const GLenum format = preFixedSize[0] > 0 ? GL_RGBA32F : GL_RGBA16F;
        preSize = preTarget.Initialise(static_cast<GLuint>(size.width), static_cast<GLuint>(size.height), format)
                      ? size
                      : Size2{};
    }
    if (!preTarget.IsReady()) return;
    AdvanceBeat(f);
    ShaderProgram& preProgram = Program(Aux::Pre);
    PassScope pass(preProgram, preTarget);
    SendStandardUniforms(preProgram);
    SendParameterUniforms(preProgram);
    BindEffectInputs(pass, preProgram, f, false);
    SendFrameUniforms(preProgram, f);
    // The effect body sees the output's size here, not this target's; preTexel carries the
    // target's own step.
    preProgram.SetVec2("resolution", static_cast<float>(f.scaled.width), static_cast<float>(f.scaled.height));
    preProgram.SetVec2("preTexel", 1.0f / static_cast<float>(preSize.width), 1.0f / static_cast<float>(preSize.height));
    quad.Draw();
}

void FXBase::RunStatePasses(FrameInputs& f) {
    const Size2 size = CappedSize(f.viewport[2], f.viewport[3], stateScale);
    bool reallocated = false;
    if (size != stateSize || !statePair.IsReady()) {
        if (statePair.Allocate(size, GL_RGBA16F)) {
            stateSize = size;
            reallocated = true;
        } else {
            stateSize = Size2{};
        }
    }
    const double now = hostTime;
    const double last = stateClock;
    // The state starts again on the first run, a clock that went back, a gap over one second, new
    // targets or a time that is not finite.
    const bool reset = last < 0.0 || now - last < 0.0 || now - last > 1.0 || reallocated || !std::isfinite(now - last);
    // A gap of 0.5 s keeps the state but advances it by only 1/15 s, which limits the size of a
    // step.
    stateDt = reset ? 1.0f / 60.0f : static_cast<float>(std::clamp(now - last, 1.0 / 240.0, 1.0 / 15.0));
    // Stored before the return below, so the clock keeps up even while the targets are missing.
    stateClock = now;
    if (!statePair.IsReady()) return;
    if (reset) {
        statePair.Clear();
    }
    AdvanceBeat(f);
    ShaderProgram& stateProgram = Program(Aux::State);
    // Each iteration reads the result of the one before and gets the whole stateDt, not a share of
    // it.
    for (int i = 0; i < stateIterations; ++i) {
        {
            PassScope pass(stateProgram, statePair.Next());
            SendStandardUniforms(stateProgram);
            SendParameterUniforms(stateProgram);
            stateProgram.SetInt("stateIter", i);
            BindEffectInputs(pass, stateProgram, f, true);
            SendFrameUniforms(stateProgram, f);
            // Bound anew in each iteration because the flip has swapped the sides.
            pass.Bind(kUnitState, "stateTex", statePair.CurrentTexture());
            stateProgram.SetVec2("resolution", static_cast<float>(f.viewport[2]), static_cast<float>(f.viewport[3]));
            stateProgram.SetVec2("stateTexel", 1.0f / static_cast<float>(stateSize.width),
                                 1.0f / static_cast<float>(stateSize.height));
            stateProgram.SetFloat("stateDt", stateDt);
            quad.Draw();
        }
        statePair.Flip();
    }
}
