#include "debris/DebrisSystem.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "EmbeddedShaders.h"
#include "runtime/PassScope.h"

static_assert(sizeof(DebrisMaterial) == 23 * 4, "a preset is 23 fields of 32 bits");

// ---------------------------------------------------------------------------
// [SECTION] Index
//   Programs and targets
//   Simulation and atlas passes
//   Render pass
//   Teardown
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// [SECTION] Programs and targets
// ---------------------------------------------------------------------------
namespace {

// Replaces the declaration line "uniform TYPE NAME;" with a macro of the same
// value; the bits of a float go in as they are, so no decimal rounding enters.
void BuildIn(std::string& source, const char* type, const char* name, const char* value) {
    const std::string declaration = std::string("\nuniform ") + type + " " + name + ";";
    const size_t p = source.find(declaration);
    if (p == std::string::npos) return;
    source.replace(p, declaration.size(), std::string("\n#define ") + name + " " + value);
}

void BuildIn(std::string& source, const char* name, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    char text[48];
    std::snprintf(text, sizeof(text), "uintBitsToFloat( 0x%08xu )", static_cast<unsigned>(bits));
    BuildIn(source, "float", name, text);
}

// The sources are plain GLSL with switches (DEBRIS_GLOWS, DEBRIS_SOFT)
// defined right after the version line.
std::string WithSwitch(std::string text, const char* name, bool on) {
    const size_t line = text.find('\n');
    text.insert(line == std::string::npos ? text.size() : line + 1,
                std::string("#define ") + name + (on ? " 1" : " 0") + "\n");
    return text;
}

std::string WithGlows(const char* source, bool glows) { return WithSwitch(source, "DEBRIS_GLOWS", glows); }

// Tiles along a side of pixels, the last one partial.
GLuint TilesAlong(GLuint pixels) { return (pixels + DebrisSystem::kTileSize - 1) / DebrisSystem::kTileSize; }

}  // namespace

int DebrisSystem::BandRows(int width, int height, int limit, int scale) {
    if (width <= 0 || height <= 0 || scale < 1) return 0;
    // Four half-float RGBA layers, a layer row holding scale viewport rows.
    const long long perRow = static_cast<long long>(LayerWidth(static_cast<GLuint>(width), scale)) * 8 * 4;
    const long long layerRows = kLayerBudgetBytes / perRow - (scale > 1 ? 2 * kSoftOverlap : 0);
    // Whole tile rows and whole layer texels, so every band starts on both.
    const long long step = static_cast<long long>(kTileSize) * scale;
    long long rows = layerRows * scale / step * step;
    if (limit > 0) rows = std::min<long long>(rows, limit / step * step);
    rows = std::max<long long>(rows, step);
    return static_cast<int>(std::min<long long>(rows, height));
}

bool DebrisMaterialSoft(const DebrisMaterial& m) { return m.mShape == kShapeCloudPuff; }

int DebrisLayerScale(const DebrisMaterial& m, int height) {
    return DebrisMaterialSoft(m) ? std::max(1, height / DebrisSystem::kSoftLayerRows) : 1;
}

bool DebrisMaterialGlows(const DebrisMaterial& m) {
    return m.mShape == kShapeGlowPoint || m.mShape == kShapeSparkStreak ||
           (m.mShape == kShapeCloudPuff && m.mAdditive > 0.0f);
}

std::string DebrisRenderSource(const DebrisMaterial& m) {
    std::string source = WithGlows(kDebrisRenderFS, DebrisMaterialGlows(m));
    BuildIn(source, "mLife", m.mLife);
    BuildIn(source, "mStretch", m.mStretch);
    BuildIn(source, "mExpand", m.mExpand);
    BuildIn(source, "mTwinkle", m.mTwinkle);
    BuildIn(source, "mAdditive", m.mAdditive);
    BuildIn(source, "mQuant", m.mQuant);
    BuildIn(source, "mFlutA", m.mFlutA);
    BuildIn(source, "mFlutW", m.mFlutW);
    BuildIn(source, "int", "mShape", std::to_string(m.mShape).c_str());
    return source;
}

