#!/usr/bin/env bash
# Cross-builds the Windows x64 VST3 bundle (Release) and the small console host the wine test
# uses, with Debian's mingw-w64. Needs the packages of scripts/setup.sh.
#   Output: $BUILD_DIR/Bathyra_artefacts/Release/VST3/Bathyra.vst3 (Contents/x86_64-win/Bathyra.vst3
#   plus Contents/Resources), $BUILD_DIR/Bathyra_artefacts/Release/AAX/Bathyra.aaxplugin
#   (Contents/x64/Bathyra.aaxplugin plus Contents/Resources) and $BUILD_DIR/bathyra-vst3-host.exe
# Debian ships no mingw builds of libpng and libjpeg; they are built once from Debian's own source
# packages into a cache folder ($BATHYRA_MINGW_DEPS, default ~/.cache/bathyra-mingw-deps).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

BUILD_DIR=${BATHYRA_WINDOWS_BUILD_DIR:-build-windows}
JOBS=${BATHYRA_JOBS:-$(nproc)}
DEPS=${BATHYRA_MINGW_DEPS:-$HOME/.cache/bathyra-mingw-deps}
export BATHYRA_MINGW_DEPS=$DEPS
HOST=x86_64-w64-mingw32
CC=$HOST-gcc-posix
AR=$HOST-gcc-ar-posix
RANLIB=$HOST-gcc-ranlib-posix

build_deps() {
  local work
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  mkdir -p "$DEPS/include" "$DEPS/lib"
  (cd "$work" && apt-get source -qq --download-only libpng1.6 libjpeg-turbo >/dev/null 2>&1 \
     && for d in *.dsc; do dpkg-source -q -x "$d" >/dev/null; done)

  # libpng: the plain C sources with the prebuilt configuration header.
  local png
  png=$(find "$work" -maxdepth 1 -type d -name 'libpng1.6-*' | head -1)
  cp "$png/scripts/pnglibconf.h.prebuilt" "$png/pnglibconf.h"
  mkdir -p "$work/png-obj"
  for f in png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans pngwio pngwrite pngwtran pngwutil; do
    $CC -O2 -DPNG_ARM_NEON_OPT=0 -I"$png" -c "$png/$f.c" -o "$work/png-obj/$f.o"
  done
  rm -f "$DEPS/lib/libpng.a"
  $AR rcs "$DEPS/lib/libpng.a" "$work"/png-obj/*.o
  cp "$png/png.h" "$png/pngconf.h" "$png/pnglibconf.h" "$DEPS/include/"

  # libjpeg-turbo: its own CMake build, static only, no SIMD (no nasm needed).
  local jpeg
  jpeg=$(find "$work" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -1)
  cmake -S "$jpeg" -B "$work/jpeg-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$DEPS" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF >/dev/null
  cmake --build "$work/jpeg-build" -j "$JOBS" --target jpeg-static >/dev/null
  cp "$work/jpeg-build/libjpeg.a" "$DEPS/lib/libjpeg.a"
  cp "$jpeg/jpeglib.h" "$jpeg/jmorecfg.h" "$jpeg/jerror.h" "$jpeg/jpegint.h" "$work/jpeg-build/jconfig.h" "$DEPS/include/"
  # The framework's JPEG loader puts libjpeg in a namespace; its boolean type must be plain.
  sed -i 's/^#ifndef HAVE_BOOLEAN$/#if 0/' "$DEPS/include/jmorecfg.h"
  printf '\n#undef HAVE_BOOLEAN\n#define HAVE_BOOLEAN\ntypedef unsigned char boolean;\n' >> "$DEPS/include/jconfig.h"
  touch "$DEPS/.complete"
}

start=$(date +%s)
[ -f "$DEPS/.complete" ] || build_deps
echo "windows: dependencies ready ($(( $(date +%s) - start )) s)"

# The dates and times that compilers write into objects (the framework records its build time) are
# those of the last commit, so that two builds of the same sources give the same modules, from the
# compiler cache or not.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && epoch=$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null); then
  export SOURCE_DATE_EPOCH="$epoch"
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR="$ROOT"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# The skin pictures are drawn by the skin generator built for this machine, in the native build
# folder ($BATHYRA_BUILD_DIR, default build/), and handed to the cross-build.
NATIVE_BUILD_DIR=${BATHYRA_BUILD_DIR:-build}
bash scripts/build.sh BathyraSkin
echo "windows: skin drawn by the native build in $NATIVE_BUILD_DIR ($(( $(date +%s) - start )) s)"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DBATHYRA_NATIVE_SKIN_DIR="$(realpath -m "$NATIVE_BUILD_DIR")/skin" \
  -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 \
  -DBATHYRA_BUILD_TESTS=OFF -DBATHYRA_BUILD_STANDALONE=OFF "${launcher[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target Bathyra_VST3 Bathyra_AAX bathyra-vst3-host
echo "windows: built in $(( $(date +%s) - start )) s"
