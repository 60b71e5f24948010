#!/usr/bin/env bash
# The Windows window under Wine, on an X server of its own (Xvfb).
#
#   webview2_wine_test.sh no-runtime   EXE FAKE_DLL FAKE_TOOL PAGE_DIR
#   webview2_wine_test.sh fake-runtime EXE FAKE_DLL FAKE_TOOL PAGE_DIR
#
# no-runtime: with no WebView2 runtime registered, the program offers to
# install it; the test answers No and expects exit 1 and the "Error: " line.
# fake-runtime: registers our fake runtime (FAKE_DLL) where the registry says
# the runtime is; the fake plays the page and writes a report of its checks.
#
# Screenshots are kept in webview2-shots/ of the build folder.
set -uo pipefail
mode=$1 exe=$2 dll=$3 tool=$4 page=$5

build=$(cd "$(dirname "$(dirname "$exe")")" && pwd)
# A prefix of these tests' own (they run one at a time): its Wine server, and
# the desktop process with it, start on this test's display and end with it.
# On a prefix shared with other tests the desktop may belong to a display
# that has gone, and creating a window then fails.
export WINEPREFIX=$build/wineprefix-window
export WINEDEBUG=-all
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY
shots=$build/webview2-shots
mkdir -p "$shots"
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
status=1

clients='HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
state='HKCU\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'

fail() { echo "FAIL: $*"; status=1; exit 1; }
winreg() { wine reg "$@" </dev/null >/dev/null 2>&1; }
wincmd() { wine cmd /c "$@" </dev/null 2>/dev/null | tr -d '\r'; }

forget_runtime() {
  for key in "$clients" "$state"; do
    winreg delete "$key" /f
    winreg delete "${key/HKCU/HKLM}" /f /reg:32
  done
}

cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  forget_runtime
  winreg delete 'HKCU\Software\Wine\WineBrowser' /v Browsers /f
  if [ -n "${data:-}" ]; then rm -rf "$data/config" "$data/logs" "$data/WebView2"; rmdir "$data" 2>/dev/null; fi
  # The default download folder the application creates, when it stayed empty.
  [ -n "${docs:-}" ] && rmdir "$docs/Velantra Download" 2>/dev/null
  wineserver -k >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

