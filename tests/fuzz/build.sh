#!/usr/bin/env bash
# Builds and runs the multipart reader's libFuzzer target with clang, for a
# bounded time. Usage: tests/fuzz/build.sh [seconds] (default 60).
set -euo pipefail
cd "$(dirname "$0")/../.."
out="${FUZZ_OUT:-build-fuzz}"
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -Iruntime/include \
  tests/fuzz/multipart_fuzz.cc tests/fuzz/endpoint_stubs.cc slack/upload.cc \
  runtime/src/platform/url.cc runtime/src/platform/text.cc runtime/src/platform/value.cc \
  -lcrypto -lutf8proc \
  -o "$out/multipart_fuzz"
"$out/multipart_fuzz" -max_total_time="${1:-60}" -max_len=4096 "$out/corpus"