std::string DebrisCompositeSource(bool glows, bool soft) {
    return WithSwitch(WithGlows(kDebrisCompositeFS, glows), "DEBRIS_SOFT", soft);
}

// Composite variant (bit 0: glow sums, bit 1: reduced resolution) some material draws with.
static bool CompositeVariantUsed(int variant) {
    for (const DebrisMaterial& m : kDebrisMaterials) {
        if (DebrisMaterialGlows(m) == ((variant & 1) != 0) && (DebrisMaterialSoft(m) || (variant & 2) == 0))
            return true;
    }
    return false;
}

bool DebrisSystem::ProgramsReady() const {
    for (const ShaderProgram& program : renderPrograms)
        if (!program.IsReady()) return false;
    for (int variant = 0; variant < 4; ++variant)
        if (CompositeVariantUsed(variant) && !compositePrograms[variant].IsReady()) return false;
    return simProgram.IsReady() && passProgram.IsReady() && atlasProgram.IsReady() && pieceProgram.IsReady() &&
           tileProgram.IsReady();
}

bool DebrisSystem::CompilePrograms() {
    bool ok = simProgram.Compile(kQuadVS, nullptr, kDebrisSimFS);
    for (int i = 0; i < kDebrisMaterialCount && ok; ++i)
        ok = renderPrograms[i].Compile(kDebrisSpriteVS, nullptr, DebrisRenderSource(kDebrisMaterials[i]).c_str());
    // Only the variants the materials draw with: each program costs the driver memory.
    for (int variant = 0; variant < 4 && ok; ++variant)
        ok = !CompositeVariantUsed(variant) ||
             compositePrograms[variant].Compile(kDebrisTileVS, nullptr,
                                                DebrisCompositeSource((variant & 1) != 0, (variant & 2) != 0).c_str());
    ok = ok && passProgram.Compile(kDebrisTileVS, nullptr, kDebrisPassFS) &&
         atlasProgram.Compile(kQuadVS, nullptr, kDebrisAtlasFS) &&
         pieceProgram.Compile(kQuadVS, nullptr, kDebrisPieceFS) && tileProgram.Compile(kQuadVS, nullptr, kDebrisTileFS);
    if (!ok) ReleasePrograms();
    return ok;
}

bool DebrisSystem::TargetsReady() const {
    for (const auto& pair : debrisStagePairs)
        for (const RenderTarget& t : pair)
            if (!t.IsReady()) return false;
    return atlasPair[0].IsReady() && atlasPair[1].IsReady() && pieceTarget.IsReady();
}

bool DebrisSystem::CreateTargets() {
    // A failed attempt may have left some targets behind; start from none so
    // no pass ever meets a missing one.
    ReleaseTargets();
    for (int side = 0; side < 2; ++side) {
        for (auto& pair : debrisStagePairs)
            if (!pair[side].Initialise(kDebrisPieceCount, 1, GL_RGBA32F)) return false;
        if (!atlasPair[side].Initialise(kAtlasWidth, kAtlasHeight, GL_RGBA8)) return false;
    }
    // Rewritten whole every frame before it is read: no clear needed.
    if (!pieceTarget.Initialise(kDebrisPieceCount, kPieceRows, GL_RGBA32F)) return false;

    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    for (const auto& pair : debrisStagePairs)
        for (const RenderTarget& t : pair) ClearTarget(t);
    for (const RenderTarget& t : atlasPair) ClearTarget(t);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    return true;
}