wineserver -k >/dev/null 2>&1
if [ ! -d "$WINEPREFIX/drive_c" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
fi
wineserver -w

# Our own display: Xvfb picks a free number and tells it.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -1 "$work/display")"

# Web addresses handed to the system's browser are written down, not opened.
cat >"$work/browser.sh" <<EOF
#!/bin/sh
echo "\$1" >>"$work/browser.txt"
EOF
chmod +x "$work/browser.sh"
winreg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$work/browser.sh" /f

# The application's data folder of this prefix (Wine sets LOCALAPPDATA itself).
local_app=$(wincmd echo %LOCALAPPDATA%)
data=$(winepath -u "$local_app\\Velantra\\Clipwell" 2>/dev/null)
[ -n "$data" ] || fail "no LOCALAPPDATA in the prefix"
rm -rf "$data/config" "$data/logs" "$data/WebView2"
docs=$(winepath -u "$(wincmd echo %USERPROFILE%)\\Documents" 2>/dev/null)

# The program in a folder of its own, with fake tools beside it.
mkdir -p "$work/app" "$work/downloads"
cp "$exe" "$work/app/VelantraClipwell.exe"
cp "$tool" "$work/app/yt-dlp.exe"
cp "$tool" "$work/app/ffmpeg.exe"
# A pause after each progress line: the page is sent at most one progress
# event every 40 ms, and each line here is to reach it.
cat >"$work/app/yt-dlp.fake" <<'EOF'
when-arg --version
stdout 2023.03.04
exit 0
end
stdout [youtube] clipwell01: Downloading webpage
stdout [download] Destination: t.mp4
stdout [progress] 10.0%;;;1.00MiB/s;;;00:09
sleep 60
stdout [progress] 25.0%;;;1.00MiB/s;;;00:07
sleep 60
stdout [progress] 40.0%;;;1.00MiB/s;;;00:06
sleep 60
stdout [progress] 55.0%;;;1.00MiB/s;;;00:04
sleep 60
stdout [progress] 75.0%;;;1.00MiB/s;;;00:02
sleep 60
stdout [progress] 90.0%;;;1.00MiB/s;;;00:01
sleep 60
stdout [progress]100.0%;;;1.00MiB/s;;;00:00
exit 0
EOF
echo "stdout ffmpeg version 5.1" >"$work/app/ffmpeg.fake"
# A recent update check, so the start-up check stays off the network.
mkdir -p "$data/config"
printf '{"lastCheckedAt": "%s", "lastKnownLatestVersion": "1.0.1"}' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" \
  >"$data/config/update-state.json"

forget_runtime

run_app() {  # starts the program in the background
  (cd "$work/app" && exec wine VelantraClipwell.exe </dev/null >"$work/stdout" 2>"$work/stderr") &
  app_pid=$!
}
wait_app() {  # seconds; sets app_rc
  local i
  for i in $(seq $(($1 * 10))); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$app_pid" 2>/dev/null; then
    import -window root "$shots/$mode-timeout.png" 2>/dev/null
    fail "the program did not end within $1 s"
  fi
  wait "$app_pid"
  app_rc=$?
  app_pid=""
}

case "$mode" in
no-runtime)
  run_app
  win=""
  for _ in $(seq 300); do
    win=$(xdotool search --name '^Velantra Clipwell$' 2>/dev/null | head -1)
    [ -n "$win" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.2
  done
  [ -n "$win" ] || fail "no message box offering the runtime appeared"
  sleep 1
  import -window root "$shots/no-runtime-offer.png" 2>/dev/null
  # Answer No by its mnemonic, N: pressing it again can only mean No too, so
  # a key lost before the box had the focus is simply pressed again.
  xdotool windowactivate --sync "$win" 2>/dev/null
  for _ in $(seq 10); do
    xdotool key --window "$win" n 2>/dev/null
    for _ in $(seq 30); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null || break
  done
  wait_app 60
  echo "exit code: $app_rc"
  echo "stderr:"; cat "$work/stderr"
  [ "$app_rc" -eq 1 ] || fail "expected exit code 1"
  want='Error: Microsoft Edge WebView2 çalışma zamanı kurulu değil (en az 94.0.992.31 gerekli)'
  grep -qxF "$want" "$work/stderr" || fail "expected the line: $want"
  [ ! -e "$data/WebView2" ] || fail "the window was opened after No"
  status=0
  ;;
fake-runtime)
  version=120.0.2210.91
  mkdir -p "$work/runtime/$version/EBWebView/x64"
  cp "$dll" "$work/runtime/$version/EBWebView/x64/EmbeddedBrowserWebView.dll"
  winreg add "$clients" /v pv /d "$version" /f || fail "cannot write the registry"
  winreg add "$state" /v EBWebView /d "$(winepath -w "$work/runtime/$version")" /f
  export CLIPWELL_FAKE_WEBVIEW2_REPORT=$(winepath -w "$work/report.txt")
  export CLIPWELL_FAKE_WEBVIEW2_PAGE=$(winepath -w "$page")
  export CLIPWELL_FAKE_WEBVIEW2_DOWNLOADS=$(winepath -w "$work/downloads")
  run_app
  for _ in $(seq 600); do
    grep -q '^page done' "$work/report.txt" 2>/dev/null && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.2
  done
  import -window root "$shots/fake-runtime.png" 2>/dev/null
  wait_app 120
  echo "exit code: $app_rc"
  echo "report:"; cat "$work/report.txt" 2>/dev/null
  echo "stderr:"; cat "$work/stderr"
  echo "opened in the browser:"; cat "$work/browser.txt" 2>/dev/null
  [ -s "$work/report.txt" ] || fail "the fake runtime was never loaded"
  ! grep -q '^FAIL' "$work/report.txt" || fail "the fake runtime reported failures"
  grep -qx 'page done' "$work/report.txt" || fail "the page's steps did not all run"
  grep -qx 'end' "$work/report.txt" || fail "the window did not close its controller"
  [ "$app_rc" -eq 0 ] || fail "expected exit code 0 after quit"
  # Only web addresses the user asked for reach the browser: the link the
  # page followed and the new window it asked for.
  for _ in $(seq 50); do [ "$(wc -l <"$work/browser.txt" 2>/dev/null)" = 2 ] && break; sleep 0.1; done
  [ "$(cat "$work/browser.txt" 2>/dev/null)" = "$(printf 'https://example.com/page\nhttps://example.com/page')" ] ||
    fail "expected https://example.com/page to be opened in the browser twice, and nothing else"
  echo "$(grep -c '^ok' "$work/report.txt") checks passed"
  status=0
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
exit $status
