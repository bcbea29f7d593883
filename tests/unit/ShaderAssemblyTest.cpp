// Shader assembly as pure text: the safe-math call rewriting with its boundary rules,
// the renaming of the body's main, the i_uv redirection and the order of the pieces.

#include "framework/ShaderAssembly.h"

#include "EmbeddedShaders.h"

#include <gtest/gtest.h>

#include "tests/common/CaseName.h"

#include <algorithm>
#include <regex>
#include <set>
#include <string>

namespace {

// Checks how shader source is put together, purely by comparing strings. Small tables pin down the
// call rewriting; the assemble functions are then run on a made-up body with two mains and on an
// embedded one. The assembly tests build much of their expected text from the embedded constants
// and RewriteSafeMath itself, so they prove order and scope, while the tables prove the rewriting.
// The closing tests pin markers and properties of the embedded texts that the assembly tests lean
// on.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Steps over each hit, so overlapping ones count once. The searched text must not be empty, or
    // the position would never move on.
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

// ---- ReplaceCalls ----

struct ReplaceCase {
    // Describes the case in failure messages and, through CaseName, also names the test, so it has
    // to differ from row to row.
    const char* what;
    const char* text;
    const char* name;
    const char* newName;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must share the struct's namespace.
// Without it a failure would show the case as raw bytes.
void PrintTo(const ReplaceCase& c, std::ostream* out) { *out << c.what << ": \"" << c.text << "\""; }

class ReplaceCallsTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceCallsTest, RewritesOnlyCallSites) {
    const ReplaceCase& c = GetParam();
    // ReplaceCalls edits its argument in place, so it gets a copy.
    std::string text = c.text;
    ReplaceCalls(text, c.name, c.newName);
    EXPECT_EQ(text, c.expected) << c.what;
}

// A name counts as a call when no letter, digit, underscore or dot stands before it and only
// blanks or tabs separate it from the parenthesis; a line break in between ends the search. So
// sqrt inside inversesqrt stays. Comments are not recognised and get rewritten too. In the
// non-ASCII row the expected literal is split because the f of fxPow is a hex digit and would be
// read as part of the \xA9 escape.
INSTANTIATE_TEST_SUITE_P(
    BoundaryRules, ReplaceCallsTest,
    ::testing::Values(ReplaceCase{"name at the very start", "pow(a, b)", "pow", "fxPow", "fxPow(a, b)"},
                      ReplaceCase{"blank before the parenthesis is kept", "y = pow (a, b);", "pow", "fxPow",
                                  "y = fxPow (a, b);"},
                      ReplaceCase{"tabs and blanks are skipped", "pow \t (a, b)", "pow", "fxPow", "fxPow \t (a, b)"},
                      ReplaceCase{"line break before the parenthesis", "pow\n(a, b)", "pow", "fxPow", "pow\n(a, b)"},
                      ReplaceCase{"blank then line break", "pow \n(a, b)", "pow", "fxPow", "pow \n(a, b)"},
                      ReplaceCase{"identifier ending in the name", "mypow(a, b)", "pow", "fxPow", "mypow(a, b)"},
                      ReplaceCase{"underscore before the name", "_pow(a, b)", "pow", "fxPow", "_pow(a, b)"},
                      ReplaceCase{"digit before the name", "x2pow(a, b)", "pow", "fxPow", "x2pow(a, b)"},
                      ReplaceCase{"member access", "s.pow(a, b)", "pow", "fxPow", "s.pow(a, b)"},
                      ReplaceCase{"longer identifier starting with the name", "power(a)", "pow", "fxPow", "power(a)"},
                      ReplaceCase{"name at the very end", "x = pow", "pow", "fxPow", "x = pow"},
                      ReplaceCase{"only blanks after the name", "x = pow  ", "pow", "fxPow", "x = pow  "},
                      ReplaceCase{"name used as a value", "float pow = 1.0;", "pow", "fxPow", "float pow = 1.0;"},
                      ReplaceCase{"nested calls", "pow(pow(a, b), c)", "pow", "fxPow", "fxPow(fxPow(a, b), c)"},
                      ReplaceCase{"operators and parentheses are boundaries", "(pow(a,b))*-pow(c,d)+!pow(e,f)", "pow",
                                  "fxPow", "(fxPow(a,b))*-fxPow(c,d)+!fxPow(e,f)"},
                      ReplaceCase{"non-ASCII byte is a boundary", "\xC3\xA9pow(a)", "pow", "fxPow",
                                  "\xC3\xA9"
                                  "fxPow(a)"},
                      ReplaceCase{"inversesqrt stays, sqrt is rewritten", "inversesqrt(x) + sqrt(y)", "sqrt", "fxSqrt",
                                  "inversesqrt(x) + fxSqrt(y)"},
                      ReplaceCase{"comments and directives are rewritten too", "// pow(a)\n#define P pow(b)", "pow",
                                  "fxPow", "// fxPow(a)\n#define P fxPow(b)"},
                      ReplaceCase{"inserted text is not searched again", "f(x)", "f", "g f", "g f(x)"},
                      ReplaceCase{"empty text", "", "pow", "fxPow", ""}),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) { return vadaz::CaseName(info.param.what); });