bool DebrisSystem::EnsureViewTargets(int width, int height, bool glows, int scale) {
    if (width <= 0 || height <= 0) return false;
    const GLuint w = static_cast<GLuint>(width), h = static_cast<GLuint>(height);
    const GLuint columns = TilesAlong(w), rows = TilesAlong(h);
    const bool staleTiles =
        tileTarget.IsReady() && (tileTarget.GetWidth() != columns || tileTarget.GetHeight() != rows);
    const GLuint band = static_cast<GLuint>(BandRows(width, height, bandRowLimit, scale));
    const GLuint layerW = LayerWidth(w, scale), layerH = LayerHeight(band, scale);
    const bool staleLayers =
        layerTargets[0].IsReady() && (layerTargets[0].GetWidth() != layerW || layerTargets[0].GetHeight() != layerH);
    if (staleTiles || staleLayers) ReleaseViewTargets();
    // Rewritten whole every frame before it is read: no clear needed.
    if (!tileTarget.IsReady() && !tileTarget.Initialise(columns, rows, GL_RGBA32UI)) return false;
    // Cleared before the pieces are blended in, every band.
    const int layers = glows ? 4 : 2;
    for (int i = 0; i < layers; ++i)
        if (!layerTargets[i].IsReady() && !layerTargets[i].Initialise(layerW, layerH, GL_RGBA16F)) return false;
    if (!glows) return true;
    for (int side = 0; side < 2; ++side) {
        const RenderTarget* attachments[2] = {&layerTargets[side], &layerTargets[2 + side]};
        if (!glowSides[side].IsReady() && !glowSides[side].Initialise(attachments, 2)) return false;
    }
    return true;
}

void DebrisSystem::ReleaseViewTargets() {
    for (MultiTarget& framebuffer : glowSides) framebuffer.Release();
    for (RenderTarget& t : layerTargets) t.Release();
    tileTarget.Release();
}

// ---------------------------------------------------------------------------
// [SECTION] Simulation and atlas passes
// ---------------------------------------------------------------------------
void DebrisSystem::Simulate(const DebrisSimInputs& in, const ScreenQuad& quad) {
    if (!in.material || !ProgramsReady() || !TargetsReady()) return;
    const DebrisMaterial& m = *in.material;
    const int cur = debrisIndex;
    const int nxt = 1 - cur;

    for (int stage = 0; stage < 4; ++stage) {
        PassScope pass(simProgram, debrisStagePairs[stage][nxt]);
        pass.Bind(0, "fxTex", in.fxTex);
        pass.Bind(1, "s0Tex", debrisStagePairs[0][cur].GetColourTexture());
        pass.Bind(2, "s1Tex", debrisStagePairs[1][cur].GetColourTexture());
        pass.Bind(3, "s2Tex", debrisStagePairs[2][cur].GetColourTexture());
        pass.Bind(4, "physTex", in.physTex);
        pass.Bind(5, "fieldTex", in.fieldTex);
        pass.Bind(6, "motionTex", in.motionTex);
        pass.Bind(7, "s3Tex", debrisStagePairs[3][cur].GetColourTexture());
        simProgram.SetFloat("mSizeBy", m.mSizeBy);
        simProgram.SetFloat("mRest", m.mRest);
        simProgram.SetFloat("mFric", m.mFric);
        simProgram.SetFloat("mCollide", in.collide * m.mCollide);
        simProgram.SetFloat("mFloor", in.ground);
        simProgram.SetFloat("dt", in.dt);
        simProgram.SetFloat("amount", in.amount);
        simProgram.SetFloat("inertia", in.inertia);
        simProgram.SetFloat("seed", in.seed);
        simProgram.SetFloat("stage", static_cast<float>(stage));
        simProgram.SetFloat("aspect", in.aspect);
        simProgram.SetFloat("mG", m.mG);
        simProgram.SetFloat("mTau", m.mTau);
        simProgram.SetFloat("mInherit", m.mInherit);
        simProgram.SetFloat("mPop", m.mPop);
        simProgram.SetFloat("mSpin", m.mSpin);
        simProgram.SetFloat("mLife", m.mLife);
        simProgram.SetFloat("mSizeMin", m.mSizeMin);
        simProgram.SetFloat("mSizeMax", m.mSizeMax);
        simProgram.SetFloat("mSpawn", m.mSpawn);
        simProgram.SetFloat("mDrip", m.mDrip);
        simProgram.SetFloat("mTurb", m.mTurb);
        simProgram.SetFloat("useMotion", in.useMotion);
        quad.Draw();
    }

    {
        PassScope pass(atlasProgram, atlasPair[nxt]);
        pass.Bind(0, "fxTex", in.fxTex);
        pass.Bind(1, "prevAtlas", atlasPair[cur].GetColourTexture());
        pass.Bind(2, "s0Tex", debrisStagePairs[0][nxt].GetColourTexture());
        pass.Bind(3, "s2Tex", debrisStagePairs[2][nxt].GetColourTexture());
        atlasProgram.SetFloat("aspect", in.aspect);
        quad.Draw();
    }
    debrisIndex = nxt;
}

