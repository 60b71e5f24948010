#!/usr/bin/env bash
# Builds the Debian package and checks it the way a user and the archive's
# tools meet it. Run by ./test after the linux step (it uses build/linux):
#
#   scripts/package-check.sh
#
# 1. The package: built by CPack from the optimised build; it holds every file
#    it should, its dependencies come from dpkg-shlibdeps (plus ffmpeg).
# 2. lintian finds no error, and each warning it still gives is named in the
#    README's "Linux package" section; desktop-file-validate and appstreamcli
#    (no network) pass on the files as packaged.
# 3. As root (CI): apt-get installs it, /usr/bin/velantra-clipwell opens its
#    window under Xvfb with a fresh HOME (the window's class is the desktop
#    entry's StartupWMClass), a screenshot goes to test-artifacts/package/, the
#    window's close button ends the program, and apt-get purge leaves none of
#    the package's files behind.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
BUILD=build/linux
ARTIFACTS="$ROOT/test-artifacts/package"
NAME=velantra-clipwell
ID=com.velantra.Clipwell

fail() { echo "package: $*" >&2; exit 1; }

nice -n 10 cmake --build --preset linux --target package >"$BUILD/package.log" 2>&1 ||
  { cat "$BUILD/package.log"; fail "building the package failed"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
deb="$BUILD/${NAME}_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb"
echo "package: $deb ($(du -h "$deb" | cut -f1))"

TMP=$(mktemp -d /tmp/clipwell-package.XXXXXX)
XVFB_PID=""
APP_PID=""
cleanup() {
  [ -z "$APP_PID" ] || kill -9 "$APP_PID" 2>/dev/null || true
  [ -z "$XVFB_PID" ] || kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

# What it holds and what it needs.
dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./|/|' >"$TMP/contents"
want=(/usr/bin/$NAME /usr/share/applications/$ID.desktop /usr/share/metainfo/$ID.metainfo.xml
  /usr/share/icons/hicolor/scalable/apps/$ID.svg /usr/share/man/man1/$NAME.1.gz
  /usr/share/doc/$NAME/copyright /usr/share/doc/$NAME/changelog.gz)
for size in 16 22 24 32 48 64 128 256; do
  want+=("/usr/share/icons/hicolor/${size}x${size}/apps/$ID.png")
done
for f in "${want[@]}"; do
  grep -qx "$f" "$TMP/contents" || fail "the package lacks $f"
done
depends=$(dpkg-deb -f "$deb" Depends)
for d in ffmpeg libwebkit2gtk-4.1-0 libcurl4 libgcrypt20; do
  grep -qE "(^|, )$d( |,|$)" <<<"$depends" || fail "Depends lacks $d: $depends"
done
dpkg-deb -x "$deb" "$TMP/root"
file -b "$TMP/root/usr/bin/$NAME" | grep -q ', stripped' || fail "the program is not stripped"

# The archive's checks.
lint=0
lintian --fail-on error --tag-display-limit 0 "$deb" >"$TMP/lintian" 2>&1 || lint=$?
cat "$TMP/lintian"
[ "$lint" -eq 0 ] || fail "lintian reports errors (or could not run)"
# Each warning left must be named, with its reason, in the README's section.
readme=$(sed -n '/^## Linux package/,/^## /p' README.md)
for tag in $(sed -n "s/^W: $NAME[^:]*: \([a-z0-9-]*\).*/\1/p" "$TMP/lintian" | sort -u); do
  grep -q -- "$tag" <<<"$readme" || fail "lintian's warning $tag is not named in README.md (## Linux package)"
done
desktop-file-validate "$TMP/root/usr/share/applications/$ID.desktop" || fail "desktop-file-validate failed"
appstreamcli validate --no-net "$TMP/root/usr/share/metainfo/$ID.metainfo.xml" ||
  fail "appstreamcli validate failed"

if [ "$(id -u)" -ne 0 ]; then
  echo "package: installing needs root: the install, window and purge check is skipped"
  exit 0
fi

# Installed by the package manager (after a purge of anything an earlier run left).
export DEBIAN_FRONTEND=noninteractive
apt-get purge -y -qq $NAME >/dev/null 2>&1 || true
apt-get install -y -qq --no-install-recommends "./$deb" >"$TMP/apt" 2>&1 || { cat "$TMP/apt"; fail "apt-get install failed"; }
dpkg -L $NAME >"$TMP/files"
grep -qx /usr/bin/$NAME "$TMP/files" || fail "dpkg does not list /usr/bin/$NAME"

# The installed program in its window, on a display of its own. Xvfb picks a
# free number and tells it on a pipe; one Xvfb starts at a time (the window
# tests' lock), as two starting together trip over each other's sockets.
exec {lock}>/tmp/clipwell-window-test-xvfb.lock
flock "$lock"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$TMP/display" >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 200); do
  [ -s "$TMP/display" ] && break
  sleep 0.05
done
exec {lock}>&-
[ -s "$TMP/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$TMP/display")"

# A fresh user: the folders of the desktop's rules, and fake tools in the data
# folder's tool folder, so the view is the ready one without any network.
home="$TMP/home"
data="$home/.local/share"
mkdir -p "$home/.config" "$data/Velantra/Clipwell/bin" "$home/.cache"
for tool in yt-dlp ffmpeg; do
  cp "$BUILD/bin/fake_tool" "$data/Velantra/Clipwell/bin/$tool"
done
printf 'stdout %s\n' "$(date -u +%Y.%m.%d)" >"$data/Velantra/Clipwell/bin/yt-dlp.fake"
printf 'stdout ffmpeg version 7.1-fake Copyright (c) 2000-2024 the FFmpeg developers\n' \
  >"$data/Velantra/Clipwell/bin/ffmpeg.fake"
env -i HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$data" XDG_CACHE_HOME="$home/.cache" \
  DISPLAY="$DISPLAY" PATH=/usr/bin:/bin LANG=C.UTF-8 \
  /usr/bin/$NAME >"$TMP/app.log" 2>&1 &
APP_PID=$!

win=""
for _ in $(seq 300); do
  win=$(xdotool search --onlyvisible --name '^Velantra Clipwell$' 2>/dev/null | head -n1 || true)
  [ -n "$win" ] && break
  kill -0 "$APP_PID" 2>/dev/null || { cat "$TMP/app.log"; fail "the program ended before its window showed"; }
  sleep 0.1
done
[ -n "$win" ] || { cat "$TMP/app.log"; fail "no window within 30 s"; }
class=$(xprop -id "$win" WM_CLASS)
[ "$class" = "WM_CLASS(STRING) = \"$ID\", \"$ID\"" ] || fail "the window's class is not the desktop entry's: $class"
sleep 2  # the page paints its first view
mkdir -p "$ARTIFACTS"
xdotool mousemove --sync 1275 795  # beside the window, where it lights and explains nothing
import -window "$win" "$ARTIFACTS/installed-window.png"
echo "package: screenshot in $ARTIFACTS/installed-window.png"

# Closed as a user closes it: the close button at the title bar's right end.
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove --sync $((X + 655)) $((Y + 20)) click 1
for _ in $(seq 150); do
  kill -0 "$APP_PID" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$APP_PID" 2>/dev/null; then
  cat "$TMP/app.log"
  fail "the program still runs 15 s after its window was closed"
fi
code=0
wait "$APP_PID" || code=$?
APP_PID=""
[ "$code" -eq 0 ] || { cat "$TMP/app.log"; fail "the program ended with $code"; }

# Purged, none of its files is left; a folder it listed stays only when it is
# not empty or another package owns it too.
apt-get purge -y -qq $NAME >"$TMP/apt" 2>&1 || { cat "$TMP/apt"; fail "apt-get purge failed"; }
left=()
while IFS= read -r path; do
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    if [ -z "$(ls -A "$path")" ] && ! dpkg -S "$path" >/dev/null 2>&1; then left+=("$path/"); fi
  elif [ -e "$path" ] || [ -L "$path" ]; then
    left+=("$path")
  fi
done <"$TMP/files"
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
echo "package: built, lint-clean, installed, its window opened and closed, purged without a trace"
