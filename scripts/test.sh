#!/usr/bin/env bash
# Fresh machine to passing tests: installs what is needed, builds what the tests use and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

start=$(date +%s)
bash scripts/build.sh bathyra_tests bathyra-render bathyra_bench Bathyra_VST3
echo "build: $(( $(date +%s) - start )) s"

BUILD_DIR=${BATHYRA_BUILD_DIR:-build}
ctest --test-dir "$BUILD_DIR" -j "${BATHYRA_JOBS:-$(nproc)}" --output-on-failure