// ---------------------------------------------------------------------------
// [SECTION] Render pass
// ---------------------------------------------------------------------------
// What the passes of one render share: the material, the viewport in pixels
// and tiles, and the layers' band and scale. in.materialRow must be a row.
struct DebrisSystem::DrawPlan {
    DrawPlan(const DebrisSystem& system, const DebrisRenderInputs& in);

    const DebrisMaterial& m;
    bool glows;
    GLuint width, height;  // the viewport's pixels
    GLuint columns, rows;  // its tiles
    int scale;             // pixels per layer texel
    GLuint band;           // viewport rows a band covers
    GLuint layerW, layerH;
    float viewSize[2];
    // Front pieces and back pieces are drawn apart, each into its layer (and
    // glow sum): a piece writes only what it changes.
    GLuint sides[2];
    int cur;  // side of the state pairs and atlas drawn from
};

DebrisSystem::DrawPlan::DrawPlan(const DebrisSystem& system, const DebrisRenderInputs& in)
    : m(kDebrisMaterials[in.materialRow]),
      glows(DebrisMaterialGlows(m)),
      width(static_cast<GLuint>(in.viewport[2])),
      height(static_cast<GLuint>(in.viewport[3])),
      columns(TilesAlong(width)),
      rows(TilesAlong(height)),
      scale(system.LayerScale(m, in.viewport[3])),
      band(static_cast<GLuint>(BandRows(in.viewport[2], in.viewport[3], system.bandRowLimit, scale))),
      layerW(LayerWidth(width, scale)),
      layerH(LayerHeight(band, scale)),
      viewSize{static_cast<float>(width), static_cast<float>(height)},
      sides{glows ? system.glowSides[0].GetFramebuffer() : system.layerTargets[0].GetFramebuffer(),
            glows ? system.glowSides[1].GetFramebuffer() : system.layerTargets[1].GetFramebuffer()},
      cur(system.debrisIndex) {}

void DebrisSystem::Draw(const DebrisRenderInputs& in, const ScreenQuad& quad) {
    const GLint* view = in.viewport;
    if (in.materialRow < 0 || in.materialRow >= kDebrisMaterialCount || !ProgramsReady() || !TargetsReady() ||
        view[2] <= 0 || view[3] <= 0)
        return;
    const DrawPlan plan(*this, in);
    if (!plan.sides[0] || !plan.sides[1] || layerTargets[0].GetWidth() != plan.layerW ||
        layerTargets[0].GetHeight() != plan.layerH || !tileTarget.IsReady() || tileTarget.GetWidth() != plan.columns ||
        tileTarget.GetHeight() != plan.rows)
        return;

    DrawPieceValues(in, plan, quad);
    DrawTileLists(in, plan, quad);
    // The final picture, one quad per tile: tiles that no piece reaches or
    // shadows only pass the effect output through, the others composite,
    // band by band below.
    glViewport(view[0], view[1], view[2], view[3]);
    DrawPassThrough(in, plan, quad);

    // One band of rows at a time: every piece over the pixels of its cull disc
    // in the band, blended into its layer in index order (over for the layers,
    // added for the glow sums), then the band's tiles composited.
    ScopedScissor scissor;
    const GLuint tileRowsPerBand = plan.band < plan.height ? plan.band / kTileSize : plan.rows;
    for (GLuint first = 0; first < plan.rows; first += tileRowsPerBand) {
        const GLuint bandTileRows = std::min(tileRowsPerBand, plan.rows - first);
        const GLint y0 = static_cast<GLint>(first * kTileSize);
        // Viewport row of the bottom edge of the layers' first row: at reduced
        // resolution a texel row below the band, so filtering up meets the next band.
        const GLint layerRow = plan.scale > 1 ? y0 - kSoftOverlap * plan.scale : y0;
        DrawBandLayers(in, plan, layerRow, scissor, quad);
        glViewport(view[0], view[1], view[2], view[3]);
        CompositeBand(in, plan, first, bandTileRows, layerRow, quad);
    }
}

