#!/usr/bin/env bash
# Checks the plugin's binary surface: the .so and the .dll export exactly
# plugMain and SetLogCallback, and the .dll imports only system DLLs.
#
#   bash scripts/check-exports.sh [build/linux/Deda_VadazAvavir.so] [build/windows/Deda_VadazAvavir.dll]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
so="${1:-${root}/build/linux/Deda_VadazAvavir.so}"
dll="${2:-${root}/build/windows/Deda_VadazAvavir.dll}"
expected="$(printf '%s\n' SetLogCallback plugMain)"
status=0

fail() { echo "check-exports: $*" >&2; status=1; }

# --- Linux ----------------------------------------------------------------
if [ ! -f "${so}" ]; then
    fail "missing ${so}"
else
    defined="$(nm -D --defined-only "${so}")"
    # Every defined dynamic symbol must be one of the two, and both functions (T).
    names="$(awk '{ print $NF }' <<<"${defined}" | sed 's/@.*//' | sort)"
    functions="$(awk '$(NF-1) == "T" { print $NF }' <<<"${defined}" | sed 's/@.*//' | sort)"
    if [ "${names}" != "${expected}" ] || [ "${functions}" != "${expected}" ]; then
        fail "${so} must export exactly plugMain and SetLogCallback as functions; nm -D --defined-only shows:"
        echo "${defined}" | head -n 40 | sed "s/^/    /" >&2
    else
        echo "check-exports: ${so##*/}: exports plugMain, SetLogCallback"
    fi
fi

# --- Windows --------------------------------------------------------------
objdump=x86_64-w64-mingw32-objdump
if [ ! -f "${dll}" ]; then
    fail "missing ${dll}"
elif ! command -v "${objdump}" >/dev/null; then
    fail "${objdump} not found (run scripts/install-deps.sh)"
else
    dump="$("${objdump}" -p "${dll}")"

    # Export table: the rows after "[Ordinal/Name Pointer] Table" up to the next blank line.
    exports="$(awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
                    on && NF == 0 { on = 0 }
                    on { print $NF }' <<<"${dump}" | sort)"
    # wine-test: the address table also counts exports that have no name.
    address_count="$(awk '/Export Address Table/ && NF == 4 { print $4; exit }' <<<"${dump}")"
    if [ "${exports}" != "${expected}" ]; then
        fail "${dll} must export exactly plugMain and SetLogCallback; export table has:"
        echo "${exports:-    (nothing)}" | sed 's/^/    /' >&2
    elif [ "$((16#${address_count:-0}))" -ne 2 ]; then
        fail "${dll} must have exactly two exports; the export address table has ${address_count:-none}"
    else
        echo "check-exports: ${dll##*/}: exports plugMain, SetLogCallback"
    fi

    # Import table: only DLLs every Windows has; the C++ runtime must be linked in.
    imports="$(awk '/DLL Name:/ { print $3 }' <<<"${dump}" | sort -u)"
    bad=""
    while read -r name; do
        [ -z "${name}" ] && continue
        case "${name,,}" in
            kernel32.dll|msvcrt.dll|opengl32.dll|user32.dll|gdi32.dll|api-ms-win-crt-*.dll) ;;
            *) bad+="${name} " ;;
        esac
    done <<<"${imports}"
    # wine-test: shell32.dll is only loaded at run time, when a settings folder
    # is needed, so loading the plugin never pulls it in.
    if grep -qix 'shell32.dll' <<<"${imports}"; then
        fail "${dll} imports shell32.dll; it must only be loaded at run time"
    fi
    if [ -n "${bad}" ]; then
        fail "${dll} imports non-system DLLs: ${bad}(all imports: $(echo ${imports}))"
    else
        echo "check-exports: ${dll##*/}: imports $(echo ${imports})"
    fi
fi

exit "${status}"
