#!/usr/bin/env bash
# Installs every package the build, the tests and the Windows run need on a
# fresh Debian 12. Safe to run again: apt skips what is already there.
set -euo pipefail

packages=(
    build-essential g++ cmake ninja-build git pkg-config ca-certificates xz-utils dpkg-dev
    libglew-dev libegl-dev libegl-mesa0 libgl1-mesa-dri libgl-dev
    libgtest-dev libbenchmark-dev glslang-tools libstb-dev clang-format
    g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
    libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev libavdevice-dev
    ffmpeg  # the ffmpeg program: scripts/bench-render.sh times the encoder on its own
    libglfw3-dev libimgui-dev libx11-dev libxtst-dev
    libcli11-dev nlohmann-json3-dev libstb-dev
    wine wine64 xvfb python3
    python3-pil python3-pefile
)

if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        exec sudo -E bash "$0" "$@"
    fi
    echo "install-deps: must run as root (or with sudo available)" >&2
    exit 1
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ "${#missing[@]}" -eq 0 ]; then
    echo "install-deps: all packages present"
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another apt run (unattended upgrades, a parallel job) may hold the locks for a
# while: wait for them instead of failing.
apt_opts=(-o DPkg::Lock::Timeout=600 -o Acquire::Retries=3)
for attempt in 1 2 3; do
    if apt-get "${apt_opts[@]}" update -qq; then break; fi
    [ "$attempt" -eq 3 ] && { echo "install-deps: apt-get update failed" >&2; exit 1; }
    sleep 10
done
apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
