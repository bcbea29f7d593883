// Writes every fragment source the framework can assemble into a folder, each with the
// runtime's standard header in front, so CI can check them offline:
//
//   dump_sources OUT_DIR
//   for f in OUT_DIR/*.frag; do glslangValidator -S frag "$f" || exit 1; done
//
// Files: main.frag (the RuvovAravor main program exactly as the plugin builds it),
// main_lean.frag and main_lean_reveal.frag (the same with its zero switches frozen, all
// or all but the motion reveal's, as drawn at the default look and with the reveal alone),
// main_g<G>m<M>r<R>.frag (the effect body under every combination of the three prefix
// switches, with the parameter uniforms such an effect would have), and main_aux.frag,
// pre_aux.frag, state_aux.frag from a test body that enables the pre and state passes,
// main_snippets.frag from a body that includes every snippet, the auxiliary passes as
// assembled, and debrisrender_<row>.frag, the debris render pass as built for each material.

#include "debris/DebrisSystem.h"
#include "effects/Ravi_ZevavAviriz.h"
#include "framework/ShaderAssembly.h"
#include "runtime/Snippets.h"

#include "EmbeddedShaders.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The effect's own parameters, then the framework's, as SetupEffect declares them.
const std::vector<std::string> kEffectParams = {"Cols", "Rows", "Jitter", "Rate", "Border", "Mono", "Volume_3D", "Mix"};
const std::vector<std::string> kMotionParams = {"Motion_Mode", "Motion", "Motion_Sens", "Motion_Decay"};
const std::vector<std::string> kTailParams = {"Debris",  "Collide", "Ground",      "Material", "Edge_Smooth",
                                              "Inertia", "Scope",   "Mask_Source", "Luma_Key", "Render_Scale"};

std::vector<std::string> ParameterNames(bool motionReveal, bool withStudio3D) {
    std::vector<std::string> names = kEffectParams;
    if (motionReveal)
        names.insert(names.end(), kMotionParams.begin(), kMotionParams.end());
    else
        names.push_back("Motion_Sens");  // an effect that keeps the motion sensitivity for itself
    if (withStudio3D) names.push_back("Studio_3D");
    names.insert(names.end(), kTailParams.begin(), kTailParams.end());
    return names;
}

// What the runtime puts ahead of a source: the standard header, the effect additions and
// one float uniform per parameter. Once a plugin instance can be built here, replace this
// with BuildFragmentSource on that instance.
std::string StandardHeader(const std::vector<std::string>& parameterNames) {
    std::string header = kStandardFragmentHeader;
    header += kEffectFragmentAdditions;
    for (const std::string& name : parameterNames) header += "uniform float " + name + ";\n";
    return header;
}

// Calls a function of every snippet and the library's own noise.
const char kSnippetBody[] = R"(
void main()
{
	vec2 uv = i_uv / maxUV;
	fragColor = vec4( fractal_noise( vec3( uv, 0.5 ), 3 ), snoise( vec3( uv, 1.0 ) ) + fbm3( vec3( uv, 2.0 ) ),
	                  random( 7u ), map( 0.5, 0.0, 1.0, 0.0, 2.0 ) );
}
)";

// Exercises the pieces only the pre and state programs use, and reads the physics
// itself so the generic inertia is off for it.
const char kAuxBody[] = R"(
vec4 fxPre( vec2 p )
{
	return vec4( preCell( p ).rg + bodyVel( p ), preAt( p ).b + echoAt( 1, p ).a, beatClock );
}

vec4 fxState( vec2 p )
{
	vec4 s = stateCell( p ) + stateAt( p ) * stateDt + preAt( p );
	return s + vec4( float( stateIter ), stateTexel, echoAge.x * float( echoCount ) );
}

void main()
{
	vec2 uv = i_uv / maxUV;
	fragColor = safePM( fxState( uv ) + motionAt( uv ) + vec4( inertiaP( uv ), bodyVelP( uv ) ) );
}
)";

