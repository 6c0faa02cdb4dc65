#!/usr/bin/env bash
# Sets up, builds and runs the twin on its built-in world. Extra arguments go
# to the program (for example --addr :9000).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTWIN_TESTS=OFF >/dev/null
cmake --build build -j"$jobs" --target ostrel
exec ./build/slack/ostrel "$@"
