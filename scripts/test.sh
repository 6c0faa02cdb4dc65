#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit tests under AddressSanitizer
# and UndefinedBehaviorSanitizer with CTest, then the end-to-end suite
# against the real binary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DTWIN_SANITIZE=ON >/dev/null
cmake --build build-test -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-test && ctest --output-on-failure -j"$jobs" --timeout 300)
if [ -f e2e/run.sh ]; then
  bash e2e/run.sh
fi
