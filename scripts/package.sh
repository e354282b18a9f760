#!/usr/bin/env bash
# Builds the release packages as a user receives them, into dist/:
#   dist/Bathyra-<version>-linux-x86_64.tar.gz   VST3, LV2 and Standalone, licences, INSTALL.txt
#   dist/Bathyra-<version>-windows-x64.zip       VST3 and AAX, licences, INSTALL.txt
# The Linux deliverables come from a release configuration of their own (tests off,
# $BATHYRA_RELEASE_BUILD_DIR, default build-release); the Windows ones from the cross-build
# (scripts/build-windows.sh, $BATHYRA_WINDOWS_BUILD_DIR, default build-windows), which gets its
# skin from that same release build. Needs the packages of scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

VERSION=$(sed -n 's/^project(Bathyra VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
RELEASE_DIR=${BATHYRA_RELEASE_BUILD_DIR:-build-release}
WINDOWS_DIR=${BATHYRA_WINDOWS_BUILD_DIR:-build-windows}
DIST=$ROOT/dist
start=$(date +%s)

env BATHYRA_BUILD_DIR="$RELEASE_DIR" BATHYRA_CMAKE_ARGS="-DBATHYRA_BUILD_TESTS=OFF" \
  bash scripts/build.sh Bathyra_VST3 Bathyra_LV2 Bathyra_Standalone
env BATHYRA_BUILD_DIR="$RELEASE_DIR" BATHYRA_WINDOWS_BUILD_DIR="$WINDOWS_DIR" bash scripts/build-windows.sh
echo "package: deliverables built ($(( $(date +%s) - start )) s)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

JUCE_MODULES=/usr/share/juce/modules
copy_licences() {
  local to=$1/licences
  mkdir -p "$to"
  cp "$ROOT/.deps/fonts/OFL.txt" "$to/DMSans-OFL.txt"
  cp /usr/share/doc/juce-modules-source/copyright "$to/JUCE-copyright.txt"
  cp "$JUCE_MODULES/juce_audio_processors/format_types/VST3_SDK/LICENSE.txt" "$to/VST3-SDK-LICENSE.txt"
}

# Linux: the bundles exactly as built (each carries its Resources folder).
linux_name=Bathyra-$VERSION-linux-x86_64
linux=$work/$linux_name
artefacts=$RELEASE_DIR/Bathyra_artefacts/Release
mkdir -p "$linux/VST3" "$linux/LV2" "$linux/Standalone"
cp -R "$artefacts/VST3/Bathyra.vst3" "$linux/VST3/"
cp -R "$artefacts/LV2/Bathyra.lv2" "$linux/LV2/"
cp "$artefacts/Standalone/Bathyra" "$linux/Standalone/"
cp -R "$artefacts/Standalone/Resources" "$linux/Standalone/"
# Shipped without the symbol table (the exported entry points stay).
strip --strip-all "$linux/VST3/Bathyra.vst3/Contents/x86_64-linux/Bathyra.so" "$linux/LV2/Bathyra.lv2/Bathyra.so" \
  "$linux/Standalone/Bathyra"
copy_licences "$linux"
cat > "$linux/INSTALL.txt" <<EOF
Bathyra $VERSION for Linux (x86_64), by Corvane

VST3:        copy the folder VST3/Bathyra.vst3 into ~/.vst3 (for you alone)
             or /usr/lib/vst3 (for every user):
                 mkdir -p ~/.vst3 && cp -R VST3/Bathyra.vst3 ~/.vst3/
LV2:         copy the folder LV2/Bathyra.lv2 into ~/.lv2 (or /usr/lib/lv2):
                 mkdir -p ~/.lv2 && cp -R LV2/Bathyra.lv2 ~/.lv2/
Standalone:  keep Standalone/Bathyra together with the Resources folder beside it and start
             it from there; it plays through ALSA or JACK (Options > Audio/MIDI Settings).

Then let your host scan for new plug-ins. Each bundle carries the pictures of the editor in
its Resources folder: copy the whole folder, not only the module inside it.
The licences of the font and of the libraries the plug-in is built with are in licences/.
EOF

# Windows: the cross-built VST3 and AAX bundles.
windows_name=Bathyra-$VERSION-windows-x64
windows=$work/$windows_name
win_artefacts=$WINDOWS_DIR/Bathyra_artefacts/Release
mkdir -p "$windows/VST3" "$windows/AAX"
cp -R "$win_artefacts/VST3/Bathyra.vst3" "$windows/VST3/"
cp -R "$win_artefacts/AAX/Bathyra.aaxplugin" "$windows/AAX/"
x86_64-w64-mingw32-strip --strip-all "$windows/VST3/Bathyra.vst3/Contents/x86_64-win/Bathyra.vst3" \
  "$windows/AAX/Bathyra.aaxplugin/Contents/x64/Bathyra.aaxplugin"
copy_licences "$windows"
sed 's/$/\r/' > "$windows/INSTALL.txt" <<EOF
Bathyra $VERSION for Windows (64-bit), by Corvane

VST3:  copy the folder VST3\\Bathyra.vst3 into C:\\Program Files\\Common Files\\VST3
AAX:   copy the folder AAX\\Bathyra.aaxplugin into
       C:\\Program Files\\Common Files\\Avid\\Audio\\Plug-Ins

Then let your host scan for new plug-ins. Each bundle carries the pictures of the editor in
its Contents\\Resources folder: copy the whole folder, not only the module inside it.
The licences of the font and of the libraries the plug-in is built with are in licences\\.
EOF

mkdir -p "$DIST"
rm -f "$DIST/$linux_name.tar.gz" "$DIST/$windows_name.zip"
# Fixed owner and order, so that the archives list the same way wherever they are made.
tar --sort=name --owner=0 --group=0 --numeric-owner -C "$work" -czf "$DIST/$linux_name.tar.gz" "$linux_name"
(cd "$work" && find "$windows_name" | LC_ALL=C sort | zip -q -X "$DIST/$windows_name.zip" -@)
echo "package: $DIST/$linux_name.tar.gz"
echo "package: $DIST/$windows_name.zip"
echo "package: done in $(( $(date +%s) - start )) s"
