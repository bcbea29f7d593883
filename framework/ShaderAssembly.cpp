/*
 * Builds fragment shader source by plain text edits, without parsing GLSL. For the main, pre and
 * state programs an effect's body has its own main renamed, a framework main is appended, and
 * Finish puts the library in front and redirects math calls to the fx versions. AssemblePassSource
 * is the shorter route for complete fragments and rewrites nothing. Two further helpers search
 * source text for inertia names and turn a uniform into a constant.
 */
#include "framework/ShaderAssembly.h"

#include "EmbeddedShaders.h"

#include <utility>

namespace {

// Matched letter for letter, so a body has to spell its entry point exactly like this to be
// renamed.
constexpr std::string_view kBodyMain = "void main()";

// The dot counts as part of a name so that a member access is not taken for a free function.
bool IsIdentifierOrMember(char c) {
    // ASCII only: shader text is never locale dependent
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Text that does not occur leaves the string unchanged, without a signal to the caller.
void ReplaceFirst(std::string& text, std::string_view what, std::string_view with) {
    const size_t p = text.find(what);
    if (p != std::string::npos) text.replace(p, what.size(), with);
}

// Continues behind the inserted text, so a replacement that contains the search text is not
// replaced again. The search text must not be empty.
void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
    size_t p = text.find(what);
    while (p != std::string::npos) {
        text.replace(p, what.size(), with);
        p = text.find(what, p + with.size());
    }
}

void AppendDefine(std::string& out, const char* name, bool on) {
    out += "#define ";
    out += name;
    out += on ? " 1\n" : " 0\n";
}

// Prefix, then the safe-math library (never rewritten), then the rewritten rest.
std::string Finish(std::string_view prefix, std::string_view body, std::string_view frameworkMain) {
    std::string joined = EffectLibrarySource();
    joined.reserve(joined.size() + body.size() + frameworkMain.size());
    joined += body;
    joined += frameworkMain;
    // Rewritten before kSafeMath is added: a built-in call inside an fx function would otherwise
    // become a call to itself, and GLSL forbids recursion.
    joined = RewriteSafeMath(std::move(joined));

    std::string out;
    out.reserve(prefix.size() + sizeof(kSafeMath) + joined.size());
    out += prefix;
    out += kSafeMath;
    out += joined;
    return out;
}

std::string AssembleAuxSource(std::string_view prefix, std::string_view body, std::string_view auxMain) {
    std::string prepared(body);
    // Two functions named main would not compile, so the body's gives way to auxMain. Unlike in
    // the main program, i_uv is left alone.
    ReplaceFirst(prepared, kBodyMain, "void fxUnusedMainVor()");
    return Finish(prefix, prepared, auxMain);
}

}  // namespace

std::string EffectLibrarySource() {
    std::string library;
    library.reserve(sizeof(kLuma) + sizeof(kSimplexNoise) + sizeof(kCommonLibrary));
    library += kLuma;
    library += kSimplexNoise;
    library += kCommonLibrary;
    return library;
}

std::string AssemblePassSource(std::string_view fragment) {
    // The version line must stay the first line.
    const size_t line = fragment.find('\n');
    // The newline stays with the first part, so the library starts on a line of its own.
    const size_t split = line == std::string_view::npos ? fragment.size() : line + 1;
    std::string out;
    out.reserve(fragment.size() + sizeof(kSafeMath) + sizeof(kLuma));
    out += fragment.substr(0, split);
    out += kSafeMath;
    out += kLuma;
    out += fragment.substr(split);
    return out;
}

const char kPrePrefix[] =
    "#define FX_PRE 1\n"
    "vec2 fxUV;\n"
    "vec2 fxUV0;\n"
    "uniform sampler2D revealField;\n";

const char kStatePrefix[] =
    "#define FX_STATE 1\n"
    "vec2 fxUV;\n"
    "vec2 fxUV0;\n"
    "uniform sampler2D revealField;\n";

