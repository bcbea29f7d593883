#!/usr/bin/env bash
# Formats the project's C++ sources with .clang-format (Debian clang-format).
#   scripts/format.sh           rewrite every file in place
#   scripts/format.sh --check   list the files that would change; exit 1 if any
# Generated files, build trees and third-party code are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
    --check) check=1 ;;
    "") ;;
    *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac
command -v clang-format >/dev/null || { echo "format: clang-format is missing (apt-get install clang-format)" >&2; exit 2; }

mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '^build/')
if [ "${check}" -eq 0 ]; then
    clang-format -i --style=file "${files[@]}"
    exit 0
fi
status=0
for f in "${files[@]}"; do
    if ! clang-format --style=file "${f}" | cmp -s - "${f}"; then
        echo "${f}"
        status=1
    fi
done
exit "${status}"