// Everything about a piece that does not depend on the pixel, once.
void DebrisSystem::DrawPieceValues(const DebrisRenderInputs& in, const DrawPlan& plan, const ScreenQuad& quad) {
    const DebrisMaterial& m = plan.m;
    PassScope pass(pieceProgram, pieceTarget);
    pass.Bind(0, "s0Tex", debrisStagePairs[0][plan.cur].GetColourTexture());
    pass.Bind(1, "s1Tex", debrisStagePairs[1][plan.cur].GetColourTexture());
    pass.Bind(2, "s2Tex", debrisStagePairs[2][plan.cur].GetColourTexture());
    pass.Bind(3, "s3Tex", debrisStagePairs[3][plan.cur].GetColourTexture());
    pieceProgram.SetFloat("aspect", in.aspect);
    pieceProgram.SetFloat("lastDt", in.lastDt);
    pieceProgram.SetFloat("mStretch", m.mStretch);
    pieceProgram.SetFloat("mExpand", m.mExpand);
    pieceProgram.SetFloat("mFlutA", m.mFlutA);
    pieceProgram.SetFloat("mFlutW", m.mFlutW);
    pieceProgram.SetFloat("mLife", m.mLife);
    pieceProgram.SetFloat("mQuant", m.mQuant);
    pieceProgram.SetInt("mShape", m.mShape);
    pieceProgram.SetInt("coverageCull", coverageCull ? 1 : 0);
    quad.Draw();
}

// Which pieces each screen tile must visit.
void DebrisSystem::DrawTileLists(const DebrisRenderInputs& in, const DrawPlan& plan, const ScreenQuad& quad) {
    PassScope pass(tileProgram, tileTarget);
    pass.Bind(0, "pieceTex", pieceTarget.GetColourTexture());
    tileProgram.SetVec2("viewSize", plan.viewSize[0], plan.viewSize[1]);
    tileProgram.SetFloat("tileSize", static_cast<float>(kTileSize));
    tileProgram.SetFloat("aspect", in.aspect);
    quad.Draw();
}

// Every tile, drawn as the effect output; the composite later draws over the
// tiles with pieces. Into the bound framebuffer at the viewport in force.
void DebrisSystem::DrawPassThrough(const DebrisRenderInputs& in, const DrawPlan& plan, const ScreenQuad& quad) {
    PassScope pass(passProgram);
    pass.Bind(0, "fxTex", in.fxTex);
    pass.Bind(3, "tileTex", tileTarget.GetColourTexture());
    passProgram.SetVec2("viewSize", plan.viewSize[0], plan.viewSize[1]);
    passProgram.SetInt("tileSize", kTileSize);
    passProgram.SetInt("withPieces", 0);
    passProgram.SetInt("firstTile", 0);
    quad.DrawInstanced(static_cast<GLsizei>(plan.columns * plan.rows));
}

// The pieces of one band into the front and back layers (and glow sums). The
// sprites keep the viewport's mapping, moved down by the band's first row, and
// the scissor keeps them inside the band.
void DebrisSystem::DrawBandLayers(const DebrisRenderInputs& in, const DrawPlan& plan, GLint layerRow,
                                  ScopedScissor& scissor, const ScreenQuad& quad) {
    ShaderProgram& renderProgram = renderPrograms[in.materialRow];
    const int scale = plan.scale;
    for (int side = 0; side < 2; ++side) {
        PassScope pass(renderProgram, plan.sides[side], plan.layerW, plan.layerH);
        glViewport(0, -layerRow / scale, static_cast<GLsizei>(LayerWidth(plan.width, scale)),
                   static_cast<GLsizei>(LayerWidth(plan.height, scale)));
        scissor.Set(0, 0, static_cast<GLsizei>(plan.layerW), static_cast<GLsizei>(plan.layerH));
        const GLfloat clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (GLint i = 0; i < (plan.glows ? 2 : 1); ++i) GL_CHECK(glClearBufferfv(GL_COLOR, i, clear));
        ScopedBlend blend;
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        if (plan.glows) glBlendFunci(1, GL_ONE, GL_ONE);
        pass.Bind(0, "fxTex", in.fxTex);
        pass.Bind(1, "atlasTex", atlasPair[plan.cur].GetColourTexture());
        pass.Bind(2, "pieceTex", pieceTarget.GetColourTexture());
        renderProgram.SetVec2("viewSize", plan.viewSize[0], plan.viewSize[1]);
        renderProgram.SetFloat("bandRow", static_cast<float>(layerRow));
        renderProgram.SetFloat("pixelScale", static_cast<float>(scale));
        renderProgram.SetInt("frontSide", side == 0 ? 1 : 0);
        renderProgram.SetFloat("lastDt", in.lastDt);
        renderProgram.SetFloat("aspect", in.aspect);
        renderProgram.SetFloat("ptime", in.ptime);
        quad.DrawInstanced(kDebrisPieceCount);
        scissor.Restore();
    }
}

