// The effect framework every effect derives from: its parameters, its switches
// and the per-frame pipeline of GPU passes around the effect's main pass.
#pragma once

#include <string>
#include <vector>

#include "debris/DebrisSystem.h"
#include "diagnostics/PerfLog.h"
#include "framework/FrameworkParams.h"
#include "framework/PingPong.h"
#include "framework/PipelineMath.h"
#include "framework/SharedTargetCache.h"
#include "runtime/Plugin.h"
#include "runtime/RenderTarget.h"
#include "runtime/ShaderProgram.h"

// The pipeline's auxiliary programs, in the order Init compiles them (the
// reveal and blit programs are compiled on first need instead).
enum class Aux : int {
    Mask,
    Blur,
    Motion,
    State,
    Pre,
    Capture,
    FlowPrep,
    Phys,
    Stab,
    FieldStab,
    Inertia,
    Reveal,
    Blit,
    Count
};

// Texture units of the textures the effect programs read (main, pre and
// state). The auxiliary passes bind their own inputs on units 0, 1, 2, 3 in
// the order they list them.
enum TextureUnit : GLuint {
    kUnitInput = 0,    // inputTexture
    kUnitMask = 1,     // maskField
    kUnitMotion = 3,   // motionField
    kUnitPre = 4,      // preTex
    kUnitPhys = 5,     // physField
    kUnitReveal = 6,   // revealField
    kUnitState = 8,    // stateTex
    kUnitEcho0 = 9,    // echoTex0 .. echoTex3 on 9 .. 12
    kUnitInertia = 15  // inertiaField
};

// What an effect asks of the framework when it sets up (SetupEffect).
struct EffectSetup {
    // Where the person mask comes from at first: the input's alpha on a person,
    // a luma key on a person, or no person at all (the whole frame).
    enum class Mask { PersonAlpha, PersonLumaKey, FullFrame };

    bool studio3D = false;                  // the Studio_3D parameter and the studio look
    int defaultMaterial = kDebrisFragment;  // the debris the Material options "None" and "Auto" stand for
    Mask mask = Mask::PersonAlpha;
};

class FXBase : public ffglqs::Effect {
public:
    FXBase();
    ~FXBase() override = default;

    FFResult Init() override;
    FFResult Render(ProcessOpenGLStruct* frame) override;
    void Clean() override;

    // Hooks for effects, all empty here.
    virtual void OnBeforeMainDraw() {}
    virtual void OnAfterMainDraw() {}
    virtual void OnFieldsReady() {}

    // The last call of an effect's constructor: framework parameters, display
    // names and the assembled fragment sources.
    void SetupEffect(const std::string& body, const EffectSetup& setup);
    void EnableHistory(int frames, float scale = 0.5f, float interval = 0.1f);
    void EnablePre(float scale = 0.5f, double pixelCap = 1036800.0, int fixedWidth = 0, int fixedHeight = 0);
    void EnableState(float scale = 1.0f, int iterations = 1);

    bool EnsureFieldTargets(int width, int height);

    // Names a float parameter whose value 0.0 switches a costly part of the main
    // program off. While every such parameter is at 0.0 the frame draws a variant
    // with them frozen as constants (see leanShaders). Before GL set-up.
    void AddZeroSwitch(const char* name);
    // The main program's source with the zero switches (all but live, when
    // given) and fxInertiaPre frozen at 0.0.
    std::string LeanMainSource(const ffglqs::Param* live = nullptr) const;

    // ---- configuration (constant after construction) ----
    int defaultMaterial = 0;      // debris material used while Material is None/Auto
    bool motionReveal = false;    // the framework's motion parameters exist
    bool motionAnalysis = false;  // the motion-field pass runs
    bool genericInertia = false;  // the body does not read the physics itself
    int historyFrames = 0;        // past frames kept, 0..4
    float historyScale = 0.5f;
    float historyInterval = 0.1f;  // seconds
    bool preEnabled = false;
    float preScale = 0.5f;
    double prePixelCap = 1036800.0;
    int preFixedSize[2] = {0, 0};
    bool stateEnabled = false;
    float stateScale = 1.0f;
    int stateIterations = 1;
    std::string preFragmentSource;
    std::string stateFragmentSource;

protected:
    // ---- per-frame values shared by the passes of one render ----
    struct FrameInputs {
        const FFGLTextureStruct* input = nullptr;
        GLuint effectiveInput = 0;  // stabilised copy or the host's texture
        float maxUV[2] = {1.0f, 1.0f};
        int fieldHeight = 16;
        float fieldTexel[2] = {1.0f / kFieldWidth, 1.0f / 16.0f};
        GLint viewport[4] = {0, 0, 0, 0};  // host viewport at entry
        float scale = 1.0f;
        Size2 scaled;
        bool inertiaPre = false;
        float maskMode = 0.0f;
        float lumaKey = 0.12f;
        float stabBase = 0.0f;  // (0.9 e)^(60 frameDt) with the previous frameDt
        float edgeSmooth = 0.8f;
        bool revealWanted = false;
        float beatClock = 0.0f;
    };

    // Value of a parameter by name, or fallback when the effect has none.
    float ParamOr(const char* name, float fallback) const;
    void RestoreHostViewport(const FrameInputs& f) const;

