#!/usr/bin/env bash
# The main job: installs what is needed, builds the Linux plugin and the
# player, shows what a host sees when it loads the plugin, and renders the
# built-in demo clip through it into a video and a contact sheet.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${root}"

step() { printf '\n==> %s\n' "$*"; }
die() { echo "demo.sh: FAILED: $*" >&2; exit 1; }

plugin=build/linux/Deda_VadazAvavir.so
vadaz=build/linux/vadaz

step "Installing packages"
bash scripts/install-deps.sh || die "package installation"

step "Building preset linux"
cmake --preset linux >/dev/null || die "configure of preset linux"
# Only what the demo runs: the test programs are built by scripts/test.sh.
cmake --build --preset linux --target Deda_VadazAvavir vadaz || die "build of preset linux"

step "What a host sees: vadaz info ${plugin}"
"${vadaz}" info "${plugin}" || die "vadaz info"

# Render tool: 3 s of the demo clip at 640x360, 30 fps, with the grid's
# columns ramping from 1 to 6 (about half a minute on llvmpipe).
step "The demo clip through the plugin: vadaz render"
mkdir -p build/demo
"${vadaz}" render -o build/demo/demo.mp4 --sheet build/demo/sheet.png \
    --size 640x360 --fps 30 --duration 3 --set Cols=1..6 --set Rate=2 || die "vadaz render"
