#!/usr/bin/env bash
# Installs what is needed, builds every preset and runs every check and test:
#   formatting, Linux and Windows builds, export/import tables, GLSL validation, the test
#   suites natively and under ASan+UBSan, and the thread tests under TSan.
# This is what .ci/run calls. Set VADAZ_WERROR=0 to allow compiler warnings.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${root}"

# Each step says when it began, so a slow CI run shows where its time went.
step() { printf '\n==> %s  [%dm%02ds]\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }
die() { echo "test.sh: FAILED: $*" >&2; exit 1; }

werror="-DVADAZ_WERROR=$([ "${VADAZ_WERROR:-1}" = 0 ] && echo OFF || echo ON)"

step "Installing packages"
bash scripts/install-deps.sh || die "package installation"

step "Checking C++ formatting (.clang-format)"
bash scripts/format.sh --check || die "formatting: run scripts/format.sh on the files listed above"

step "Fetching GLEW source for the Windows build"
bash scripts/fetch-glew-windows.sh || die "fetching GLEW for Windows"

# build_preset PRESET [CONFIGURE ARGUMENT...] [-- TARGET...]: everything, or
# only the targets named.
build_preset() {
    local preset="$1"; shift
    local configure=() targets=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do configure+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    [ $# -gt 0 ] && targets=(--target "$@")
    step "Building preset ${preset}${targets:+ (${*})}"
    cmake --preset "${preset}" "${configure[@]}" >/dev/null || die "configure of preset ${preset}"
    cmake --build --preset "${preset}" "${targets[@]}" || die "build of preset ${preset}"
}

build_preset linux "${werror}"
build_preset windows "${werror}"
# The debug build: the plugin with GL_CHECK after its GL calls, and the test
# programs that reach those calls (the GL-facing tests run below).
build_preset linux-debug "${werror}" -- gl_tests e2e_tests

# --- release package: the zip a VJ installs from (DLL, guide, notices), unpacked
# and checked: exports, imports, version resource, notices, every guide picture.
step "Building and checking the release package"
cmake --build --preset windows --target package || die "release package"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)"
/usr/bin/python3 tests/package/check_package.py "build/windows/Deda_VadazAvavir-${version}-win64.zip" \
    --version "${version}" --so build/linux/Deda_VadazAvavir.so || die "release package check"
/usr/bin/python3 tests/package/check_guide.py build/windows/guide/Deda_VadazAvavir-Guide.html \
    --plugin build/linux/Deda_VadazAvavir.so || die "user guide check"
/usr/bin/python3 -m unittest discover -s tests/package -p 'test_*.py' || die "guide script tests"
# --- end release package

step "Checking exported and imported symbols"
bash scripts/check-exports.sh build/linux/Deda_VadazAvavir.so build/windows/Deda_VadazAvavir.dll \
    || die "export/import check"

# --- wine-test: the Windows DLL in a Windows process (Wine + Xvfb), its
# pictures compared with the Linux build's, and the unzipped release's
# vadaz.exe (info, validate with no flags, bench) run beside its DLL.
step "Running the Windows build under Wine"
bash scripts/wine-test.sh build/windows build/linux || die "Windows build under Wine"
# --- end wine-test

# Every fragment source the framework can assemble, checked offline as well.
if [ -x build/linux/dump_sources ]; then
    step "Validating assembled GLSL"
    rm -rf build/linux/glsl-out
    build/linux/dump_sources build/linux/glsl-out || die "dump_sources"
fi
if [ -d build/linux/glsl-out ]; then
    shopt -s nullglob
    glsl=(build/linux/glsl-out/*.frag build/linux/glsl-out/*.vert)
    shopt -u nullglob
    [ "${#glsl[@]}" -gt 0 ] || die "no shader sources in build/linux/glsl-out"
    for f in "${glsl[@]}"; do
        glslangValidator "${f}" >/dev/null || { glslangValidator "${f}" >&2; die "GLSL validation of ${f}"; }
    done
    echo "glslangValidator: ${#glsl[@]} sources ok"
fi

step "Running tests (linux)"
# softpipe comes with the packages above: here its tests must run, not skip.
VADAZ_REQUIRE_SOFTPIPE=1 ctest --preset linux || die "tests in build/linux"

# The debug build names the failing GL call at the call (GL_CHECK); its GL-facing
# tests are the ones that reach those calls.
step "Running the GL-facing tests on the debug build (linux-debug)"
ctest --preset linux-debug -R 'RuntimeTest|AuxShader|Debris|ShaderLibrary|PluginLifecycle|EffectSnippet|SharedTarget|SteadyState|ReferencePicture|HostBoundary' \
    || die "GL-facing tests in build/linux-debug"

# --- as a user runs it: validate with no flags on the release build, the plugin
# found beside the tool ---
step "Validating the plugin as a user does (vadaz validate, no flags)"
build/linux/vadaz validate || die "vadaz validate (no flags) on the linux build"
# --- end as a user runs it ---

# --- bench: prints where the time goes at a small size; asserts no time ---
step "Benchmark table (small size, informational)"
build/linux/vadaz bench --size 160x90 --case default --case "debris Fragment" \
    --json build/linux/bench.json || die "vadaz bench"
step "Render speed against the ffmpeg program (small size, informational)"
bash scripts/bench-render.sh --size 320x180 --frames 30 || die "scripts/bench-render.sh"
# --- end bench

build_preset linux-asan
# LeakSanitizer walks the dynamic TLS blocks it tracked through __tls_get_addr
# and, on fresh machines, its tracer crashed there at exit ("Tracer caught
# signal 11"). Untracked, those blocks are still ordinary heap reached from the
# thread's own TLS, so leaks are found all the same. The test preset carries
# the same options.
asan_options="detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0"
step "Running tests under AddressSanitizer + UndefinedBehaviorSanitizer"
# The second-driver tests are the driver's behaviour, not our memory: softpipe
# under the sanitizers would take minutes, and they run natively above.
ctest --preset linux-asan -E '^SecondDriver' || die "tests under ASan/UBSan in build/linux-asan"

# --- plugin validator: the highest level on the sanitizer build, leaks checked ---
step "Validating the plugin at level 10 under ASan+UBSan (LeakSanitizer on)"
ASAN_OPTIONS="${asan_options}" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    build/linux-asan/vadaz validate build/linux-asan/Deda_VadazAvavir.so --level 10 \
    --json build/linux-asan/validate-level10.json || die "vadaz validate --level 10 under ASan/UBSan"
# --- end plugin validator ---

# Only the test programs (and the vadaz they run): the thread tests are in
# them, and the render's pipeline runs through the TSan build of vadaz.
build_preset linux-tsan -- unit_tests gl_tests e2e_tests
thread_tests="$(ctest --test-dir build/linux-tsan -N -R Thread)" || die "listing tests in build/linux-tsan"
if grep -q 'Total Tests: [1-9]' <<<"${thread_tests}"; then
    step "Running thread tests under ThreadSanitizer"
    # gcc 12's TSan cannot map its shadow with the high ASLR entropy of newer
    # kernels; running without randomisation avoids "unexpected memory mapping".
    tsan_wrap=()
    if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
        tsan_wrap=(setarch "$(uname -m)" -R)
    fi
    "${tsan_wrap[@]}" ctest --preset linux-tsan || die "thread tests under TSan in build/linux-tsan"
else
    echo "test.sh: WARNING: no test named *Thread* yet; nothing to run under TSan" >&2
fi

step "All checks and tests passed"