    // Passes, in frame order.
    void RunStabiliser(FrameInputs& f);
    void RunReveal(FrameInputs& f);
    void RunFieldPasses(FrameInputs& f);
    void RunMotionPass(FrameInputs& f);
    void RunPhysicsPasses(FrameInputs& f);
    void RunInertiaPass(FrameInputs& f);
    void RunCapture(FrameInputs& f);
    void RunPrePass(FrameInputs& f);
    void RunStatePasses(FrameInputs& f);
    void DrawMainPass(FrameInputs& f, RenderTarget* target);
    // Bindings and draw with program bound and the target in force.
    void DrawMain(PassScope& pass, ShaderProgram& program, const FrameInputs& f, const RenderTarget* target);
    // What every effect program (main, pre, state) reads: the input, the mask,
    // motion (when analysed) and physics fields, and with withPre the pre
    // pass's output when there is one.
    void BindEffectInputs(PassScope& pass, ShaderProgram& program, const FrameInputs& f, bool withPre) const;
    // The frame's values every effect program (main, pre, state) is sent
    // beside its inputs: maxUV, fieldTexel and beatClock.
    void SendFrameUniforms(ShaderProgram& program, const FrameInputs& f) const;
    // The main program for this frame: a lean variant when it fits the
    // parameters, else the full one.
    ShaderProgram& MainProgramFor(const FrameInputs& f);
    void DrawBlit(const FrameInputs& f);
    void AdvanceBeat(FrameInputs& f);

    // DEBRIS: routing decision, the passes that draw the final picture, and teardown.
    // size: the render size of the effect output; hostSize: the host viewport the debris is drawn at.
    // materialRow: the frame's row of kDebrisMaterials, from CurrentDebrisRow.
    bool EnsureDebrisTargets(Size2 size, Size2 hostSize, int materialRow);
    void RenderDebris(FrameInputs& f, int materialRow);
    // The row the Material parameter picks ("None" and "Auto" give the default).
    int CurrentDebrisRow() const;
    void ReleaseDebrisRender();
    void ReleaseDebrisSimulation();

    // ---- programs ----
    ShaderProgram& Program(Aux which) { return programs[static_cast<int>(which)]; }
    // Compiles which; false when it does not compile.
    bool CompileProgram(Aux which);
    // Compiles an on-demand program on its first use; a failure sets the latch
    // and is not retried until GL teardown. Answers whether it is usable.
    bool ProgramOnDemand(Aux which, bool& failedLatch);
    ShaderProgram programs[static_cast<int>(Aux::Count)];
    // The main program as compiled from LeanMainSource: [0] with every zero
    // switch frozen, [1] with all but the motion reveal's. A uniform branch that
    // is off still costs its whole body on a software renderer (it runs both
    // sides under a mask), so the default look (studio 3D, reveal, volume off)
    // and the plain reveal are drawn with the parts that are off compiled out.
    // Pictures are the same: a frozen constant has the value the uniform would have had.
    ShaderProgram leanShaders[2];
    std::vector<const ffglqs::Param*> zeroSwitches;
    const ffglqs::Param* revealSwitch = nullptr;  // Motion_Mode, when the framework added it

    // ---- field-resolution targets ----
    RenderTarget fieldTarget;
    RenderTarget blurTarget;
    PingPong fieldPair;
    PingPong motionPair;
    PingPong physPair;        // its index and warm-up also stand for physVPair,
    PingPong physVPair;       // which is always flipped with it
    MultiTarget physDraw[2];  // side i writes physVPair side i and physPair side i in one draw
    RenderTarget flowTarget;  // the flow's inputs per field texel, kFlowMargin texels wider on each side
    RenderTarget inertiaTarget;
    Size2 fieldSize;

    // ---- temporal targets ----
    PingPong stabPair;
    PingPong revealPair;
    Size2 stabSize;
    bool stabActive = false;
    bool revealActive = false;
    bool stabDrewThisFrame = false;

    RenderTarget echoTargets[4];
    Size2 historySize;
    int ringIndex = 0;
    double captureTimes[4] = {0.0, 0.0, 0.0, 0.0};
    double lastCaptureTime = -1.0;

    RenderTarget preTarget;
    Size2 preSize;

    PingPong statePair;
    Size2 stateSize;
    double stateClock = -1.0;
    float stateDt = 1.0f / 60.0f;

    // ---- output ----
    SharedTargetSlot scaledTarget = nullptr;
    Size2 scaledTargetSize;
    // DEBRIS: state of the debris system.
    SharedTargetSlot debrisSource = nullptr;
    Size2 debrisSize;
    DebrisSystem debris;  // programs, piece state, atlas, debris clock and frame count

    // ---- diagnostics ----
    PerfStats perfStats;
    char pluginName[17] = {};  // for the performance log, taken once at GL set-up

    // ---- clocks and latches ----
    float frameDt = 1.0f / 60.0f;
    double physClock = -1.0;
    float barCount = 0.0f;
    float lastBarPhase = 0.0f;
    bool beatAdvancedThisFrame = false;
    bool blitProgramFailed = false;
    bool revealProgramFailed = false;
    bool debrisFailed = false;
};
