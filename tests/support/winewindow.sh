# Helpers for tests that drive Windows programs' windows under Wine and Xvfb
# with xdotool. Sourced by the window test scripts; needs $work (a scratch
# folder) and $shots (where screenshots are kept).

# Needs $build (the build folder): the tests use a Wine prefix of their own
# there, whose server and desktop start on the test's display and end with it
# (on a prefix shared with headless tests the desktop may belong to no display,
# or to one that has gone, and creating a window then fails).
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export WINEPREFIX=$build/wineprefix-setup-window
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine_run="$repo/cmake/wine-run"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Ends what still runs in the prefix from an earlier run, creates the prefix
# on first use, then starts Xvfb: call it before any other Wine command.
xvfb_pid=""
start_display() {
  unset DISPLAY
  wineserver -k >/dev/null 2>&1 || true
  if [ ! -d "$WINEPREFIX/drive_c" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
  fi
  wineserver -w || true
  # A display of our own: Xvfb picks a free number and tells it through a file.
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
}
stop_display() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}

# The Windows path of a folder below the prefix's drive C.
unix_path() {  # C:\a\b -> $WINEPREFIX/drive_c/a/b
  local p=${1#[Cc]:}
  printf '%s/drive_c%s' "$WINEPREFIX" "${p//\\//}"
}

# wait_window NAME [SECONDS]: the id of the first visible window whose title matches.
wait_window() {
  local name=$1 limit=${2:-60} id
  for _ in $(seq $((limit * 5))); do
    id=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.2
  done
  return 1
}
window_exists() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }

# Window origin, for client coordinates (the window has no frame).
origin() {  # id -> "X Y"
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y"
}
click() {  # id x y
  local o; o=($(origin "$1"))
  xdotool mousemove $((o[0] + $2)) $((o[1] + $3)) click 1
}
# #RRGGBB of one client pixel.
pixel() {  # id x y
  local o; o=($(origin "$1"))
  import -window root -crop "1x1+$((o[0] + $2))+$((o[1] + $3))" -depth 8 txt:- 2>/dev/null |
    grep -o '#[0-9A-F]\{6\}' | head -n1
}
# wait_pixel id x y colour seconds: true once the pixel has the colour.
wait_pixel() {
  local id=$1 x=$2 y=$3 want=$4 limit=${5:-60} got=""
  for _ in $(seq $((limit * 4))); do
    got=$(pixel "$id" "$x" "$y")
    [ "$got" = "$want" ] && return 0
    sleep 0.25
  done
  echo "pixel $x,$y is $got, expected $want" >&2
  return 1
}
shot() {  # name
  import -window root "$shots/$1.png" 2>/dev/null || xwd -root | convert xwd:- "$shots/$1.png"
}
# wait_exit pid seconds: the exit code of a background program, or 124 on time-out.
wait_exit() {
  local pid=$1 limit=${2:-60}
  for _ in $(seq $((limit * 5))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      return $?
    fi
    sleep 0.2
  done
  return 124
}