// ---- RewriteSafeMath ----

struct RewriteCase {
    const char* text;
    const char* expected;
};

void PrintTo(const RewriteCase& c, std::ostream* out) { *out << "\"" << c.text << "\""; }

class RewriteSafeMathTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteSafeMathTest, RewritesFragileBuiltins) {
    EXPECT_EQ(RewriteSafeMath(GetParam().text), GetParam().expected);
}

// The fx names survive because matching respects case and they carry a capital: pow is not found
// in fxPow. Longer builtins are safe from shorter ones as well: in log2( the 2 follows log where a
// parenthesis is needed, and atanh is no call of atan.
INSTANTIATE_TEST_SUITE_P(
    Builtins, RewriteSafeMathTest,
    ::testing::Values(
        RewriteCase{"smoothstep(a, b, x) normalize(v) sqrt(x) pow(x, y) atan(y, x) log2(x) log(x)",
                    "fxSmoothstep(a, b, x) fxNormalize(v) fxSqrt(x) fxPow(x, y) fxAtan(y, x) fxLog2(x) fxLog(x)"},
        RewriteCase{"log2(x)", "fxLog2(x)"}, RewriteCase{"log(log2(x))", "fxLog(fxLog2(x))"},
        RewriteCase{"sqrt(pow(a, b))", "fxSqrt(fxPow(a, b))"},
        RewriteCase{"fxSmoothstep(a, b, x) + fxLog2(y) + fxPow(a, b)",
                    "fxSmoothstep(a, b, x) + fxLog2(y) + fxPow(a, b)"},
        RewriteCase{"inversesqrt(x) * length(v) * exp(x) * atanh(x)", "inversesqrt(x) * length(v) * exp(x) * atanh(x)"},
        RewriteCase{"Pow(x) + SQRT(x)", "Pow(x) + SQRT(x)"}));

TEST(RewriteSafeMath, IsAFixedPointOnItsOwnOutput) {
    // Uses the full embedded texts, not snippets. A second pass must change nothing, which
    // AssembleMainSource's test later uses to prove that no plain call is left.
    const std::string once = RewriteSafeMath(std::string(kCommonLibrary) + kRuvovAravorBody + kWrapperMain);
    EXPECT_EQ(RewriteSafeMath(once), once);
}

// ---- inertia word search ----

