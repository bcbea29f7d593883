#!/usr/bin/env bash
# Fetches GLEW's source from Debian's `glew` source package for the Windows
# build (GLEW for Windows is not packaged) and unpacks it into build/deps, which
# git ignores. Safe to run again: does nothing once the tree is there.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="${root}/build/deps"
dest="${deps}/glew-2.2.0"

if [ -f "${dest}/src/glew.c" ] && [ -f "${dest}/include/GL/glew.h" ]; then
    echo "fetch-glew-windows: ${dest} present"
    exit 0
fi

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# apt-get source needs a deb-src entry on the same mirror as the binary one.
src_list=/etc/apt/sources.list.d/vadaz-deb-src.sources
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    mirror="$(awk '/^URIs:/ && $2 ~ /\/debian\/?$/ { print $2; exit }' \
        /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)"
    mirror="${mirror:-http://deb.debian.org/debian}"
    echo "fetch-glew-windows: adding deb-src entry for ${mirror}"
    as_root tee "${src_list}" >/dev/null <<SRC
Types: deb-src
URIs: ${mirror}
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    as_root apt-get -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3 update -qq
fi

mkdir -p "${deps}"
work="$(mktemp -d "${deps}/glew-src.XXXXXX")"
trap 'rm -rf "${work}"' EXIT

echo "fetch-glew-windows: downloading the glew source package"
# As root apt would drop to the _apt user, which cannot write into our folder.
apt_src_opts=()
[ "$(id -u)" -eq 0 ] && apt_src_opts=(-o APT::Sandbox::User=root)
if ! (cd "${work}" && apt-get "${apt_src_opts[@]}" source --download-only -qq glew >/dev/null); then
    echo "fetch-glew-windows: apt-get source glew failed (is there a deb-src entry and network access?)" >&2
    exit 1
fi

orig="$(ls "${work}"/glew_*.orig.tar.* 2>/dev/null | head -n 1)"
if [ -z "${orig}" ]; then
    echo "fetch-glew-windows: no glew orig tarball in the source package" >&2
    exit 1
fi

tar -xf "${orig}" -C "${work}"
unpacked="$(find "${work}" -mindepth 1 -maxdepth 1 -type d -name 'glew-*' | head -n 1)"
if [ -z "${unpacked}" ] || [ ! -f "${unpacked}/src/glew.c" ]; then
    echo "fetch-glew-windows: ${orig} does not hold src/glew.c" >&2
    exit 1
fi

rm -rf "${dest}"
mv "${unpacked}" "${dest}"
echo "fetch-glew-windows: unpacked into ${dest}"
