#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine.
# Idempotent and non-interactive; run as root (or with sudo available).
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache
  # framework (modules, CMake package, juceaide) and what its modules compile against
  juce-modules-source juce-tools
  libasound2-dev libfreetype-dev libx11-dev libxext-dev libxinerama-dev
  libxrandr-dev libxcursor-dev libxrender-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev
  # the Standalone app's JACK device type (headers; the library is loaded at run time)
  libjack-jackd2-dev
  # tests and benchmarks; lilv-utils is an LV2 host independent of the framework (lv2info, lv2apply)
  libgtest-dev libgmock-dev libbenchmark-dev lilv-utils
  # release packages (scripts/package.sh) and their test
  zip unzip
  # sanitizer and fuzz builds: clang with ASan/UBSan, RealtimeSanitizer and libFuzzer (bookworm-security),
  # and its symbolizer for readable reports
  clang-22 libclang-rt-22-dev llvm-22
  # Windows x64 cross-build (posix threads) and running it under wine; dpkg-dev unpacks the
  # Debian source packages of libpng and libjpeg that the cross-build compiles statically
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev libz-mingw-w64-dev wine64 wine xvfb xauth dpkg-dev
  # window listing for the Standalone app's test (xwininfo)
  x11-utils
  # for the side-by-side benchmark only (bench/CompareMain.cpp): the peer reverbs it hosts
  dragonfly-reverb-lv2 calf-plugins
)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Source packages (apt-get source) for the Windows build's static libpng and libjpeg.
DEB_SRC=/etc/apt/sources.list.d/bathyra-deb-src.sources
need_update=0
if [ ! -f "$DEB_SRC" ]; then
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    | $SUDO tee "$DEB_SRC" >/dev/null
  need_update=1
fi

if [ ${#missing[@]} -gt 0 ] || [ $need_update = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
fi

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "setup: all ${#PACKAGES[@]} packages present"

# The editor's font, DM Sans Regular (SIL OFL 1.1), from the npm registry at one exact version.
# It lands in .deps/ (git-ignored by its own .gitignore); the build embeds .deps/fonts/DMSans-Regular.ttf
# and ships the licence beside the plug-in. The font itself is never committed.
FONT_VERSION=0.4.1
FONT_SHA256=1d226008f41f2e5de1cd21a0265e1e26e7f220afc86715f5570a150c1ffcfd12
DEPS_DIR="$(cd "$(dirname "$0")/.." && pwd)/.deps"
FONT_OUT="$DEPS_DIR/fonts/DMSans-Regular.ttf"
mkdir -p "$DEPS_DIR/fonts"
[ -f "$DEPS_DIR/.gitignore" ] || printf '*\n' > "$DEPS_DIR/.gitignore"
if ! echo "$FONT_SHA256  $FONT_OUT" | sha256sum --check --status 2>/dev/null; then
  if ! command -v npm >/dev/null 2>&1; then
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends npm >/dev/null
  fi
  npm install --prefix "$DEPS_DIR/dm-sans" --no-save --no-audit --no-fund --loglevel=error \
    "@expo-google-fonts/dm-sans@$FONT_VERSION" >/dev/null
  pkg="$DEPS_DIR/dm-sans/node_modules/@expo-google-fonts/dm-sans"
  echo "$FONT_SHA256  $pkg/400Regular/DMSans_400Regular.ttf" | sha256sum --check --status || {
    echo "setup: DMSans_400Regular.ttf from @expo-google-fonts/dm-sans@$FONT_VERSION has an unexpected SHA-256" >&2
    exit 1
  }
  cp "$pkg/400Regular/DMSans_400Regular.ttf" "$FONT_OUT"
  cp "$pkg/LICENSE_FONT" "$DEPS_DIR/fonts/OFL.txt"
fi
echo "setup: font DMSans-Regular.ttf present"
