#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the tests again
# under ASan+UBSan, then the thread-labelled tests under ThreadSanitizer, then the
# fuzz targets over their seeds and for a short run each (clang, libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

echo "== build"
cmake -S . -B build -G Ninja
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The default world is the same in every build; the sanitizer and fuzz builds
# copy the test copy made above (never the player's data/game.map) instead of
# generating it again slowly.
world=(-DFNR_TEST_WORLD="$PWD/build/test-data/default-world.map")

echo "== ASan + UBSan"
cmake -S . -B build-asan -G Ninja -DFNR_SANITIZE=address -DFNR_BUILD_BENCH=OFF "${world[@]}"
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DFNR_SANITIZE=thread -DFNR_BUILD_BENCH=OFF "${world[@]}"
cmake --build build-tsan -j "$jobs"
# TSan's shadow layout rejects the widest address randomisation; run without it.
tsan_run=()
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  tsan_run=(setarch "$(uname -m)" -R)
fi
"${tsan_run[@]}" ctest --test-dir build-tsan -L tsan --output-on-failure -j "$jobs"

echo "== Fuzz targets"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DFNR_FUZZ=ON "${world[@]}"
cmake --build build-fuzz -j "$jobs"
# Every seed and committed regression input once, then 30 s of fuzzing per
# target, all at once, each on a fresh corpus so that runs stay alike.
ctest --test-dir build-fuzz -L fuzz --output-on-failure -j "$jobs"
short=$(mktemp -d /tmp/fnr-fuzz-XXXXXX)
trap 'rm -rf "$short"' EXIT
pids=()
for target in map state demo args console; do
  FUZZ_NO_BUILD=1 FUZZ_CORPUS="$short/$target" scripts/fuzz.sh "$target" 0.5 >"$short/$target.txt" 2>&1 &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
cat "$short"/*.txt
[ "$failed" -eq 0 ] || { echo "fuzz: a short run found a fault"; exit 1; }
