#!/usr/bin/env bash
# Runs every fuzz target for a fixed time, a few at once, from seeds made by bathyra-fuzz-seeds
# plus the corpus earlier runs grew. Inputs that crash or fail a check land in
# fuzz/regressions/<target>/, which the unit tests replay; any such input fails this script.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET (45)] [TARGETS_AT_ONCE (2)]
# FUZZ_SEED (default 20261221) fixes libFuzzer's random seed and FUZZ_RUNS caps each target's
# executions (default: about 45 seconds' worth on two cores), so that a CI run repeats what was
# checked before it; FUZZ_SEED=0 FUZZ_RUNS=0 explores afresh (random seed, time limit only).
# FUZZ_TIMEOUT (default 10) is the most seconds one input may take: the slowest real input takes
# well under a second, so an input that makes a reader quadratic (the crafted seeds among them)
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS] [AT_ONCE]}
SECONDS_PER_TARGET=${2:-45}
AT_ONCE=${3:-2}
TARGETS=(state preset_document user_preset preset_index midi render_args render_input)
declare -A DEFAULT_RUNS=([state]=3000 [preset_document]=6800 [user_preset]=2900 [preset_index]=82000 [midi]=5200 [render_args]=97000 [render_input]=1500)
FUZZ_SEED=${FUZZ_SEED:-20261221}
FUZZ_RUNS=${FUZZ_RUNS:-}
FUZZ_TIMEOUT=${FUZZ_TIMEOUT:-10}

SEEDS="$BUILD_DIR/fuzz-seeds"
rm -rf "$SEEDS"
ASAN_OPTIONS=detect_leaks=0 "$BUILD_DIR/fuzz/bathyra-fuzz-seeds" . "$SEEDS" >/dev/null

symbolizer=$(command -v llvm-symbolizer-22 || echo /usr/lib/llvm-22/bin/llvm-symbolizer)
export ASAN_SYMBOLIZER_PATH="$symbolizer"
export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"

run_one() {
  local name=$1
  local corpus="$BUILD_DIR/fuzz-corpus/$name"
  mkdir -p "$corpus" "fuzz/regressions/$name" "$SEEDS/$name"
  local runs=${FUZZ_RUNS:-${DEFAULT_RUNS[$name]}}
  local limits=(-max_total_time="$SECONDS_PER_TARGET" -seed="$FUZZ_SEED")
  if [ "$runs" != 0 ]; then limits+=(-runs="$runs"); fi
  "$BUILD_DIR/fuzz/bathyra_fuzz_$name" "${limits[@]}" -timeout="$FUZZ_TIMEOUT" -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="fuzz/regressions/$name/" "$corpus" "$SEEDS/$name" \
    >"$BUILD_DIR/fuzz-$name.log" 2>&1 && echo 0 >"$BUILD_DIR/fuzz-$name.rc" || echo 1 >"$BUILD_DIR/fuzz-$name.rc"
}

status=0
for name in "${TARGETS[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$AT_ONCE" ]; do wait -n || true; done
  rm -f "$BUILD_DIR/fuzz-$name.rc"
  run_one "$name" &
done
wait
for name in "${TARGETS[@]}"; do
  if [ "$(cat "$BUILD_DIR/fuzz-$name.rc" 2>/dev/null)" != 0 ]; then
    status=1
    echo "fuzz: $name FAILED; the input is in fuzz/regressions/$name/" >&2
    tail -n 60 "$BUILD_DIR/fuzz-$name.log" >&2
  fi
done

for name in "${TARGETS[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$BUILD_DIR/fuzz-$name.log" | tail -n 1)
  echo "fuzz: $name: ${runs:-?} executions (at most ${SECONDS_PER_TARGET} s, seed $FUZZ_SEED)"
done
exit $status
