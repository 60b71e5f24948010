#!/usr/bin/env bash
# Times the Linux window's start-up under Xvfb: from starting the program to the moment the
# screen shows the ready download view, and stays so. Run by hand, never by ./test.
#
#   bench/startup_time.sh [--tools fake|debian] [--runs N] [--keep DIR]
#
# Each run copies the program into a fresh folder with a fresh HOME (so the settings, the data
# folder and the tool folder are new), with the repository's fake tools beside it ("fake", the
# default: version queries cost nothing) or with none, so Debian's yt-dlp and ffmpeg are found
# on PATH ("debian"). Screenshots of the screen are taken every few milliseconds from the start;
# the ready view is the last screenshot, and the start-up time is when the screen first looked
# like it (within a few pixels: the text caret blinks) and kept looking like it. The time the
# window was first mapped is printed beside it, and the window's own marks of its start-up steps
# (G_MESSAGES_DEBUG=clipwell: the program's loading, GTK, the web view, WebKit's process and the
# page's load, the page's first call, the ready mark). --keep DIR keeps the first, the ready and
# the last screenshot and the program's output of each run.
#
# BIN=DIR times another build's VelantraClipwell (e.g. an older one, to compare); EXTRA_ENV adds
# variables to the program's environment; SHOT_GAP is the pause between screenshots (seconds).
# The machine's load moves these figures a lot: give the load average with them.
#
# Needs: the Linux build (VelantraClipwell and fake_tool), Xvfb, xdotool, xwd and ImageMagick.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="${BIN:-$ROOT/build/linux/bin}"
TOOLS=fake
RUNS=5
KEEP=""
WATCH_MS=3500
while [ $# -gt 0 ]; do
    case "$1" in
        --tools) TOOLS="$2"; shift 2 ;;
        --runs) RUNS="$2"; shift 2 ;;
        --keep) KEEP="$2"; shift 2 ;;
        --watch-ms) WATCH_MS="$2"; shift 2 ;;
        *) echo "usage: $0 [--tools fake|debian] [--runs N] [--keep DIR] [--watch-ms MS]" >&2; exit 2 ;;
    esac
done
for f in "$BIN/VelantraClipwell" "$BIN/fake_tool"; do
    [ -x "$f" ] || { echo "missing $f: cmake --build --preset linux --target VelantraClipwell fake_tool" >&2; exit 1; }
done

TMP="$(mktemp -d /tmp/clipwell-startup.XXXXXX)"
XVFB_PID=""
APP_PID=""
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

# shellcheck source=bench/xvfb_display.sh
. "$ROOT/bench/xvfb_display.sh"
start_display "$TMP"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Pixels that differ by more than the fuzz between two frames, over the window's area.
differ() {
    { compare -metric AE -fuzz 4% "$1" "$2" null: 2>&1 || true; } | awk '{ print int($1) }'
}

results=()
for run in $(seq "$RUNS"); do
    dir="$TMP/run$run"
    mkdir -p "$dir/app" "$dir/home" "$dir/frames"
    cp "$BIN/VelantraClipwell" "$dir/app/"
    path_env="/usr/bin:/bin"
    if [ "$TOOLS" = fake ]; then
        cp "$BIN/fake_tool" "$dir/app/yt-dlp"
        cp "$BIN/fake_tool" "$dir/app/ffmpeg"
        printf 'stdout 2025.11.12\n' >"$dir/app/yt-dlp.fake"
        printf 'stdout ffmpeg version 7.1-fake Copyright (c) 2000-2024 the FFmpeg developers\n' >"$dir/app/ffmpeg.fake"
    fi

    start=$(now_ms)
    env -i HOME="$dir/home" DISPLAY="$DISPLAY_NAME" PATH="$path_env" LANG=C.UTF-8 G_MESSAGES_DEBUG=clipwell ${EXTRA_ENV:-} \
        "$dir/app/VelantraClipwell" >"$dir/app.log" 2>&1 &
    APP_PID=$!
    mapped=""
    while :; do
        t=$(now_ms)
        elapsed=$((t - start))
        [ "$elapsed" -gt "$WATCH_MS" ] && break
        xwd -root -silent -display "$DISPLAY_NAME" >"$dir/frames/$(printf '%06d' "$elapsed").xwd" 2>/dev/null || true
        if [ -z "$mapped" ] && DISPLAY="$DISPLAY_NAME" xdotool search --onlyvisible --name '^Velantra Clipwell$' >/dev/null 2>&1; then
            mapped=$elapsed
        fi
        sleep "${SHOT_GAP:-0.01}"
    done
    kill "$APP_PID" 2>/dev/null || true
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=""

    # The window opens at 680 x 430 at the top-left corner of the screen.
    frames=("$dir"/frames/*.xwd)
    for f in "${frames[@]}"; do
        convert "xwd:$f" -crop 680x430+0+0 +repage "${f%.xwd}.png" && rm "$f"
    done
    pngs=("$dir"/frames/*.png)
    last="${pngs[-1]}"
    ready=""
    # The first frame from which on every frame is the ready view.
    for ((i = ${#pngs[@]} - 1; i >= 0; i--)); do
        d=$(differ "${pngs[$i]}" "$last")
        if [ "$d" -gt 60 ]; then break; fi
        ready=$((10#$(basename "${pngs[$i]}" .png)))
        ready_png="${pngs[$i]}"
    done
    echo "run $run: window mapped at ${mapped:-never} ms, ready view on screen at ${ready:-?} ms (${#pngs[@]} frames)"
    # With G_MESSAGES_DEBUG=clipwell the window says when it reached each step (from main's call
    # into the window, which is after the program's own loading).
    grep -o 'clipwell-DEBUG: .*' "$dir/app.log" | sed 's/^clipwell-DEBUG: /    /' || true
    results+=("${ready:-999999}")
    if [ -n "$KEEP" ]; then
        mkdir -p "$KEEP"
        cp "${pngs[0]}" "$KEEP/run$run-first.png"
        [ -n "${ready_png:-}" ] && cp "$ready_png" "$KEEP/run$run-ready.png"
        cp "$last" "$KEEP/run$run-last.png"
        cp "$dir/app.log" "$KEEP/run$run-app.log"
    fi
    rm -rf "$dir"
done

sorted=($(printf '%s\n' "${results[@]}" | sort -n))
echo "tools: $TOOLS; median start-up to the ready view: ${sorted[$(((${#sorted[@]} - 1) / 2))]} ms (min ${sorted[0]}, max ${sorted[-1]}) over $RUNS runs"