// Renames a name only where it starts a word and is followed by an opening bracket, with spaces or
// tabs allowed between. So "pow (x" changes, while "log2(" is no match for "log".
void ReplaceCalls(std::string& text, std::string_view name, std::string_view newName) {
    if (name.empty()) return;
    size_t p = text.find(name);
    while (p != std::string::npos) {
        size_t next = p + 1;
        if (p == 0 || !IsIdentifierOrMember(text[p - 1])) {
            size_t q = p + name.size();
            while (q < text.size() && (text[q] == ' ' || text[q] == '\t')) ++q;
            if (q < text.size() && text[q] == '(') {
                text.replace(p, name.size(), newName);
                // Jumps past the new name so that it is not searched again.
                next = p + newName.size();
            }
        }
        p = text.find(name, next);
    }
}

std::string RewriteSafeMath(std::string text) {
    // The order of the rows does not matter, as whole calls are matched. "inversesqrt(" keeps its
    // name because a letter precedes "sqrt", and a second run changes nothing since "fxSqrt" has a
    // capital S.
    static constexpr std::string_view kPairs[][2] = {
        {"smoothstep", "fxSmoothstep"},
        {"normalize", "fxNormalize"},
        {"sqrt", "fxSqrt"},
        {"pow", "fxPow"},
        {"atan", "fxAtan"},
        {"log2", "fxLog2"},
        {"log", "fxLog"},
    };
    for (const auto& pair : kPairs) ReplaceCalls(text, pair[0], pair[1]);
    return text;
}

// A plain substring search, so a mention in a comment or a longer name counts as use too.
bool BodyUsesInertia(std::string_view body) {
    return body.find("bodyVel") != std::string_view::npos || body.find("inertia") != std::string_view::npos;
}

std::string MainPrefix(bool genericInertia, bool withStudio3D, bool motionReveal) {
    std::string out;
    AppendDefine(out, "FX_GENERIC_INERTIA", genericInertia);
    AppendDefine(out, "FX_MAKE_3D", withStudio3D);
    AppendDefine(out, "FX_MOTION_REVEAL", motionReveal);
    out +=
        "vec2 fxUV;\n"
        "vec2 fxUV0;\n"
        "uniform sampler2D revealField;\n"
        "uniform sampler2D inertiaField;\n"
        "uniform float fxInertiaPre;\n";
    return out;
}

std::string AssembleMainSource(std::string_view body, bool genericInertia, bool withStudio3D, bool motionReveal) {
    std::string prepared(body);
    ReplaceFirst(prepared, kBodyMain, "void fxMainVor()");
    // Has no word check, so "i_uv0" becomes "fxUV0", the other global MainPrefix declares. It runs
    // before Finish, which leaves the library and kWrapperMain untouched.
    ReplaceAll(prepared, "i_uv", "fxUV");
    return Finish(MainPrefix(genericInertia, withStudio3D, motionReveal), prepared, kWrapperMain);
}

// Turns the first matching "uniform float name;" line into a constant 0.0 and returns false, with
// source unchanged, if there is none.
bool FreezeUniformAtZero(std::string& source, std::string_view name) {
    std::string declaration = "uniform float ";
    declaration += name;
    declaration += ";\n";
    for (size_t p = source.find(declaration); p != std::string::npos; p = source.find(declaration, p + 1)) {
        // Only a declaration at the start of a line counts, which passes over one that is
        // commented out or indented.
        if (p == 0 || source[p - 1] == '\n') {
            std::string constant = "const float ";
            constant += name;
            constant += " = 0.0;\n";
            source.replace(p, declaration.size(), constant);
            return true;
        }
    }
    return false;
}

std::string AssemblePreSource(std::string_view body) { return AssembleAuxSource(kPrePrefix, body, kPreMain); }

std::string AssembleStateSource(std::string_view body) { return AssembleAuxSource(kStatePrefix, body, kStateMain); }
