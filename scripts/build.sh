#!/usr/bin/env bash
# Configures and builds the project in build/ (Release).
# Usage: scripts/build.sh [TARGET...]   (no target: everything, Standalone app included)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BATHYRA_BUILD_DIR:-build}
JOBS=${BATHYRA_JOBS:-$(nproc)}

# The dates and times that compilers write into objects (the framework records its build time) are
# those of the last commit, so that two builds of the same sources give the same modules, from the
# compiler cache or not.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && epoch=$(git -C "$PWD" log -1 --format=%ct 2>/dev/null); then
  export SOURCE_DATE_EPOCH="$epoch"
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR="$PWD"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# Extra configure options, e.g. BATHYRA_CMAKE_ARGS="-DBATHYRA_SANITIZER=thread".
read -r -a extra <<< "${BATHYRA_CMAKE_ARGS:-}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "${extra[@]}" >/dev/null

targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" -j "$JOBS" "${targets[@]}"
