#!/usr/bin/env bash
# setup's window as a user meets it: Wine on a display of its own, clicks and
# keys from xdotool, states read from the painted badge's colour.
#   setup_window_test.sh BIN_DIR SHOTS_DIR
# BIN_DIR holds this build's setup.exe, Uninstall.exe, vlpack.exe and fake_tool.exe.
set -euo pipefail
bin=$(cd "$1" && pwd)
build=$(dirname "$bin")
shots=$2
mkdir -p "$shots"
work=$(mktemp -d "${TMPDIR:-/tmp}/setup-window.XXXXXX")
source "$(dirname "$0")/../../tests/support/winewindow.sh"

product="Clipwell Pencere Testi"
key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product"
setup_pid=""
cleanup() {
  # A program still running after a failure must not write on behind the clean-up.
  if [ -n "$setup_pid" ]; then kill "$setup_pid" 2>/dev/null || true; wait "$setup_pid" 2>/dev/null || true; fi
  "$wine_run" reg delete "$key" /f >/dev/null 2>&1 || true
  stop_display
  rm -rf "$work" "$(unix_path 'C:\cw-window-test')"
}
trap cleanup EXIT
start_display
# Leftovers of an interrupted run.
"$wine_run" reg delete "$key" /f >/dev/null 2>&1 || true
rm -rf "$(unix_path 'C:\cw-window-test')"

# Badge colours (the badge's background at 740,134).
READY="#DBEAFE" BUSY="#E0F2FE" DONE="#DCFCE7" ERROR="#FEE2E2"

# Two carriers: a small package, and one whose installation takes a few seconds.
mkdir -p "$work/small/payload" "$work/big/payload/resources"
cp "$bin/fake_tool.exe" "$work/small/payload/VelantraClipwell.exe"
printf 'the updater' >"$work/small/payload/updater.exe"
cp -r "$work/small/payload/." "$work/big/payload/"
head -c 700M /dev/zero >"$work/big/payload/resources/big.bin"
cp "$bin/setup.exe" "$bin/Uninstall.exe" "$bin/vlpack.exe" "$work/"
for kind in small big; do
  (cd "$work" && "$wine_run" vlpack.exe --stub setup.exe --payload "$kind/payload" --uninstaller Uninstall.exe \
      --name "$product" --version 1.0.1 --publisher Velantra --company Velantra --main-exe VelantraClipwell.exe \
      --default-dir 'C:\cw-window-test\default' --no-desktop-shortcut --no-start-menu --no-run-after-install \
      --out "$kind.exe" >/dev/null) || fail "vlpack $kind"
done
rm -rf "$work/big/payload"

title="^$product Kurulum\$"

start_setup() {  # carrier, arguments...
  local carrier=$1; shift
  (cd "$work" && exec "$wine_run" "$carrier" "$@") >"$work/setup.log" 2>&1 &
  setup_pid=$!
}

echo "== a blocked --install-dir ends in the error box and exit code 1, with no window"
start_setup small.exe --install-dir 'C:\windows' --auto-start
box=$(wait_window "^Velantra Installer\$" 60) || fail "no error box"
window_exists "$title" && fail "the installer window opened for a blocked folder"
shot blocked-folder-error
xdotool key --window "$box" Return
code=0; wait_exit "$setup_pid" 30 || code=$?
[ "$code" -eq 1 ] || fail "exit code $code, expected 1"

echo "== İptal closes before a run and installs nothing"
start_setup small.exe --install-dir 'C:\cw-window-test\cancel'
win=$(wait_window "$title") || fail "no installer window"
wait_pixel "$win" 740 134 "$READY" 10 || fail "badge is not Hazır"
shot ready
click "$win" 698 530
code=0; wait_exit "$setup_pid" 30 || code=$?
[ "$code" -eq 0 ] || fail "exit code $code after İptal"
[ ! -e "$(unix_path 'C:\cw-window-test\cancel\VelantraClipwell.exe')" ] || fail "İptal installed files"

echo "== a refused folder choice shows Hata and keeps the folder; Kur then installs the small package there"
start_setup small.exe --install-dir 'C:\cw-window-test\small'
win=$(wait_window "$title") || fail "no installer window"
wait_pixel "$win" 740 134 "$READY" 10 || fail "badge is not Hazır"
browser=""
for _ in 1 2 3; do
  click "$win" 780 296     # "Konum seç"
  browser=$(wait_window "^Browse for Folder\$" 5) && break
done
[ -n "$browser" ] || fail "the folder browser did not open"
sleep 0.5
shot folder-browser
# OK on the preselected Desktop, a folder the guard refuses (the button's place
# is that of Wine's dialog layout).
click "$browser" 228 296
wait_pixel "$win" 740 134 "$ERROR" 10 || fail "the Desktop was not refused"
shot refused-choice
click "$win" 818 530       # "Kur"
wait_pixel "$win" 740 134 "$DONE" 120 || fail "badge did not turn to Tamamlandı"
wait_pixel "$win" 780 442 "#22C55E" 5 || fail "progress bar is not full and green"
shot finished
for f in VelantraClipwell.exe updater.exe Uninstall.exe vl-install.json; do
  [ -f "$(unix_path "C:\\cw-window-test\\small\\$f")" ] || fail "$f was not installed"
done
cmp -s "$bin/fake_tool.exe" "$(unix_path 'C:\cw-window-test\small\VelantraClipwell.exe')" || fail "installed program differs"
click "$win" 818 530  # "Kapat"
code=0; wait_exit "$setup_pid" 30 || code=$?
[ "$code" -eq 0 ] || fail "exit code $code after Kapat"

echo "== --auto-start installs without a click; closing does nothing while it runs"
start_setup big.exe --install-dir 'C:\cw-window-test\big' --auto-start
win=$(wait_window "$title") || fail "no installer window"
wait_pixel "$win" 740 134 "$BUSY" 20 || fail "the installation did not start by itself"
shot installing
click "$win" 500 30       # focus, in the title strip
xdotool key alt+F4
click "$win" 888 23       # close box
click "$win" 698 530      # "İptal" (disabled)
sleep 1
[ "$(pixel "$win" 740 134)" = "$BUSY" ] || fail "the installation ended too soon to test closing; use a larger package"
window_exists "$title" || fail "the window closed during the installation"
kill -0 "$setup_pid" 2>/dev/null || fail "setup ended during the installation"
wait_pixel "$win" 740 134 "$DONE" 300 || fail "the large installation did not finish"
click "$win" 500 30
xdotool key alt+F4        # after the run Alt+F4 closes
code=0; wait_exit "$setup_pid" 30 || code=$?
[ "$code" -eq 0 ] || fail "exit code $code after Alt+F4"

echo "== a foreign file in the folder ends in the Failed state"
foreign=$(unix_path 'C:\cw-window-test\failed')
mkdir -p "$foreign"
printf 'somebody else' >"$foreign/VelantraClipwell.exe"
start_setup small.exe --install-dir 'C:\cw-window-test\failed' --auto-start
win=$(wait_window "$title") || fail "no installer window"
wait_pixel "$win" 740 134 "$ERROR" 60 || fail "badge did not turn to Hata"
shot failed
[ "$(cat "$foreign/VelantraClipwell.exe")" = "somebody else" ] || fail "a foreign file was overwritten"
click "$win" 888 23       # close box closes after the run
code=0; wait_exit "$setup_pid" 30 || code=$?
[ "$code" -eq 0 ] || fail "exit code $code after closing a failed run"

echo "setup window: every case passed"
