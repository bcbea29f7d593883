// The GPU side of the debris system: its programs, the piece state (four
// 96 x 1 float stages in ping-pong pairs), the piece atlas, and the passes that
// advance the state and draw the pieces over the effect output.
#pragma once

#include <string>

#include "debris/DebrisMaterial.h"
#include "runtime/RenderTarget.h"
#include "runtime/ScreenQuad.h"
#include "runtime/ShaderProgram.h"

class ScopedScissor;

// Inputs of the four simulation passes and the atlas pass of one frame.
struct DebrisSimInputs {
    GLuint fxTex = 0;      // this frame's effect output, premultiplied
    GLuint physTex = 0;    // rg body velocity, uv units per second
    GLuint fieldTex = 0;   // r mask, g small blur, b large blur
    GLuint motionTex = 0;  // r motion history (the mask field when there is none)
    const DebrisMaterial* material = nullptr;
    float collide = 1.0f;  // Collide parameter, scales the preset's mCollide
    float ground = 1.0f;   // Ground parameter: the floor exists above 0.5
    float dt = 1.0f / 60.0f;
    float amount = 0.0f;  // Debris parameter
    float inertia = 1.0f;
    float seed = 1.0f;
    float aspect = 1.7778f;
    float useMotion = 0.0f;  // 1 when motionTex is a real motion field
};

// Inputs of the render pass.
struct DebrisRenderInputs {
    GLuint fxTex = 0;
    int materialRow = -1;  // row of kDebrisMaterials; outside them nothing is drawn
    float lastDt = 1.0f / 60.0f;
    float aspect = 1.7778f;
    float ptime = 0.0f;
    GLint viewport[4] = {0, 0, 0, 0};  // host viewport the final picture is drawn at
};

// The render pass's source for one material: its preset values are built in
// as exact constants instead of uniforms, so the compiler keeps only that
// material's shape and features. A uniform branch would not save the others'
// cost on a software renderer, which runs every side of it under a mask.
std::string DebrisRenderSource(const DebrisMaterial& material);
// The composite of the layers with the effect output, with or without the
// glow sums, reading layers at full or (soft) half resolution.
std::string DebrisCompositeSource(bool glows, bool soft = false);
// The material's pieces give off light (its emissive share is above 0), so
// the render keeps the glow sums as well as the two layers.
bool DebrisMaterialGlows(const DebrisMaterial& material);
// Pixels per layer texel along each axis for a material at a viewport height:
// for the cloud puff as many as keep about kSoftLayerRows texel rows (2 at
// 720 rows, 3 at 1080, 6 at 2160), else 1. A puff is a sum of wide Gaussians
// sized in frame heights, so the layers sample every puff alike at any
// viewport, and filtered up bilinearly they stay within a step of full
// resolution at a fraction of the fragments: the puffs are large and overlap
// many times.
int DebrisLayerScale(const DebrisMaterial& material, int height);
// The material's pieces are large and soft (the cloud puff), so at tall
// viewports its layers may be kept at reduced resolution.
bool DebrisMaterialSoft(const DebrisMaterial& material);

class DebrisSystem {
public:
    static constexpr int kAtlasWidth = 384;   // 12 tiles of 32 texels
    static constexpr int kAtlasHeight = 256;  // 8 tiles of 32 texels
    static constexpr int kPieceRows = 5;      // per-piece values of a frame, one column per piece
    // Side of the screen tiles the render pass keeps its piece lists for and
    // draws as one quad each: small enough that a tile meets few pieces, large
    // enough that the lists and the quads stay cheap (16 was slower at 1080p).
    static constexpr int kTileSize = 32;
    // What the layers may hold, all four together: the pieces are blended and
    // composited one band of rows at a time, so the layers cover one band of
    // the viewport, not all of it, and their memory stays the same however far
    // the pieces spread.
    static constexpr long long kLayerBudgetBytes = 16ll << 20;
    // Rows of the viewport one band covers at a viewport width with layers of
    // scale pixels a texel (a whole number of tile rows, at least one), the
    // whole height when the budget allows; limit, when above 0, caps it.
    static int BandRows(int width, int height, int limit = 0, int scale = 1);
    // Texel rows the cloud puff's layers keep at least (more below twice that).
    static constexpr int kSoftLayerRows = 360;
    // Rows a half-resolution layer holds beyond each edge of its band.
    static constexpr int kSoftOverlap = 1;
    static GLuint LayerWidth(GLuint pixels, int scale) { return (pixels + scale - 1) / scale; }
    static GLuint LayerHeight(GLuint band, int scale) {
        return scale > 1 ? LayerWidth(band, scale) + 2 * kSoftOverlap : band;
    }

    DebrisSystem() = default;
    DebrisSystem(const DebrisSystem&) = delete;
    DebrisSystem& operator=(const DebrisSystem&) = delete;

