#!/usr/bin/env bash
# The Linux window's memory under Xvfb: the proportional set size (PSS, from
# /proc/PID/smaps_rollup) summed over the whole process tree (the program, WebKit's
# web and network processes, anything else they start), with RSS beside it for
# reference. Run by hand, never by ./test.
#
#   bench/window_memory.sh [--runs N] [--settle S] [--keep DIR]
#
# Each run starts the program in a fresh folder with a fresh HOME, with the repository's
# fake tools beside it as yt-dlp and ffmpeg, and takes three figures:
#   idle   the page ready (the window's own start-up mark) and S seconds of quiet (default 8);
#   after  a second launch with a link hands it to the open window, and the fake yt-dlp
#          prints what yt-dlp prints for a 1 GiB download (one progress line per KiB,
#          1,048,576 lines); measured S seconds after the list says it finished;
#   floor  window_memory_floor: an empty page in a window with exactly the program's
#          WebKit settings, S seconds after it loaded: what WebKit itself costs.
# Then a paced download (a progress line every 15 ms for 3 s, typed into the link field)
# checks that the page still shows progress at the pacing rate: the window is captured as
# fast as xwd can for 2 s, and the number of times the percentage under the bar changed is
# printed with the longest gap (a progress event reaches the page at most every 40 ms).
#
# BIN=DIR measures another build's VelantraClipwell (e.g. an older one, to compare);
# EXTRA_ENV adds variables to the programs' environment. --keep DIR keeps a screenshot of the
# ready window, the window after the download and the floor's window, and the programs' output.
#
# Needs: the Linux build (VelantraClipwell, fake_tool, window_memory_floor), Xvfb, xdotool,
# x11-apps (xwd) and ImageMagick (for --keep).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="${BIN:-$ROOT/build/linux/bin}"
FLOOR_BIN="${FLOOR_BIN:-$ROOT/build/linux/bin/window_memory_floor}"
RUNS=3
SETTLE=8
KEEP=""
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) RUNS="$2"; shift 2 ;;
        --settle) SETTLE="$2"; shift 2 ;;
        --keep) KEEP="$2"; shift 2 ;;
        *) echo "usage: $0 [--runs N] [--settle S] [--keep DIR]" >&2; exit 2 ;;
    esac
done
for f in "$BIN/VelantraClipwell" "$ROOT/build/linux/bin/fake_tool" "$FLOOR_BIN"; do
    [ -x "$f" ] || {
        echo "missing $f: cmake --build --preset linux --target VelantraClipwell fake_tool window_memory_floor" >&2
        exit 1
    }
done

TMP="$(mktemp -d /tmp/clipwell-memory.XXXXXX)"
XVFB_PID=""
APP_PID=""
FLOOR_PID=""
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
    [ -n "$FLOOR_PID" ] && kill "$FLOOR_PID" 2>/dev/null || true
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

# shellcheck source=bench/xvfb_display.sh
. "$ROOT/bench/xvfb_display.sh"
start_display "$TMP"

# yt-dlp's output for a video of 1 GiB, one progress line per KiB (as backend_memory_bench).
awk 'BEGIN {
    n = 1048576
    for (i = 1; i <= n; i++) {
        left = int((n - i) / 40960)
        printf "[progress]%5.1f%%;;;%7.2fMiB/s;;;%02d:%02d\n", 100 * i / n, 40 + (i % 97) / 10, int(left / 60), left % 60
    }
}' >"$TMP/gigabyte.txt"
# A download of about 3 s: a progress line every 15 ms, half a percent each, so the whole
# percentage under the bar would change on every progress event the page is sent.
awk 'BEGIN {
    for (i = 1; i <= 200; i++) printf "stdout [progress]%5.1f%%;;;  1.00MiB/s;;;00:%02d\nsleep 15\n", i / 2, int((200 - i) * 15 / 1000)
}' >"$TMP/paced.fake"

