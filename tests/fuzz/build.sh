#!/usr/bin/env bash
# Builds and runs the multipart reader's libFuzzer target with clang, for a
# bounded time. Usage: tests/fuzz/build.sh [seconds] (default 60).
set -euo pipefail
cd "$(dirname "$0")/../.."
out="${FUZZ_OUT:-build-fuzz}"
mkdir -p "$out/corpus"
platform=$(ls runtime/src/platform/*.cc | grep -v '/http_types\.cc$')
# shellcheck disable=SC2086
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -Iruntime/include \
  -Iruntime/src tests/fuzz/multipart_fuzz.cc tests/fuzz/endpoint_stubs.cc slack/upload.cc \
  slack/methods/directory_lookup.cc slack/methods/support.cc runtime/src/state/page.cc $platform \
  -lcrypto -lutf8proc -lboost_json \
  -o "$out/multipart_fuzz"
"$out/multipart_fuzz" -max_total_time="${1:-60}" -max_len=4096 "$out/corpus"
