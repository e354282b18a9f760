#!/usr/bin/env bash
# Fresh machine to first sound: installs what is needed, builds everything and renders the
# built-in test phrase through the effect at its default settings.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh

BUILD_DIR=${BATHYRA_BUILD_DIR:-build}
mkdir -p out
rendered=$("$BUILD_DIR/tools/bathyra-render" -o out/bathyra-demo.wav --tail 4)
echo
echo "Rendered WAV:  $rendered"
echo "VST3 bundle:   $(cd "$BUILD_DIR/Bathyra_artefacts/Release/VST3/Bathyra.vst3" && pwd)"
echo "Standalone:    $(cd "$BUILD_DIR/Bathyra_artefacts/Release/Standalone" && pwd)/Bathyra"
