#!/usr/bin/env bash
# How `vadaz render` compares with the encoder it feeds, measured in one run
# so the ratios hold on a busy machine: a clip with sound (default 1920x1080,
# 120 frames at 30 fps, H.264 + AAC) is transcoded by the ffmpeg program with
# the encoder settings render uses (libx264 veryfast, CRF 18, a key frame
# every 60, the sound copied), then rendered to MP4 through the validator's
# fixture plugin (a one-pass gain: the plugin costs almost nothing) and
# through ours at default settings. Prints a table and both ratios, and the
# plugins' own frame times from `vadaz bench` at the same size.
#
# Where no graphics card is (a software renderer), the plugin's pass runs on
# the same cores as the encoder, so the render cannot beat the transcode plus
# the plugin alone; the last column compares each render with that sum.
#
#   scripts/bench-render.sh [--size WxH] [--frames N] [--build DIR]
#                           [--vadaz PATH] [--plugin PATH] [--fixture PATH]
#
# Informational: it prints figures, it does not judge them.
set -euo pipefail

die() {
    echo "bench-render: $*" >&2
    exit 2
}

size=1920x1080
frames=120
build=build/linux
vadaz=""
plugin=""
fixture=""
while [ $# -gt 0 ]; do
    case "$1" in
        --size) size="${2:?--size needs WxH}"; shift 2 ;;
        --frames) frames="${2:?--frames needs a count}"; shift 2 ;;
        --build) build="${2:?--build needs a folder}"; shift 2 ;;
        --vadaz) vadaz="${2:?--vadaz needs a path}"; shift 2 ;;
        --plugin) plugin="${2:?--plugin needs a path}"; shift 2 ;;
        --fixture) fixture="${2:?--fixture needs a path}"; shift 2 ;;
        *) die "unknown option $1 (see the comment at the top of the script)" ;;
    esac
done
[[ "$size" =~ ^[0-9]+x[0-9]+$ ]] || die "--size must be WxH, got $size"
[[ "$frames" =~ ^[1-9][0-9]*$ ]] || die "--frames must be a count above 0, got $frames"
vadaz="${vadaz:-$build/vadaz}"
plugin="${plugin:-$build/Deda_VadazAvavir.so}"
fixture="${fixture:-$build/validator_fixture_plugin.so}"
for file in "$vadaz" "$plugin" "$fixture"; do
    [ -f "$file" ] || die "$file is missing: build it first (cmake --build --preset linux)"
done
command -v ffmpeg >/dev/null || die "the ffmpeg program is missing: run scripts/install-deps.sh"

work="$(mktemp -d /tmp/bench-render-XXXXXX)"
trap 'rm -rf -- "$work"' EXIT

seconds_of() { # the clip's length for the frame count at 30 fps
    awk -v n="$frames" 'BEGIN { printf "%.6f", n / 30 }'
}

now() { date +%s.%N; }

# The clip: a moving test picture and a tone, as a camera or editor writes them.
ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=${size}:rate=30" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$(seconds_of)" \
    -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a aac -b:a 128k -shortest \
    "$work/clip.mp4" || die "ffmpeg could not make the test clip"

declare -A took cpu
time_it() { # name, command...: wall and CPU (user + system) seconds
    local name="$1"
    shift
    local TIMEFORMAT='%R %U %S'
    local timing
    timing="$({ time "$@" >"$work/$name.out" 2>"$work/$name.err"; } 2>&1)" || {
        cat "$work/$name.err" >&2
        die "$name failed"
    }
    took[$name]="$(awk '{ printf "%.2f", $1 }' <<<"$timing")"
    cpu[$name]="$(awk '{ printf "%.2f", $2 + $3 }' <<<"$timing")"
}

time_it ffmpeg ffmpeg -v error -nostdin -y -i "$work/clip.mp4" \
    -c:v libx264 -preset veryfast -crf 18 -g 60 -pix_fmt yuv420p -c:a copy "$work/ffmpeg.mp4"
time_it fixture "$vadaz" render "$work/clip.mp4" -o "$work/fixture.mp4" --plugin "$fixture"
time_it ours "$vadaz" render "$work/clip.mp4" -o "$work/ours.mp4" --plugin "$plugin"

alone_ms() { # plugin: the frame time of `vadaz bench`'s default case
    "$vadaz" bench --plugin "$1" --size "$size" --case default >"$work/bench.out" 2>"$work/bench.err" || {
        echo "bench-render: vadaz bench failed: $(tail -n1 "$work/bench.err")" >&2
        return 0
    }
    awk '$1 == "default" { print $2; exit }' "$work/bench.out"
}
fixture_ms="$(alone_ms "$fixture")"
plugin_ms="$(alone_ms "$plugin")"

row() { # label, seconds, CPU seconds, plugin alone ms (or empty)
    awk -v label="$1" -v s="$2" -v c="$3" -v alone="$4" -v base="${took[ffmpeg]}" -v n="$frames" 'BEGIN {
        floor = "-"
        if (alone != "") floor = sprintf("%.2f", s / (base + alone * n / 1000))
        printf "  %-42s %8.2f %8s %9.1f %7.2f %9s\n", label, s, c, s * 1000 / n, s / base, floor
    }'
}

echo "bench-render: ${size}, ${frames} frames with sound, load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
printf "  %-42s %8s %8s %9s %7s %9s\n" "" "seconds" "CPU s" "ms/frame" "ratio" "vs +alone"
row "ffmpeg transcode (libx264 veryfast crf 18)" "${took[ffmpeg]}" "${cpu[ffmpeg]}" ""
row "vadaz render, fixture plugin (one pass)" "${took[fixture]}" "${cpu[fixture]}" "$fixture_ms"
row "vadaz render, our plugin (default)" "${took[ours]}" "${cpu[ours]}" "$plugin_ms"
printf "  %-42s %8s %8s %9s\n" "fixture plugin alone (vadaz bench, default)" "-" "-" "${fixture_ms:--}"
printf "  %-42s %8s %8s %9s\n" "our plugin alone (vadaz bench, default)" "-" "-" "${plugin_ms:--}"
echo "  ratio: render / ffmpeg; vs +alone: render / (ffmpeg + the plugin alone for every frame)"
grep -h '^  stages' "$work/fixture.out" | sed 's/^  stages  /  fixture stages/' || true
grep -h '^  stages' "$work/ours.out" | sed 's/^  stages  /  ours stages   /' || true