bool WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "dump_sources: cannot write %s\n", path.string().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: dump_sources OUT_DIR\n");
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir)) {
        std::fprintf(stderr, "dump_sources: cannot create folder %s\n", dir.string().c_str());
        return 1;
    }

    // The main program exactly as the plugin builds it at GL set-up.
    const Ravi_ZevavAviriz effect;
    bool ok = WriteFile(dir / "main.frag", BuildFragmentSource(effect, effect.GetFragmentBody()));
    ok = WriteFile(dir / "main_lean.frag", effect.LeanMainSource()) && ok;
    ok = WriteFile(dir / "main_lean_reveal.frag", effect.LeanMainSource(effect.FindParam("Motion_Mode"))) && ok;
    ok = WriteFile(dir / "effect.vert", effect.GetVertexSource()) && ok;

    // The passes' own programs: the framework's auxiliary passes assembled as
    // the pipeline assembles them, the others compiled as they stand.
    const struct {
        const char* name;
        const char* text;
        bool assembled;
    } passes[] = {
        {"quad.vert", kQuadVS, false},
        {"mask.frag", kMaskFS, true},
        {"blur.frag", kBlurFS, true},
        {"fieldstab.frag", kFieldStabFS, true},
        {"motion.frag", kMotionFS, true},
        {"flowprep.frag", kFlowPrepFS, true},
        {"phys.frag", kPhysFS, true},
        {"inertia.frag", kInertiaFS, true},
        {"stab.frag", kStabFS, true},
        {"reveal.frag", kRevealFS, true},
        {"echocopy.frag", kEchoCopyFS, true},
        {"blit.frag", kBlitFS, true},
        {"debrissim.frag", kDebrisSimFS, false},
        {"debrisatlas.frag", kDebrisAtlasFS, false},
        {"debrispiece.frag", kDebrisPieceFS, false},
        {"debristile.frag", kDebrisTileFS, false},
        {"debristile.vert", kDebrisTileVS, false},
        {"debrissprite.vert", kDebrisSpriteVS, false},
        {"debrispass.frag", kDebrisPassFS, false},
    };
    for (const auto& pass : passes)
        ok = WriteFile(dir / pass.name, pass.assembled ? AssemblePassSource(pass.text) : std::string(pass.text)) && ok;

    // The debris render pass as compiled for each material.
    for (int i = 0; i < kDebrisMaterialCount; ++i)
        ok =
            WriteFile(dir / ("debrisrender_" + std::to_string(i) + ".frag"), DebrisRenderSource(kDebrisMaterials[i])) &&
            ok;
    for (int variant = 0; variant < 4; ++variant)
        ok = WriteFile(dir / ("debriscomposite_" + std::to_string(variant) + ".frag"),
                       DebrisCompositeSource((variant & 1) != 0, (variant & 2) != 0)) &&
             ok;

    const std::string body = kRuvovAravorBody;

    for (int bits = 0; bits < 8; ++bits) {
        const bool g = bits & 4, m = bits & 2, r = bits & 1;
        const std::string name =
            std::string("main_g") + (g ? "1" : "0") + "m" + (m ? "1" : "0") + "r" + (r ? "1" : "0") + ".frag";
        ok = WriteFile(dir / name, StandardHeader(ParameterNames(r, m)) + AssembleMainSource(body, g, m, r)) && ok;
    }

    const std::string auxHeader = StandardHeader(ParameterNames(true, true));
    ok = WriteFile(dir / "main_aux.frag",
                   auxHeader + AssembleMainSource(kAuxBody, !BodyUsesInertia(kAuxBody), true, true)) &&
         ok;
    ok = WriteFile(dir / "pre_aux.frag", auxHeader + AssemblePreSource(kAuxBody)) && ok;

    // An effect that includes every snippet: they go after the declarations,
    // in front of the framework's library, which carries the same simplex noise.
    std::string snippets;
    for (const auto& entry : SnippetTable()) snippets += entry.second;
    ok = WriteFile(dir / "main_snippets.frag",
                   auxHeader + snippets + AssembleMainSource(kSnippetBody, true, true, true)) &&
         ok;
    ok = WriteFile(dir / "state_aux.frag", auxHeader + AssembleStateSource(kAuxBody)) && ok;
    return ok ? 0 : 1;
}
