#!/usr/bin/env bash
# The main job: installs what is needed, builds the Linux plugin and the
# player, and shows what a host sees when it loads the plugin.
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
cmake --build --preset linux || die "build of preset linux"

step "What a host sees: vadaz info ${plugin}"
"${vadaz}" info "${plugin}" || die "vadaz info"