// The band's tiles of tileRows rows from tile row first: the layers over the
// effect output, into the bound framebuffer at the viewport in force.
void DebrisSystem::CompositeBand(const DebrisRenderInputs& in, const DrawPlan& plan, GLuint first, GLuint tileRows,
                                 GLint layerRow, const ScreenQuad& quad) {
    ShaderProgram& compositeProgram = compositePrograms[(plan.glows ? 1 : 0) + (plan.scale > 1 ? 2 : 0)];
    PassScope pass(compositeProgram);
    pass.Bind(0, "fxTex", in.fxTex);
    pass.Bind(2, "pieceTex", pieceTarget.GetColourTexture());
    pass.Bind(3, "tileTex", tileTarget.GetColourTexture());
    pass.Bind(4, "frontTex", layerTargets[0].GetColourTexture());
    pass.Bind(5, "backTex", layerTargets[1].GetColourTexture());
    if (plan.glows) {
        pass.Bind(6, "glowFTex", layerTargets[2].GetColourTexture());
        pass.Bind(7, "glowBTex", layerTargets[3].GetColourTexture());
    }
    compositeProgram.SetVec2("viewSize", plan.viewSize[0], plan.viewSize[1]);
    compositeProgram.SetInt("withPieces", 1);
    compositeProgram.SetInt("firstTile", static_cast<GLint>(first * plan.columns));
    compositeProgram.SetInt("bandRow", layerRow);
    if (plan.scale > 1) compositeProgram.SetInt("layerScale", plan.scale);
    compositeProgram.SetVec2("tileOrigin", static_cast<float>(in.viewport[0]), static_cast<float>(in.viewport[1]));
    compositeProgram.SetInt("tileSize", kTileSize);
    compositeProgram.SetFloat("aspect", in.aspect);
    quad.DrawInstanced(static_cast<GLsizei>(tileRows * plan.columns));
}

// ---------------------------------------------------------------------------
// [SECTION] Teardown
// ---------------------------------------------------------------------------
void DebrisSystem::ReleaseSimulation() {
    simProgram.Release();
    for (auto& pair : debrisStagePairs)
        for (RenderTarget& t : pair) t.Release();
}

void DebrisSystem::ReleaseRender() {
    for (ShaderProgram& program : renderPrograms) program.Release();
    for (ShaderProgram& program : compositePrograms) program.Release();
    passProgram.Release();
    atlasProgram.Release();
    pieceProgram.Release();
    tileProgram.Release();
    for (RenderTarget& t : atlasPair) t.Release();
    pieceTarget.Release();
    ReleaseViewTargets();
}

void DebrisSystem::ReleasePrograms() {
    simProgram.Release();
    for (ShaderProgram& program : renderPrograms) program.Release();
    for (ShaderProgram& program : compositePrograms) program.Release();
    passProgram.Release();
    atlasProgram.Release();
    pieceProgram.Release();
    tileProgram.Release();
}

void DebrisSystem::ReleaseTargets() {
    for (auto& pair : debrisStagePairs)
        for (RenderTarget& t : pair) t.Release();
    for (RenderTarget& t : atlasPair) t.Release();
    pieceTarget.Release();
    ReleaseViewTargets();
}