TEST(BodyUsesInertia, IsACaseSensitiveSubstringSearch) {
    // The search does not parse GLSL, so the word inertia in a comment counts as use. "Inertia"
    // and "bodyvel" do not count, since the case has to match.
    const struct {
        const char* body;
        bool uses;
    } cases[] = {
        {"vec2 v = bodyVel( uv );", true},
        {"vec2 d = inertiaP( uv );", true},
        {"// no inertia here, only a comment", true},
        {"uniform float Inertia;", false},
        {"vec2 v = BodyVel( uv );", false},
        {"bodyvel", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(BodyUsesInertia(c.body), c.uses) << c.body;
}

// ---- prefixes ----

TEST(MainPrefix, DefinesEachSwitchOnItsOwnLine) {
    // Counts through all eight combinations, one bit per switch: 4 is inertia, 2 is 3D and 1 is
    // reveal. For example 5 gives 1, 0, 1.
    for (int bits = 0; bits < 8; ++bits) {
        const bool g = bits & 4, m = bits & 2, r = bits & 1;
        // A switch that is off is still defined, as 0, so shader code has to test its value and
        // not whether it exists.
        const std::string expected = std::string("#define FX_GENERIC_INERTIA ") + (g ? "1" : "0") +
                                     "\n#define FX_MAKE_3D " + (m ? "1" : "0") + "\n#define FX_MOTION_REVEAL " +
                                     (r ? "1" : "0") + "\n";
        // Searching backwards from position 0 can only match at the very start, so this means
        // "starts with".
        EXPECT_EQ(MainPrefix(g, m, r).rfind(expected, 0), 0u) << "flags " << bits;
    }
}

TEST(MainPrefix, DeclaresTheWrapperGlobalsAfterTheDefines) {
    // Compared whole, so a global added to the prefix has to be added here too.
    EXPECT_EQ(MainPrefix(true, true, true),
              "#define FX_GENERIC_INERTIA 1\n"
              "#define FX_MAKE_3D 1\n"
              "#define FX_MOTION_REVEAL 1\n"
              "vec2 fxUV;\n"
              "vec2 fxUV0;\n"
              "uniform sampler2D revealField;\n"
              "uniform sampler2D inertiaField;\n"
              "uniform float fxInertiaPre;\n");
}

// Test that only the exact declaration line of the name becomes the constant.
TEST(FreezeUniformAtZero, TurnsOnlyTheNamedDeclarationIntoAConstant) {
    // Laid out to catch loose matching: Motion_Mode comes first and begins with Motion, Tint has
    // another type, and Hidden is declared only inside a comment.
    const std::string source =
        "uniform float Motion_Mode;\n"
        "uniform float Motion;\n"
        "uniform vec3 Tint;\n"
        "// uniform float Hidden;\n"
        "float f() { return Motion + Motion_Mode; }\n";
    const struct {
        const char* name;
        bool frozen;
        // Motion's text starts with a line break to show that the constant stands on a line of its
        // own. Motion_Mode's runs on into the next line to show that Motion's declaration was left
        // alone.
        const char* expectedLine;  // the line that replaced the declaration
    } cases[] = {
        {"Motion", true, "\nconst float Motion = 0.0;\n"},
        {"Motion_Mode", true, "const float Motion_Mode = 0.0;\nuniform float Motion;"},
        {"Mode", false, nullptr},    // only a tail of a declared name
        {"Tint", false, nullptr},    // not a float
        {"Hidden", false, nullptr},  // inside a comment, not at a line start
        {"Absent", false, nullptr},
    };
    for (const auto& c : cases) {
        std::string text = source;
        EXPECT_EQ(FreezeUniformAtZero(text, c.name), c.frozen) << c.name;
        if (c.frozen) {
            EXPECT_NE(text.find(c.expectedLine), std::string::npos) << c.name << ":\n" << text;
            EXPECT_EQ(text.find(std::string("uniform float ") + c.name + ";"), std::string::npos) << c.name;
            EXPECT_NE(text.find("return Motion + Motion_Mode;"), std::string::npos) << "uses are left alone";
        } else {
            // A refusal must leave the source exactly as it was, not half edited.
            EXPECT_EQ(text, source) << c.name;
        }
    }
}

// The two prefixes differ only in their define. Unlike the main prefix they declare neither
// inertiaField nor fxInertiaPre.
TEST(AuxPrefixes, DefineTheirPassAndTheSharedGlobals) {
    const char* decls = "vec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n";
    EXPECT_EQ(std::string(kPrePrefix), std::string("#define FX_PRE 1\n") + decls);
    EXPECT_EQ(std::string(kStatePrefix), std::string("#define FX_STATE 1\n") + decls);
}

// ---- main source ----

const char kTwoMains[] =
    "void helper() {}\n"
    "void main() { vec2 a = i_uv; vec2 b = i_uv_src; float c = pow(a.x, 2.0); }\n"
    "void main() {}\n";

TEST(AssembleMainSource, PutsThePiecesInOrder) {
    const std::string body = "\n// BODY MARKER\nvoid main() { fragColor = vec4(1.0); }\n";
    const std::string src = AssembleMainSource(body, true, false, true);
    const std::string prefix = MainPrefix(true, false, true);

    // Ends the test on failure, because the offsets below are counted from the end of this prefix.
    ASSERT_EQ(src.rfind(prefix, 0), 0u);
    // the safe-math library follows verbatim: it is never rewritten
    EXPECT_EQ(src.compare(prefix.size(), sizeof(kSafeMath) - 1, kSafeMath), 0);
    // The assembled text carries no separators, so each piece is located by a string it is known
    // to contain; for the library that is its banner.
    const size_t library = src.find("ZirED common");
    const size_t bodyAt = src.find("BODY MARKER");
    const size_t renamed = src.find("void fxMainVor()");
    const size_t wrapper = src.find("void main()");
    ASSERT_NE(library, std::string::npos);
    // kSafeMath is an array, so sizeof gives its length plus the terminating zero, which is taken
    // off. It would not work if the constant became a pointer.
    EXPECT_GT(library, prefix.size() + sizeof(kSafeMath) - 1);
    EXPECT_LT(library, bodyAt);
    EXPECT_LT(bodyAt, renamed);
    EXPECT_LT(renamed, wrapper);
    // Also catches a wrapper without a main: find would return npos, the largest value, and pass
    // the order check above.
    EXPECT_EQ(Count(src, "void main()"), 1u);
    // The wrapper is rewritten during assembly, so the raw constant would not be the right text to
    // compare with.
    const std::string wrapperMain = RewriteSafeMath(kWrapperMain);
    EXPECT_EQ(src.substr(src.size() - wrapperMain.size()), wrapperMain);
}

// The embedded body has a single main, which a test below pins. This one has two, to show that the
// renaming stops after the first.
TEST(AssembleMainSource, RenamesOnlyTheFirstMain) {
    const std::string src = AssembleMainSource(kTwoMains, true, true, true);
    EXPECT_EQ(Count(src, "void fxMainVor()"), 1u);
    // the body's second main and the wrapper's
    EXPECT_EQ(Count(src, "void main()"), 2u);
    EXPECT_LT(src.find("void fxMainVor()"), src.find("void main() {}"));
}

// The renaming looks for the exact text "void main()", so a body has to spell it without a blank
// between the parentheses.
TEST(AssembleMainSource, LeavesAMainWithABlankBetweenTheParenthesesAlone) {
    const std::string src = AssembleMainSource("void main( ) {}\n", true, true, true);
    EXPECT_EQ(Count(src, "fxMainVor()"), 1u);  // the wrapper's call, nothing defines it
    EXPECT_NE(src.find("void main( ) {}"), std::string::npos);
}

// The redirection replaces text, not whole identifiers: i_uv_src turns into fxUV_src. A body
// cannot keep a longer name that contains i_uv.
TEST(AssembleMainSource, RedirectsIUvInTheBodyOnly) {
    const std::string src = AssembleMainSource(kTwoMains, true, true, true);
    EXPECT_NE(src.find("vec2 a = fxUV; vec2 b = fxUV_src;"), std::string::npos);
    // the library and the wrapper keep reading the undisplaced i_uv
    const std::string framework = std::string(kCommonLibrary) + kWrapperMain;
    // Equal counts mean that each i_uv left belongs to the library or the wrapper; one missed in
    // the body would raise the total.
    EXPECT_EQ(Count(src, "i_uv"), Count(framework, "i_uv"));
}

TEST(AssembleMainSource, RewritesTheBodyLibraryAndWrapper) {
    const std::string src = AssembleMainSource(kTwoMains, true, true, true);
    EXPECT_NE(src.find("float c = fxPow(a.x, 2.0);"), std::string::npos);
    // Cuts off the prefix and the safe-math library, which is left out because it is inserted
    // without rewriting.
    const std::string rest = src.substr(MainPrefix(true, true, true).size() + sizeof(kSafeMath) - 1);
    // If another pass finds nothing to change, no plain call is left in the library, the body or
    // the wrapper.
    EXPECT_EQ(RewriteSafeMath(rest), rest);
}

// ---- pre and state sources ----

struct AuxCase {
    const char* what;
    // A function pointer, so one test body serves both passes; the two assemble functions must
    // keep the same signature.
    std::string (*assemble)(std::string_view);
    const char* prefix;
    const char* auxMain;
};

void PrintTo(const AuxCase& c, std::ostream* out) { *out << c.what; }

class AuxSourceTest : public ::testing::TestWithParam<AuxCase> {};

// Untouched refers to the coordinates only. The first main is still renamed and pow still becomes
// fxPow, but i_uv stays, where AssembleMainSource would turn it into fxUV.
TEST_P(AuxSourceTest, WrapsTheUntouchedBodyWithItsOwnMain) {
    const AuxCase& c = GetParam();
    const std::string src = c.assemble(kTwoMains);

    ASSERT_EQ(src.rfind(c.prefix, 0), 0u) << c.what;
    EXPECT_EQ(src.compare(std::string(c.prefix).size(), sizeof(kSafeMath) - 1, kSafeMath), 0) << c.what;
    EXPECT_LT(src.find("ZirED common"), src.find("void helper()")) << c.what;
    EXPECT_EQ(Count(src, "void fxUnusedMainVor()"), 1u) << c.what;
    // No false hit from the line above: fxUnusedMainVor does not contain fxMainVor as a run of
    // characters.
    EXPECT_EQ(Count(src, "fxMainVor"), 0u) << c.what;
    EXPECT_NE(src.find("vec2 a = i_uv; vec2 b = i_uv_src; float c = fxPow(a.x, 2.0);"), std::string::npos) << c.what;
    const std::string auxMain = RewriteSafeMath(c.auxMain);
    // The pass's own main closes the source, after the body, again in its rewritten form.
    EXPECT_EQ(src.substr(src.size() - auxMain.size()), auxMain) << c.what;
}

INSTANTIATE_TEST_SUITE_P(PreAndState, AuxSourceTest,
                         ::testing::Values(AuxCase{"pre", AssemblePreSource, kPrePrefix, kPreMain},
                                           AuxCase{"state", AssembleStateSource, kStatePrefix, kStateMain}),
                         [](const ::testing::TestParamInfo<AuxCase>& info) {
                             return vadaz::CaseName(info.param.what);
                         });

// ---- the fixed texts ----

TEST(CommonLibrary, OpensWithItsBanner) {
    const std::string lib = kCommonLibrary;
    ASSERT_EQ(lib.front(), '\n');
    // The text opens with a line break, so the first line starts at 1 and its length is the
    // position of the next break minus one. In "\n// x\n" that break is at 5, which gives the four
    // characters "// x".
    const std::string firstLine = lib.substr(1, lib.find('\n', 1) - 1);
    EXPECT_EQ(firstLine.rfind("//", 0), 0u);
    EXPECT_NE(firstLine.find("ZirED common"), std::string::npos);
}

TEST(SafeMath, DefinesExactlyTheGuardedOverloads) {
    const std::set<std::string> expected = {
        "float fxPow(float,float)",
        "vec2 fxPow(vec2,vec2)",
        "vec3 fxPow(vec3,vec3)",
        "vec4 fxPow(vec4,vec4)",
        "float fxSqrt(float)",
        "vec2 fxSqrt(vec2)",
        "vec3 fxSqrt(vec3)",
        "vec4 fxSqrt(vec4)",
        "float fxLog(float)",
        "vec3 fxLog(vec3)",
        "float fxLog2(float)",
        "vec3 fxLog2(vec3)",
        "float fxAtan(float,float)",
        "float fxAtan(float)",
        "vec2 fxNormalize(vec2)",
        "vec3 fxNormalize(vec3)",
        "vec4 fxNormalize(vec4)",
        "float fxSmoothstep(float,float,float)",
        "vec2 fxSmoothstep(float,float,vec2)",
        "vec3 fxSmoothstep(float,float,vec3)",
        "vec4 fxSmoothstep(float,float,vec4)",
        "vec2 fxSmoothstep(vec2,vec2,vec2)",
        "vec3 fxSmoothstep(vec3,vec3,vec3)",
        "vec4 fxSmoothstep(vec4,vec4,vec4)",
    };
    // every function definition in the library, reduced to "ret name(types)"
    const std::string text = kSafeMath;
    // Matches two words, a parameter list and an opening brace. The brace is what tells a
    // definition from a prototype or a call.
    const std::regex def(R"((\w+)\s+(\w+)\s*\(([^)]*)\)\s*\{)");
    // Keeps only the type: "in float x" and "float x" both reduce to "float".
    const std::regex param(R"(\s*(?:in\s+)?(\w+)\s+\w+\s*)");
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), def); it != std::sregex_iterator(); ++it) {
        std::string sig = (*it)[1].str() + " " + (*it)[2].str() + "(";
        const std::string params = (*it)[3].str();
        size_t start = 0;
        bool first = true;
        // The <= gives the piece after the last comma its turn, and min turns npos into the end of
        // the text. For "float a, float b" (16 characters) start goes 0, 8, 17 and the loop ends.
        // An empty list runs once and adds nothing.
        while (start <= params.size()) {
            const size_t comma = std::min(params.find(',', start), params.size());
            std::smatch m;
            const std::string one = params.substr(start, comma - start);
            if (std::regex_match(one, m, param)) {
                sig += (first ? "" : ",") + m[1].str();
                first = false;
            }
            start = comma + 1;
        }
        found.insert(sig + ")");
    }
    EXPECT_EQ(found, expected);
}

