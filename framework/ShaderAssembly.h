#pragma once

// Text-only assembly of an effect's fragment sources: the effect body is wrapped with
// the framework's prefix, safe-math library, common library and a framework main, and
// fragile built-in calls are rewritten to their guarded fx versions. No GL here; the
// runtime prepends its standard header and compiles the result later.

#include <string>
#include <string_view>

// Rewrites every call site of `name` in `text` to `newName`. A call site is an
// occurrence not preceded by [A-Za-z0-9_.] and followed, after blanks and tabs only,
// by "(". The search resumes after each inserted name, so it is never rewritten twice.
void ReplaceCalls(std::string& text, std::string_view name, std::string_view newName);

// Applies ReplaceCalls for smoothstep, normalize, sqrt, pow, atan, log2, log (in this
// order: log2 before log).
std::string RewriteSafeMath(std::string text);

// True when the body reads the physics itself ("bodyVel" or "inertia" anywhere, case
// sensitive, comments included); the framework's generic inertia is then off.
bool BodyUsesInertia(std::string_view body);

// The defines and declarations ahead of the main program. Each flag becomes one
// "#define NAME 1" or "#define NAME 0" line.
std::string MainPrefix(bool genericInertia, bool withStudio3D, bool motionReveal);

// Turns the line "uniform float NAME;" of an assembled source into the constant 0.0, so
// the compiler drops whatever a zero value switches off. Exact while the uniform's value
// is 0.0. False, and the source unchanged, when there is no such line.
bool FreezeUniformAtZero(std::string& source, std::string_view name);

// The library every effect source holds, before the safe-math rewrite: the luma
// weights, the simplex noise (the noise snippet's text as well) and the common
// library, in that order.
std::string EffectLibrarySource();

// An auxiliary pass's fragment source as compiled: after its version line the
// safe-math library (its fxSmoothstep and the other guarded built-ins) and the
// luma weights, then the rest of the text unchanged.
std::string AssemblePassSource(std::string_view fragment);

extern const char kPrePrefix[];
extern const char kStatePrefix[];

// Main program: the body's first "void main()" becomes fxMainVor and every "i_uv" in it
// reads the displaced fxUV; the framework's wrapper main drives it.
std::string AssembleMainSource(std::string_view body, bool genericInertia, bool withStudio3D, bool motionReveal);

// Pre and state programs: the body supplies fxPre / fxState; its own main is renamed out
// of the way and i_uv is left untouched.
std::string AssemblePreSource(std::string_view body);
std::string AssembleStateSource(std::string_view body);
