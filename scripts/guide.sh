#!/usr/bin/env bash
# Makes the user guide, build/guide/Deda_VadazAvavir-Guide.html by default:
# one self-contained HTML page whose picture strips are rendered by the Linux
# build of the plugin (built here when needed). The release package
# (cmake --build --preset windows --target package) calls this.
#
#   bash scripts/guide.sh [OUT_DIR]
#
# A parameter without a text in packaging/guide/parameters.json, or whose strip
# changes nothing visible, fails the script with its name (exit 1). The guide
# is kept while the plugin, the tool and the guide's sources are unchanged.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out_dir="${1:-${root}/build/guide}"
guide="${out_dir}/Deda_VadazAvavir-Guide.html"
linux="${root}/build/linux"
cd "${root}"

if [ ! -f "${linux}/build.ninja" ]; then
    cmake --preset linux >/dev/null
fi
cmake --build --preset linux --target Deda_VadazAvavir vadaz

plugin="${linux}/Deda_VadazAvavir.so"
vadaz="${linux}/vadaz"
sources=("${plugin}" "${vadaz}" scripts/guide.py packaging/guide/parameters.json packaging/guide/guide.html.in CMakeLists.txt)
if [ -f "${guide}" ]; then
    newer="$(find "${sources[@]}" -newer "${guide}" | head -n 1)"
    if [ -z "${newer}" ]; then
        echo "guide: ${guide} is up to date"
        exit 0
    fi
fi

mkdir -p "${out_dir}"
# Debian's Python: Pillow comes from python3-pil (scripts/install-deps.sh).
exec /usr/bin/python3 scripts/guide.py --plugin "${plugin}" --vadaz "${vadaz}" --out "${guide}" \
    --overview "${out_dir}/overview.png" "${@:2}"
