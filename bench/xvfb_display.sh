# Sourced by the window benchmarks (bench/startup_time.sh, bench/window_memory.sh).
#
# start_display DIR: starts an Xvfb display of our own (800x600) and sets XVFB_PID and
# DISPLAY_NAME. Xvfb picks a free number and tells it through DIR/display (another program
# may hold a number whose lock file this file system does not show).
start_display() {
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$1/display" >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 100); do
        [ -s "$1/display" ] && break
        sleep 0.05
    done
    DISPLAY_NAME=":$(head -n1 "$1/display")"
    for _ in $(seq 100); do
        DISPLAY="$DISPLAY_NAME" xdotool getdisplaygeometry >/dev/null 2>&1 && break
        sleep 0.05
    done
}
