#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the tests again
# under ASan+UBSan, then the thread-labelled tests under ThreadSanitizer.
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

# The default world is the same in every build; the sanitizer builds take the
# one made above instead of generating it again slowly (they never replace a map).
for dir in build-asan build-tsan; do
  mkdir -p "$dir/data"
  [ -e "$dir/data/game.map" ] || cp build/data/game.map "$dir/data/game.map"
done

echo "== ASan + UBSan"
cmake -S . -B build-asan -G Ninja -DFNR_SANITIZE=address -DFNR_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DFNR_SANITIZE=thread -DFNR_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs"
# TSan's shadow layout rejects the widest address randomisation; run without it.
tsan_run=()
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  tsan_run=(setarch "$(uname -m)" -R)
fi
"${tsan_run[@]}" ctest --test-dir build-tsan -L tsan --output-on-failure -j "$jobs"
