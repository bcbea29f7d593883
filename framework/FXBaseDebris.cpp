// The debris group of the frame pipeline: switching on (targets and programs),
// the per-frame values, the simulation, atlas and render passes, and teardown.
#include "debris/DebrisMaterial.h"
#include "framework/FXBase.h"

bool FXBase::EnsureDebrisTargets(Size2 size, Size2 hostSize, int materialRow) {
    if (size.width <= 0 || size.height <= 0) return false;
    if (!debris.ProgramsReady()) {
        // Compiled on the first frame that wants debris; a failure latches until GL teardown.
        if (debrisFailed) return false;
        if (!debris.CompilePrograms()) {
            debrisFailed = true;
            return false;
        }
    }
    if (!AcquireSharedTarget(debrisSource, size.width, size.height)) return false;
    // The state and atlas have fixed sizes: a new render size keeps the pieces in flight.
    if (!debris.TargetsReady() && !debris.CreateTargets()) return false;
    // The render draws at the host viewport and keeps its piece lists and layers at that size.
    const DebrisMaterial& material = kDebrisMaterials[materialRow];
    if (!debris.EnsureViewTargets(hostSize.width, hostSize.height, DebrisMaterialGlows(material),
                                  debris.LayerScale(material, hostSize.height)))
        return false;
    debrisSize = size;
    return true;
}

int FXBase::CurrentDebrisRow() const {
    return ResolveDebrisMaterial(RoundHalfAway(ParamOr(fxparam::kMaterial, 0.0f)), defaultMaterial);
}

void FXBase::RenderDebris(FrameInputs& f, int materialRow) {
    if (!debrisSource) return;

    const float aspect = DebrisAspect(debrisSize.width, debrisSize.height);
    const float inertia = ParamOr(fxparam::kInertia, fxparam::kInertiaDefault);
    debris.debrisTime = NextDebrisTime(debris.debrisTime, frameDt);
    debris.debrisFrame = NextDebrisFrame(debris.debrisFrame);
    const float seed = DebrisSeed(debris.debrisFrame);

    const GLuint fxTex = debrisSource->target.GetColourTexture();
    DebrisSimInputs sim;
    sim.fxTex = fxTex;
    sim.physTex = physPair.CurrentTexture();
    sim.fieldTex = fieldPair.CurrentTexture();
    sim.motionTex = motionAnalysis ? motionPair.CurrentTexture() : sim.fieldTex;
    sim.material = &kDebrisMaterials[materialRow];
    sim.collide = ParamOr(fxparam::kCollide, 1.0f);
    sim.ground = ParamOr(fxparam::kGround, 1.0f);
    sim.dt = frameDt;
    sim.amount = ParamOr(fxparam::kDebris, 0.0f);
    sim.inertia = inertia;
    sim.seed = seed;
    sim.aspect = aspect;
    sim.useMotion = motionAnalysis ? 1.0f : 0.0f;
    debris.Simulate(sim, quad);

    // The host's framebuffer is bound again; draw the final picture at its viewport.
    RestoreHostViewport(f);
    DebrisRenderInputs render;
    render.fxTex = fxTex;
    render.materialRow = materialRow;
    render.lastDt = frameDt;
    render.aspect = aspect;
    render.ptime = debris.debrisTime;
    for (int i = 0; i < 4; ++i) render.viewport[i] = f.viewport[i];
    debris.Draw(render, quad);
}

void FXBase::ReleaseDebrisRender() {
    debris.ReleaseRender();
    ReleaseSharedTarget(debrisSource);
}

void FXBase::ReleaseDebrisSimulation() {
    debris.ReleaseSimulation();
    debrisSize = Size2{};
}
