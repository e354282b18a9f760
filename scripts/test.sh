#!/usr/bin/env bash
# Fresh machine to passing tests: installs what is needed, builds what the tests use and runs them
# (what CI runs).
#
# scripts/test.sh --quick: the loop while working on the engine, the state or the processor. Builds
# only the unit tests of those layers (in build/, as the full run does) and runs them with the
# layering check; no setup, Windows build, packages, sanitizers, fuzzing, soak, editor or host tests.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${1:-}" == "--quick" ]]; then
  start=$(date +%s)
  bash scripts/build.sh bathyra_dsp_tests bathyra_state_tests bathyra_processor_tests
  ctest --test-dir "${BATHYRA_BUILD_DIR:-build}" -j "${BATHYRA_JOBS:-$(nproc)}" --output-on-failure \
    -L '^(dsp|state|processor|layers)$'
  echo "quick build and run: $(( $(date +%s) - start )) s"
  exit 0
elif [[ $# -gt 0 ]]; then
  echo "usage: scripts/test.sh [--quick]" >&2
  exit 2
fi

bash scripts/setup.sh

# The Windows VST3 module and its console host (Release, mingw-w64), for the wine test.
start=$(date +%s)
export BATHYRA_WINDOWS_BUILD_DIR=${BATHYRA_WINDOWS_BUILD_DIR:-build-windows}
bash scripts/build-windows.sh
echo "windows build: $(( $(date +%s) - start )) s"

start=$(date +%s)
bash scripts/build.sh bathyra_dsp_tests bathyra_dsp_portable_tests bathyra_state_tests bathyra_processor_tests bathyra_editor_tests bathyra-render bathyra_bench bathyra_editor_bench bathyra_instance_bench bathyra_compare Bathyra_VST3 Bathyra_LV2 \
  Bathyra_Standalone bathyra_host_tests bathyra_soak bathyra_window_tests bathyra_package_tests
echo "build: $(( $(date +%s) - start )) s"

# The release packages in dist/ (a tests-off build of the Linux deliverables beside this one, and
# the Windows ones again with that build's skin); the main test run checks them.
start=$(date +%s)
bash scripts/package.sh
echo "packages: $(( $(date +%s) - start )) s"

BUILD_DIR=${BATHYRA_BUILD_DIR:-build}

# The threaded tests again under ThreadSanitizer, in a build of their own.
start=$(date +%s)
BATHYRA_BUILD_DIR=build-tsan BATHYRA_CMAKE_ARGS="-DBATHYRA_SANITIZER=thread -DBATHYRA_BUILD_STANDALONE=OFF" \
  bash scripts/build.sh bathyra_thread_tests
TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/bathyra_thread_tests
echo "thread sanitizer build and run: $(( $(date +%s) - start )) s"

# Unit and host tests under AddressSanitizer + UndefinedBehaviorSanitizer (clang), in one build that
# also makes the fuzz targets: everything but the Standalone app and the benchmarks, so that every
# test ctest lists has its executable. It takes the skin pictures the main build drew instead of
# drawing them again (the skin generator's own tests still run under the sanitizers). The Windows
# module's wine test is left to the main build.
CLANG_ARGS="-DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 -DBATHYRA_BUILD_STANDALONE=OFF"
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-22/bin/llvm-symbolizer RTSAN_SYMBOLIZER_PATH=/usr/lib/llvm-22/bin/llvm-symbolizer
start=$(date +%s)
env -u BATHYRA_WINDOWS_BUILD_DIR BATHYRA_BUILD_DIR=build-asan \
  BATHYRA_CMAKE_ARGS="$CLANG_ARGS -DBATHYRA_SANITIZER=address-fuzz -DBATHYRA_FUZZERS=ON -DBATHYRA_NATIVE_SKIN_DIR=$(realpath -m "$BUILD_DIR")/skin" \
  bash scripts/build.sh
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan -j "${BATHYRA_JOBS:-$(nproc)}" --output-on-failure
echo "address sanitizer build and run: $(( $(date +%s) - start )) s"

# Each fuzz target for 45 s, two at a time; a failing input is kept under fuzz/regressions/.
start=$(date +%s)
bash fuzz/run.sh build-asan 45 2
echo "fuzzing: $(( $(date +%s) - start )) s"

# Hosted processing under RealtimeSanitizer, in a build of only what that needs.
start=$(date +%s)
BATHYRA_BUILD_DIR=build-rtsan BATHYRA_CMAKE_ARGS="$CLANG_ARGS -DBATHYRA_SANITIZER=realtime" \
  bash scripts/build.sh bathyra_rt_tests
RTSAN_OPTIONS=halt_on_error=1 build-rtsan/tests/bathyra_rt_tests
echo "realtime sanitizer build and run: $(( $(date +%s) - start )) s"

# Wine's prefix and server are started before ctest, with their output away from ctest's pipes
# (a wine service holding them open would hang ctest); the debugger is switched off.
export WINEPREFIX="$(realpath -m "$BUILD_DIR")/wineprefix" WINEDLLOVERRIDES="winedbg.exe=d" WINEDEBUG=-all
wineserver -p >/dev/null 2>&1 </dev/null || true
timeout 300 wineboot -i >/dev/null 2>&1 </dev/null || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

# The host soak run (one minute) with a display, so that it opens and closes the editor as well.
start=$(date +%s)
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir "$BUILD_DIR" -L soak --output-on-failure --verbose
echo "soak: $(( $(date +%s) - start )) s"

# Everything else last, so that its summary closes the run.
ctest --test-dir "$BUILD_DIR" -j "${BATHYRA_JOBS:-$(nproc)}" --output-on-failure -LE soak
