#!/usr/bin/env bash
# The release installer end to end: Clipwell-setup.exe installs the three
# programs, leaves its uninstall entry, and the installed Uninstall.exe,
# answered "Yes", takes it all away again.
#   release_roundtrip_test.sh RELEASE_DIR SHOTS_DIR
# RELEASE_DIR is the release_installer target's folder (Clipwell-setup.exe,
# payload/, Uninstall.exe).
set -euo pipefail
release=$(cd "$1" && pwd)
build=$(dirname "$release")
shots=$2
mkdir -p "$shots"
work=$(mktemp -d "${TMPDIR:-/tmp}/setup-release.XXXXXX")
source "$(dirname "$0")/../../tests/support/winewindow.sh"

product="Velantra Clipwell"
key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product"
folder='C:\cw-release-test\Velantra Clipwell'
target=$(unix_path "$folder")
setup_pid="" un_pid=""
cleanup() {
  # A program still running after a failure must not write on behind the clean-up.
  for pid in $setup_pid $un_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  "$wine_run" reg delete "$key" /f >/dev/null 2>&1 || true
  stop_display
  rm -rf "$work" "$(unix_path 'C:\cw-release-test')"
}
trap cleanup EXIT
start_display
rm -rf "$(unix_path 'C:\cw-release-test')"
"$wine_run" reg delete "$key" /f >/dev/null 2>&1 || true

query() {  # value name -> its line of reg query, or nothing (Wine's reg prints its errors on stdout)
  "$wine_run" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | grep "REG_" || true
}

cp "$release/Clipwell-setup.exe" "$work/"
(cd "$work" && exec "$wine_run" Clipwell-setup.exe --install-dir "$folder" --auto-start) >"$work/setup.log" 2>&1 &
setup_pid=$!
win=$(wait_window "^$product Kurulum\$") || fail "no installer window"
wait_pixel "$win" 740 134 "#DCFCE7" 180 || { shot release-stuck; fail "the installation did not finish"; }
shot release-finished

echo "== the three programs are installed as built"
for f in VelantraClipwell.exe updater.exe; do
  cmp -s "$release/payload/$f" "$target/$f" || fail "$f differs from the build"
done
cmp -s "$release/Uninstall.exe" "$target/Uninstall.exe" || fail "Uninstall.exe differs from the build"
[ -f "$target/vl-install.json" ] || fail "no install record"

echo "== the uninstall entry reads back"
query DisplayName | grep -q "REG_SZ *$product\$" || fail "DisplayName: $(query DisplayName)"
query DisplayVersion | grep -q "REG_SZ *1\.0\.1\$" || fail "DisplayVersion: $(query DisplayVersion)"
query UninstallString | grep -qF "\"$folder\\Uninstall.exe\"" || fail "UninstallString: $(query UninstallString)"

echo "== the installed program was started after the installation"
# Wine has no WebView2 runtime, so the program greets us with its offer to
# install one (titled with the product's name): answer No and it ends.
offer=$(wait_window "^$product\$" 60) || fail "the installed program was not started (no window of it)"
sleep 0.5
shot release-program-started
for _ in $(seq 10); do
  window_exists "^$product\$" || break
  xdotool key --window "$offer" n
  sleep 1
done
window_exists "^$product\$" && fail "the program's offer did not close"

click "$win" 818 530  # "Kapat"
code=0; wait_exit "$setup_pid" 30 || code=$?
[ "$code" -eq 0 ] || fail "setup exit code $code"

echo "== the installed Uninstall.exe, answered Yes, removes it"
(cd "$work" && exec "$wine_run" "$folder\\Uninstall.exe") >"$work/uninstall.log" 2>&1 &
un_pid=$!
box=$(wait_window "^$product\$" 60) || fail "no confirmation from the uninstaller"
sleep 0.5
shot uninstall-confirm
xdotool key --window "$box" Return   # "Evet" is the default button
# The final message has the same title: wait for a box other than the first.
done_box=""
for _ in $(seq 300); do
  done_box=$(xdotool search --onlyvisible --name "^$product\$" 2>/dev/null | grep -vx "$box" | head -n1 || true)
  [ -n "$done_box" ] && break
  sleep 0.2
done
[ -n "$done_box" ] || fail "no final message from the uninstaller"
sleep 0.5
shot uninstall-done
xdotool key --window "$done_box" Return
code=0; wait_exit "$un_pid" 60 || code=$?
[ "$code" -eq 0 ] || fail "uninstaller exit code $code"
for f in VelantraClipwell.exe updater.exe vl-install.json; do
  [ ! -e "$target/$f" ] || fail "$f is still there"
done
[ -z "$(query DisplayName)" ] || fail "the uninstall entry is still there"
# Uninstall.exe and its folder go after it has ended, through a PowerShell
# script; a Wine prefix without PowerShell keeps them.
for _ in $(seq 50); do [ -e "$target/Uninstall.exe" ] || break; sleep 0.2; done
if [ -e "$target/Uninstall.exe" ]; then
  echo "note: Uninstall.exe stays: this Wine prefix cannot run the PowerShell clean-up"
fi
echo "release round trip: passed"
