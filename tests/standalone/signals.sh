#!/usr/bin/env bash
# The Standalone app as a Linux musician runs it: it offers JACK beside ALSA, and ended by SIGTERM
# or SIGINT it keeps its settings as when its window is closed. Needs an X display (ctest runs it
# under xvfb-run) and no sound card.
#   tests/standalone/signals.sh PATH_TO_STANDALONE_APP
set -uo pipefail
app=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

types=$(HOME="$work/list" timeout 60 "$app" --list-audio-device-types 2>/dev/null)
grep -qx "JACK" <<< "$types" || fail "JACK is not among the audio device types: $(tr '\n' ' ' <<< "$types")"
grep -qx "ALSA" <<< "$types" || fail "ALSA is not among the audio device types: $(tr '\n' ' ' <<< "$types")"

for signal in TERM INT; do
  home="$work/$signal"
  mkdir -p "$home"
  HOME="$home" "$app" > "$home/app.log" 2>&1 &
  pid=$!
  # Up once its window is on the display (at most 60 s on a slow machine).
  for _ in $(seq 1 600); do
    xwininfo -root -tree 2>/dev/null | grep -q '"Bathyra"' && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! xwininfo -root -tree 2>/dev/null | grep -q '"Bathyra"'; then
    fail "SIG$signal: the app's window did not appear"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    continue
  fi

  kill -"$signal" "$pid"
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "SIG$signal: the app did not end within 30 s"
    kill -KILL "$pid"
  fi
  wait "$pid"
  status=$?
  [ "$status" = 0 ] || fail "SIG$signal: exit status $status"

  settings="$home/.config/Bathyra.settings"
  if [ ! -f "$settings" ]; then
    fail "SIG$signal: no settings file $settings"
    continue
  fi
  # The plug-in's state and the audio device setup, as closing the window saves them.
  for value in filterState audioSetup windowX; do
    grep -q "name=\"$value\"" "$settings" || fail "SIG$signal: the settings file has no $value"
  done
done

if [ "$failures" = 0 ]; then
  echo "standalone: JACK and ALSA offered; settings kept on SIGTERM and SIGINT"
fi
exit $((failures > 0))
