#!/usr/bin/env bash
# A fuzz campaign for one target, then a report of its executions, exec/s and
# coverage.
#
#   scripts/fuzz.sh TARGET [MINUTES]
#
# TARGET: map (the map file, whole), state (the water-state blob, then two ticks),
# demo (the screenplay reader), args (the command line), console (one console
# line). MINUTES defaults to 60 and may be a fraction (0.5 is 30 s).
#
# Builds build-fuzz (clang, libFuzzer, ASan + UBSan) when needed, seeded with the
# plain build's default world when there is one. The campaign starts from the
# build's seeds and the committed regression inputs and grows its own corpus in
# build-fuzz/corpus/TARGET (FUZZ_CORPUS names another folder); a fault is kept in
# build-fuzz/findings/TARGET/ and makes the exit status 1. Replay one input with
# build-fuzz/fuzz/fuzz_TARGET FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/fuzz.sh map|state|demo|args|console [MINUTES]" >&2
  exit 2
}

target=${1:-}
target=${target#fuzz_}
case $target in
  map | state | demo | args | console) ;;
  *) usage ;;
esac
minutes=${2:-60}
[[ $minutes =~ ^[0-9]+([.][0-9]+)?$ ]] || usage
seconds=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60 + 0.5); print (s < 1 ? 1 : s) }')

if [[ ${FUZZ_NO_BUILD:-} != 1 ]]; then
  world=()
  if [[ -f build/test-data/default-world.map ]]; then
    world=(-DFNR_TEST_WORLD="$PWD/build/test-data/default-world.map")
  fi
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DFNR_FUZZ=ON "${world[@]}" >/dev/null
  cmake --build build-fuzz -j "${FUZZ_JOBS:-6}" >/dev/null
fi

# Absolute paths: the console target works in a folder of its own.
corpus=${FUZZ_CORPUS:-build-fuzz/corpus/$target}
findings=build-fuzz/findings/$target
mkdir -p "$corpus" "$findings"
corpus=$(cd "$corpus" && pwd)
findings=$(cd "$findings" && pwd)
inputs=("$corpus" "$PWD/build-fuzz/fuzz-seeds/$target")
[[ -d tests/fuzz/regressions/$target ]] && inputs+=("$PWD/tests/fuzz/regressions/$target")
log=$findings/campaign-$(date +%Y%m%d-%H%M%S).log

# The targets write their inputs to files: in memory where the machine allows.
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi

# The full world and its copies need room; a slow input is a finding at 30 s.
# One process: no rereading of the corpus folder for units of others.
flags=(-max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 -timeout=30 -reload=0)
# The map, state and console targets keep one world from input to input, whose
# stores keep blocks from one input to the next: libFuzzer would run most inputs
# twice looking for a leak. Leaks are still reported when the campaign ends
# (LeakSanitizer at exit); replaying the corpus with -runs=0 names the input.
case $target in
  map | state | console) flags+=(-detect_leaks=0) ;;
esac
status=0
"build-fuzz/fuzz/fuzz_$target" "${flags[@]}" -artifact_prefix="$findings/" "${inputs[@]}" >"$log" 2>&1 ||
  status=$?

runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
size=$(find "$corpus" -type f | wc -l)
echo "fuzz $target: ${seconds} s, ${runs:-0} executions, ${rate:-0} exec/s, ${coverage:-cov: 0} (edges, features), corpus $size inputs"
if [[ $status -ne 0 ]]; then
  echo "fuzz $target: FAULT (status $status), see $log"
  grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|fuzz_[a-z]+: )' "$log" | head -5 || true
  grep -o "Test unit written to .*" "$log" | tail -1 ||
    echo "fuzz $target: no single input (a leak at exit?): build-fuzz/fuzz/fuzz_$target -runs=0 $corpus names it"
  exit 1
fi
echo "fuzz $target: no fault (log $log)"
