#!/usr/bin/env bash
# Proves the Windows DLL in a Windows process: runs wine_check.exe under Wine
# (on its own Xvfb display, in a fresh temporary WINEPREFIX) against the built
# Deda_VadazAvavir.dll, runs the unzipped release's vadaz.exe (info, validate
# with no flags as a user runs it, bench) beside its DLL, runs the Linux wine_check on the same
# inputs and parameter sets, and compares the two sets of pictures pixel by
# pixel.
#
#   bash scripts/wine-test.sh [WINDOWS_BUILD_DIR] [LINUX_BUILD_DIR]
#
# Defaults: build/windows and build/linux; both must hold wine_check and the
# plugin, and WINDOWS_BUILD_DIR the release zip (the package target). The pictures stay in WINDOWS_BUILD_DIR/wine-test/{windows,linux}
# (VADAZ_WINE_TEST_OUT overrides the folder). Exit status non-zero on any failure.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
win_dir="$(realpath -m "${1:-${root}/build/windows}")"
lin_dir="$(realpath -m "${2:-${root}/build/linux}")"
out="$(realpath -m "${VADAZ_WINE_TEST_OUT:-${win_dir}/wine-test}")"

die() { echo "wine-test: FAILED: $*" >&2; exit 1; }

for f in "${win_dir}/wine_check.exe" "${win_dir}/Deda_VadazAvavir.dll" \
         "${lin_dir}/wine_check" "${lin_dir}/Deda_VadazAvavir.so"; do
    [ -f "${f}" ] || die "missing ${f} (build the windows and linux presets first)"
done
for tool in wine Xvfb python3; do
    command -v "${tool}" >/dev/null || die "${tool} not found (run scripts/install-deps.sh)"
done

tmp="$(mktemp -d "${TMPDIR:-/tmp}/vadaz-wine.XXXXXX")"
xvfb_pid=""
export WINEPREFIX="${tmp}/prefix"
cleanup() {
    # Only what this script started: the wineserver of our own prefix and our Xvfb.
    if [ -d "${WINEPREFIX}" ]; then
        wineserver -k >/dev/null 2>&1 || true
        wineserver -w >/dev/null 2>&1 || true
    fi
    if [ -n "${xvfb_pid}" ] && kill -0 "${xvfb_pid}" 2>/dev/null; then
        kill "${xvfb_pid}" 2>/dev/null || true
        wait "${xvfb_pid}" 2>/dev/null || true
    fi
    rm -rf "${tmp}"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- a display of our own ---------------------------------------------------
display=""
for n in $(seq 90 190); do
    [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ] && continue
    Xvfb ":${n}" -screen 0 1024x768x24 -nolisten tcp >"${tmp}/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -e "/tmp/.X11-unix/X${n}" ] && break
        kill -0 "${xvfb_pid}" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "${xvfb_pid}" 2>/dev/null && [ -e "/tmp/.X11-unix/X${n}" ]; then
        display=":${n}"
        break
    fi
    # Someone took the display in between: try the next one.
    wait "${xvfb_pid}" 2>/dev/null || true
    xvfb_pid=""
done
[ -n "${display}" ] || { cat "${tmp}/xvfb.log" >&2 2>/dev/null || true; die "could not start Xvfb on a free display"; }

# --- the Windows run ----------------------------------------------------------
rm -rf "${out}/windows" "${out}/linux"
mkdir -p "${out}/windows" "${out}/linux"
echo "wine-test: Windows build under Wine (display ${display})"
start=${SECONDS}
# No Mono or Gecko installers in the new prefix: they are not needed and would
# only slow the first start. Unix paths reach Windows through drive Z:.
if ! DISPLAY="${display}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" FX_DEMO_CLOCK=1 \
        timeout 900 wine "${win_dir}/wine_check.exe" "Z:${win_dir}/Deda_VadazAvavir.dll" "Z:${out}/windows" \
        2>"${tmp}/wine.log"; then
    # Wine's own chatter is in the log too; show it all.
    cat "${tmp}/wine.log" >&2
    die "wine_check.exe under Wine"
fi
grep -F 'wine_check' "${tmp}/wine.log" >&2 || true
echo "wine-test: Wine run took $((SECONDS - start)) s"

# --- the release as a user runs it: the unzipped vadaz.exe beside the DLL ------
# info, validate and a small bench from the unzipped folder, with no argument
# naming the plugin and validate with no flags at all, as the guide tells a
# user: vadaz.exe must find the plugin beside itself and need no other file.
shopt -s nullglob
zips=("${win_dir}"/Deda_VadazAvavir-*-win64.zip)
shopt -u nullglob
[ "${#zips[@]}" -eq 1 ] || die "expected one release zip in ${win_dir}, found ${#zips[@]} (cmake --build --preset windows --target package)"
mkdir -p "${tmp}/release"
/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "${zips[0]}" "${tmp}/release" \
    || die "cannot unzip ${zips[0]}"
release="$(find "${tmp}/release" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
[ -f "${release}/vadaz.exe" ] || die "no vadaz.exe in ${zips[0]}"
release_run() {
    local name="$1"; shift
    echo "wine-test: unzipped vadaz.exe $*"
    local begun=${SECONDS}
    if ! (cd "${release}" && DISPLAY="${display}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
            timeout 900 wine ./vadaz.exe "$@" >"${tmp}/${name}.log" 2>&1); then
        cat "${tmp}/${name}.log" >&2
        die "unzipped vadaz.exe $* under Wine"
    fi
    echo "wine-test: vadaz.exe ${name} took $((SECONDS - begun)) s"
}
release_run info info
grep -E '^ *(name|version)' "${tmp}/info.log" | head -n 2 || true
release_run validate validate
grep -E '^(pass|FAIL|skip) ' "${tmp}/validate.log" | cut -c1-160 || true
grep -E '^[0-9]+ passed, [0-9]+ failed, [0-9]+ skipped' "${tmp}/validate.log" \
    || die "vadaz.exe validate printed no summary line"
# A skipped check names why; list them so the log shows what did not run.
grep -E '^skip ' "${tmp}/validate.log" | cut -c1-160 >&2 || true
# The host stands between the plugin and the driver on Windows too: these run, not skipped.
for check in "GPU faults" "driver hazards"; do
    grep -qE "^pass  ${check} " "${tmp}/validate.log" || die "vadaz.exe validate did not run \"${check}\""
done
release_run bench bench --size 160x90
grep -F 'headroom' "${tmp}/bench.log" || die "vadaz.exe bench printed no headroom line"
grep -qE '^  default +[0-9.]+ +[0-9.]+ +[0-9.]+ \|' "${tmp}/bench.log" || die "vadaz.exe bench printed no GPU memory figure"

# --- the Linux run --------------------------------------------------------------
echo "wine-test: Linux build"
FX_DEMO_CLOCK=1 "${lin_dir}/wine_check" "${lin_dir}/Deda_VadazAvavir.so" "${out}/linux" \
    || die "wine_check on Linux"

# --- the comparison --------------------------------------------------------------
# Debian's Python: Pillow comes from python3-pil (scripts/install-deps.sh).
/usr/bin/python3 "${root}/scripts/compare-png.py" "${out}/windows" "${out}/linux" --tolerance 2 \
    || die "the Windows pictures differ from the Linux ones (see ${out})"
echo "wine-test: passed (pictures in ${out})"
