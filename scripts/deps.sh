# Installs what building and testing need, on Debian 12. Sourced by ./run and ./test.
# Only missing packages are installed, so a second call costs a dpkg query.

CLIPWELL_PACKAGES=(
  # toolchains and build
  build-essential cmake ninja-build pkg-config ccache git
  g++-mingw-w64-x86-64-posix mingw-w64-tools
  # libraries (native and MinGW static)
  nlohmann-json3-dev libcpp-httplib-dev libcurl4-openssl-dev zlib1g-dev libgcrypt20-dev
  libz-mingw-w64-dev libgcrypt-mingw-w64-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libwebkit2gtk-4.1-dev
  # running the Windows programs and their tests
  wine wine64
  # end-to-end: real tools, the page in a real browser, a display for windows
  yt-dlp ffmpeg zip openssl python3 chromium xvfb xdotool imagemagick x11-apps procps
  # the product icon, drawn from its SVG at build time; reading resources back
  # out of the built Windows programs
  librsvg2-bin icoutils
  # the Unicode case folding table that file name comparison is generated from
  unicode-data
  # the reference tool of the download benchmark
  curl
  # the Debian package and its checks: dependencies from dpkg-shlibdeps, the
  # archive's linter, the desktop entry's and AppStream page's validators, the
  # window's class read back (xprop), file(1) for the stripped program
  dpkg-dev lintian desktop-file-utils appstream x11-utils file
  # fuzzing: clang with libFuzzer and libc++ (GCC's libstdc++ gives clang no
  # std::expected; libc++ 16 has no <stop_token>, libc++ 19 has both)
  clang-19 libclang-rt-19-dev libfuzzer-19-dev libc++-19-dev libc++abi-19-dev
  # style: the same clang's formatter and linter (clang-tidy 14 cannot read
  # libstdc++ 12's std::expected either)
  clang-format-19 clang-tidy-19
)

clipwell_install_deps() {
  local missing=()
  local p
  for p in "${CLIPWELL_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  # Node.js may come from elsewhere with its own npm; take Debian's only when none is there.
  if ! command -v npm >/dev/null 2>&1; then
    missing+=(nodejs npm)
  fi
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "== installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