# Every process in the tree under $1 (itself included).
tree() {
    local pids=("$1") i=0 child
    while [ $i -lt ${#pids[@]} ]; do
        for child in $(ps -o pid= --ppid "${pids[$i]}" 2>/dev/null); do pids+=("$child"); done
        i=$((i + 1))
    done
    echo "${pids[@]}"
}

# "PSS_KB RSS_KB" of one process, and its name on stderr-free stdout as a third field.
proc_mem() {
    local pid=$1
    awk -v name="$(cat "/proc/$pid/comm" 2>/dev/null)" '
        /^Pss:/ { pss = $2 } /^Rss:/ { rss = $2 }
        END { if (rss != "") printf "%d %d %s\n", pss, rss, name }' "/proc/$pid/smaps_rollup" 2>/dev/null || true
}

# Processes outside the tree $1 that map WebKit's library: a page they share with ours
# counts only in part towards our PSS, so with them running the figures come out too low.
others() {
    local mine=" $(tree "$1") " pid n=0
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
        [[ "$mine" == *" $pid "* ]] && continue
        grep -q libwebkit2gtk "/proc/$pid/maps" 2>/dev/null && n=$((n + 1))
    done
    echo "$n"
}

# Prints the tree's total and each process; sets TOTAL_PSS and TOTAL_RSS (kB).
measure() {
    local label=$1 root=$2 pid line pss rss name parts="" shared
    TOTAL_PSS=0
    TOTAL_RSS=0
    shared=$(others "$root")
    if [ "$shared" -gt 0 ]; then
        echo "  warning: $shared other processes map WebKit's library: the PSS below is too low" >&2
        TAINTED=1
    fi
    for pid in $(tree "$root"); do
        line=$(proc_mem "$pid")
        [ -n "$line" ] || continue
        read -r pss rss name <<<"$line"
        TOTAL_PSS=$((TOTAL_PSS + pss))
        TOTAL_RSS=$((TOTAL_RSS + rss))
        parts+="$(printf '%s %.1f/%.1f, ' "$name" "$(mb "$pss")" "$(mb "$rss")")"
    done
    printf '  %-6s PSS %6.1f MB  RSS %6.1f MB   (PSS/RSS: %s)\n' "$label" "$(mb $TOTAL_PSS)" "$(mb $TOTAL_RSS)" "${parts%, }"
}
mb() { awk -v kb="$1" 'BEGIN { printf "%.3f", kb * 1024 / 1000000 }'; }

wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds
    local limit=$(($1 * 20))
    shift
    for _ in $(seq "$limit"); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}
log_has() { grep -q "$2" "$1" 2>/dev/null; }
list_says_finished() { grep -Eq "\"state\": ?\"finished\"" $(find "$1" -name downloads.json 2>/dev/null) /dev/null; }
list_finished_count() { grep -Eo "\"state\": ?\"finished\"" $(find "$1" -name downloads.json 2>/dev/null) /dev/null | wc -l; }

shot() {  # shot WINDOW_NAME FILE
    local wid
    wid=$(DISPLAY="$DISPLAY_NAME" xdotool search --onlyvisible --name "$1" | head -n1)
    [ -n "$wid" ] && xwd -silent -display "$DISPLAY_NAME" -id "$wid" | convert xwd:- "$2"
}

# The percentage under the bar, in window coordinates (no notice above the link field).
PERCENT_CROP=48x18+145+287
# The window captured as fast as xwd can for $2 seconds: how often the percentage changed.
# Progress events reach the page at most every 40 ms (25 a second), and in this download
# each one changes the percentage.
watch_changes() {
    local wid=$1 seconds=$2 dir="$TMP/watch" start now t prev="" sum gaps=() last=""
    rm -rf "$dir"
    mkdir -p "$dir"
    start=$(date +%s%N)
    while :; do
        now=$(date +%s%N)
        t=$(((now - start) / 1000000))
        [ "$t" -gt $((seconds * 1000)) ] && break
        xwd -silent -display "$DISPLAY_NAME" -id "$wid" >"$dir/$(printf '%06d' "$t")" 2>/dev/null || true
    done
    local frames=0 changes=0
    for f in "$dir"/*; do
        frames=$((frames + 1))
        sum=$(convert "xwd:$f" -crop "$PERCENT_CROP" rgb:- | md5sum | cut -c1-32)
        t=$((10#$(basename "$f")))
        if [ -n "$prev" ] && [ "$sum" != "$prev" ]; then
            changes=$((changes + 1))
            [ -n "$last" ] && gaps+=($((t - last)))
            last=$t
        fi
        prev=$sum
    done
    if [ ${#gaps[@]} -eq 0 ]; then
        echo "  paced  $frames captures, $changes changes: the page did not show progress"
        PACED_RATE=0
        PACED_MAX=999999
        return
    fi
    local sorted=($(printf '%s\n' "${gaps[@]}" | sort -n))
    PACED_MAX=${sorted[-1]}
    PACED_RATE=$(awk -v n="$changes" -v s="$seconds" 'BEGIN { printf "%.3f", n / s }')
    printf '  paced  %d captures in %d s (%d ms apart): the percentage changed %.1f times a second' \
        "$frames" "$seconds" $((seconds * 1000 / frames)) "$PACED_RATE"
    printf ' (the pacing allows 25), longest gap %d ms\n' "$PACED_MAX"
}

TAINTED=0
idle_all=()
after_all=()
floor_all=()
paced_all=()
for run in $(seq "$RUNS"); do
    echo "run $run:"
    dir="$TMP/run$run"
    mkdir -p "$dir/app" "$dir/home"
    cp "$BIN/VelantraClipwell" "$dir/app/"
    cp "$ROOT/build/linux/bin/fake_tool" "$dir/app/yt-dlp"
    cp "$ROOT/build/linux/bin/fake_tool" "$dir/app/ffmpeg"
    {
        # A release of today: no "yt-dlp güncel değil" notice moves the view down.
        printf 'when-arg --version\nstdout %s\nexit 0\nend\n' "$(date +%Y.%m.%d)"
        printf 'when-arg https://media.example/paced\nstdout [download] Destination: paced.mp4\n'
        cat "$TMP/paced.fake"
        printf 'out-append paced.mp4 x\nexit 0\nend\n'
        printf 'stdout [info] clip: Downloading 1 format(s): 18\nstdout [download] Destination: clip.mp4\n'
        printf 'stdout-file %s\nout-append clip.mp4 x\nexit 0\n' "$TMP/gigabyte.txt"
    } >"$dir/app/yt-dlp.fake"
    printf 'stdout ffmpeg version 7.1-fake Copyright (c) 2000-2024 the FFmpeg developers\n' >"$dir/app/ffmpeg.fake"
    run_env=(env -i HOME="$dir/home" DISPLAY="$DISPLAY_NAME" PATH=/usr/bin:/bin LANG=C.UTF-8
        G_MESSAGES_DEBUG=clipwell ${EXTRA_ENV:-})

    "${run_env[@]}" "$dir/app/VelantraClipwell" >"$dir/app.log" 2>&1 &
    APP_PID=$!
    wait_for 60 log_has "$dir/app.log" "page ready, window shown" || { echo "  the page never got ready" >&2; exit 1; }
    sleep "$SETTLE"
    measure idle "$APP_PID"
    idle_all+=("$TOTAL_PSS")
    idle_rss=$TOTAL_RSS
    [ -n "$KEEP" ] && mkdir -p "$KEEP" && shot '^Velantra Clipwell$' "$KEEP/run$run-idle.png"

    "${run_env[@]}" "$dir/app/VelantraClipwell" https://media.example/clip >"$dir/handoff.log" 2>&1
    t0=$(date +%s%N)
    wait_for 120 list_says_finished "$dir/home" || { echo "  the download never finished" >&2; exit 1; }
    echo "  the 1 GiB download took $((($(date +%s%N) - t0) / 1000000)) ms"
    sleep "$SETTLE"
    measure after "$APP_PID"
    after_all+=("$TOTAL_PSS")
    [ -n "$KEEP" ] && shot '^Velantra Clipwell$' "$KEEP/run$run-after.png"

    # Typed into the link field and started with "Başlat", so the download view's bar shows it.
    wid=$(DISPLAY="$DISPLAY_NAME" xdotool search --onlyvisible --name '^Velantra Clipwell$' | head -n1)
    DISPLAY="$DISPLAY_NAME" xdotool mousemove --sync 350 124 click 1 type --delay 5 https://media.example/paced
    sleep 1  # the keys reach the page after xdotool has returned
    DISPLAY="$DISPLAY_NAME" xdotool mousemove --sync 432 197 click 1 mousemove --sync 795 595
    sleep 0.5
    [ -n "$KEEP" ] && shot '^Velantra Clipwell$' "$KEEP/run$run-paced.png"
    watch_changes "$wid" 2
    paced_all+=("$(printf '%.0f/s,%dms' "$PACED_RATE" "$PACED_MAX")")
    wait_for 30 test "$(list_finished_count "$dir/home")" -ge 2 || echo "  the paced download never finished" >&2
    kill "$APP_PID" 2>/dev/null || true
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=""

    "${run_env[@]}" "$FLOOR_BIN" >"$dir/floor.log" 2>&1 &
    FLOOR_PID=$!
    wait_for 60 log_has "$dir/floor.log" "empty page loaded" || { echo "  the empty page never loaded" >&2; exit 1; }
    sleep "$SETTLE"
    measure floor "$FLOOR_PID"
    floor_all+=("$TOTAL_PSS")
    [ -n "$KEEP" ] && shot '^window_memory_floor$' "$KEEP/run$run-floor.png"
    kill "$FLOOR_PID" 2>/dev/null || true
    wait "$FLOOR_PID" 2>/dev/null || true
    FLOOR_PID=""
    if [ -n "$KEEP" ]; then
        cp "$dir/app.log" "$KEEP/run$run-app.log"
        cp "$dir/floor.log" "$KEEP/run$run-floor.log"
    fi
    rm -rf "$dir"
    : "$idle_rss"
done

# "median (min-max)" of a list of kB figures, in MB.
range() {
    local sorted=($(printf '%s\n' "$@" | sort -n))
    printf '%.1f MB (%.1f-%.1f)' "$(mb "${sorted[$(((${#sorted[@]} - 1) / 2))]}")" "$(mb "${sorted[0]}")" \
        "$(mb "${sorted[-1]}")"
}
growth=()
for i in "${!idle_all[@]}"; do growth+=($((after_all[i] - idle_all[i]))); done
echo "PSS of the tree over $RUNS runs, median (min-max):"
echo "  idle after start-up:         $(range "${idle_all[@]}")   target <= 150 MB"
echo "  after the 1 GiB download:    $(range "${after_all[@]}")"
echo "  growth over idle:            $(range "${growth[@]}")   target <= +10 MB"
echo "  WebKit's floor (empty page): $(range "${floor_all[@]}")"
echo "  paced progress, changes of the percentage a second and the longest gap: ${paced_all[*]}"
[ "$TAINTED" = 0 ] || echo "warning: other programs shared WebKit's library during some measurements: run again alone"