    bool ProgramsReady() const;
    // Simulation, then render (one per material) and pass-through, atlas, piece and tile programs; on any failure
    // all are released and false is returned.
    bool CompilePrograms();

    // The state stages, the atlas and the piece values exist.
    bool TargetsReady() const;
    // Makes the state, atlas and piece targets (after releasing any partial set
    // left by an earlier failure) and clears the state and atlas: every piece
    // dead. These targets never change size.
    bool CreateTargets();
    // What the render needs at a host viewport of width x height: the tile
    // lists (one texel per tile) and the layers of one band the pieces are
    // blended into, with the glow sums when glows is set; re-made when the
    // size changes.
    // scale is LayerScale of the material at that viewport.
    bool EnsureViewTargets(int width, int height, bool glows, int scale = 1);

    // The four simulation passes into the other side of every stage, then the
    // atlas pass; afterwards the other side is current. Restores the previous
    // framebuffer binding but leaves the viewport at the atlas size.
    void Simulate(const DebrisSimInputs& in, const ScreenQuad& quad);
    // The piece values, the tile lists, the pieces into the layers, then the
    // composite into the bound framebuffer at in.viewport (left in force).
    // Needs the view targets of that viewport and material; draws nothing
    // without them.
    void Draw(const DebrisRenderInputs& in, const ScreenQuad& quad);

    // Simulation program and the piece state.
    void ReleaseSimulation();
    // Render, composite, atlas, piece and tile programs, the atlas, piece values and view targets.
    void ReleaseRender();

    RenderTarget& Stage(int stage, int side) { return debrisStagePairs[stage][side]; }
    RenderTarget& Atlas(int side) { return atlasPair[side]; }
    RenderTarget& PieceValues() { return pieceTarget; }
    RenderTarget& TileLists() { return tileTarget; }
    RenderTarget& Layer(int i) { return layerTargets[i]; }

    // Side of every pair that holds the current state. Survives a GL teardown.
    int debrisIndex = 0;
    // Clock and frame counter of the debris frames; they pause while debris is
    // off and are never reset.
    float debrisTime = 0.0f;
    int debrisFrame = 0;
    // Pieces are culled to the disc where their coverage can show, inside
    // their reach; false culls to the reach alone (the same picture, slower),
    // for comparing the two.
    bool coverageCull = true;
    // Caps the rows of a band (0: only the budget does), for comparing bands
    // of several sizes; takes effect when the view targets are next made.
    int bandRowLimit = 0;
    // false: the soft pieces too are blended at full resolution (slower), for comparing.
    bool softLayers = true;
    // Pixels per layer texel the render uses for a material at a viewport
    // height: DebrisLayerScale, or 1 with softLayers off.
    int LayerScale(const DebrisMaterial& material, int height) const {
        return softLayers ? DebrisLayerScale(material, height) : 1;
    }

private:
    struct DrawPlan;  // what the render's passes share
    // The render's passes, in the order Draw runs them.
    void DrawPieceValues(const DebrisRenderInputs& in, const DrawPlan& plan, const ScreenQuad& quad);
    void DrawTileLists(const DebrisRenderInputs& in, const DrawPlan& plan, const ScreenQuad& quad);
    void DrawPassThrough(const DebrisRenderInputs& in, const DrawPlan& plan, const ScreenQuad& quad);
    void DrawBandLayers(const DebrisRenderInputs& in, const DrawPlan& plan, GLint layerRow, ScopedScissor& scissor,
                        const ScreenQuad& quad);
    void CompositeBand(const DebrisRenderInputs& in, const DrawPlan& plan, GLuint first, GLuint tileRows,
                       GLint layerRow, const ScreenQuad& quad);

    void ReleasePrograms();
    void ReleaseTargets();
    void ReleaseViewTargets();

    ShaderProgram simProgram;
    ShaderProgram renderPrograms[kDebrisMaterialCount];  // one per material, from DebrisRenderSource
    // Tiles with pieces: without, with glow sums; then the same at half resolution.
    ShaderProgram compositePrograms[4];
    ShaderProgram passProgram;  // tiles without pieces
    ShaderProgram atlasProgram;
    ShaderProgram pieceProgram;
    ShaderProgram tileProgram;
    RenderTarget debrisStagePairs[4][2];  // S0..S3, 96 x 1 GL_RGBA32F
    RenderTarget atlasPair[2];            // 384 x 256 GL_RGBA8
    RenderTarget pieceTarget;             // 96 x kPieceRows GL_RGBA32F
    RenderTarget tileTarget;              // one GL_RGBA32UI texel per tile: 96-bit piece masks
    // One band of the host viewport (its width, BandRows high), what the
    // pieces are blended into: front layer, back layer (premultiplied) and the
    // front and back glow sums (rgb), the sums made only for a glowing
    // material. Half floats: a layer's blending keeps well within a tenth of an
    // 8-bit step.
    RenderTarget layerTargets[4];
    MultiTarget glowSides[2];  // front layer and front glow sum; back layer and back glow sum
};
