#!/usr/bin/env bash
# Fresh machine to passing tests: installs what is needed, builds what the tests use and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# The Windows VST3 module and its console host (Release, mingw-w64), for the wine test.
start=$(date +%s)
export BATHYRA_WINDOWS_BUILD_DIR=${BATHYRA_WINDOWS_BUILD_DIR:-build-windows}
bash scripts/build-windows.sh
echo "windows build: $(( $(date +%s) - start )) s"

start=$(date +%s)
bash scripts/build.sh bathyra_tests bathyra-render bathyra_bench Bathyra_VST3 bathyra_host_tests
echo "build: $(( $(date +%s) - start )) s"

BUILD_DIR=${BATHYRA_BUILD_DIR:-build}

# The threaded tests again under ThreadSanitizer, in a build of their own.
start=$(date +%s)
BATHYRA_BUILD_DIR=build-tsan BATHYRA_CMAKE_ARGS="-DBATHYRA_SANITIZER=thread -DBATHYRA_BUILD_STANDALONE=OFF" \
  bash scripts/build.sh bathyra_thread_tests
TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/bathyra_thread_tests
echo "thread sanitizer build and run: $(( $(date +%s) - start )) s"

# Wine's prefix and server are started before ctest, with their output away from ctest's pipes
# (a wine service holding them open would hang ctest); the debugger is switched off.
export WINEPREFIX="$(realpath -m "$BUILD_DIR")/wineprefix" WINEDLLOVERRIDES="winedbg.exe=d" WINEDEBUG=-all
wineserver -p >/dev/null 2>&1 </dev/null || true
timeout 300 wineboot -i >/dev/null 2>&1 </dev/null || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

ctest --test-dir "$BUILD_DIR" -j "${BATHYRA_JOBS:-$(nproc)}" --output-on-failure