TEST(RuvovAravorBody, HasOneMainAndLeavesInertiaToTheFramework) {
    const std::string body = kRuvovAravorBody;
    // Only the first main is renamed, so a second one would remain next to the wrapper's and
    // define main twice.
    EXPECT_EQ(Count(body, "void main()"), 1u);
    EXPECT_FALSE(BodyUsesInertia(body));
    EXPECT_NE(body.find("Zudi helpers"), std::string::npos);
    EXPECT_LT(body.find("Zudi helpers"), body.find("void main()"));
    // SETUP reads the displaced coordinate once assembled
    const std::string src = AssembleMainSource(body, true, true, true);
    // i_uv is replaced inside a #define as well, so code that uses the macro gets the displaced
    // coordinate without being edited itself.
    EXPECT_NE(src.find("#define SETUP vec2 uv = fxUV / maxUV;"), std::string::npos);
}

TEST(WrapperMain, EndsByGuardingTheFinalColour) {
    // Studio 3D and the reveal run after the body's own guard; the host must still get
    // valid premultiplied colour, so the guard is the wrapper's last statement.
    const std::string wrapper = kWrapperMain;
    const size_t guard = wrapper.rfind("fragColor = safePM( fragColor );");
    ASSERT_NE(guard, std::string::npos);
    // Past the last #endif the guard is under no condition, so it runs whichever switches are on.
    EXPECT_GT(guard, wrapper.rfind("#endif"));
    // The first semicolon from the guard on is also the last in the text, so no statement follows
    // it.
    EXPECT_EQ(wrapper.find(';', guard), wrapper.rfind(';'));
}

}  // namespace
