#!/usr/bin/env bash
# Loads one URL with wrk at 8 and at 64 connections and prints requests/s
# and the 99th percentile latency for each.
#
#   bench/load.sh URL [seconds]
#   WRK_THREADS=4 bench/load.sh http://127.0.0.1:8091/ 5
#
# Typical comparison (build with -DTWIN_BENCH=ON):
#   build/bench/ceiling_server 127.0.0.1 8090 4 &   bench/load.sh http://127.0.0.1:8090/
#   build/bench/listener_server 127.0.0.1:8091 4 &  bench/load.sh http://127.0.0.1:8091/
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 URL [seconds]" >&2
  exit 2
fi
url=$1
seconds=${2:-5}
threads=${WRK_THREADS:-2}
here=$(cd "$(dirname "$0")" && pwd)
command -v wrk >/dev/null || { echo "wrk is not installed (Debian package wrk)" >&2; exit 1; }

for conns in 8 64; do
  t=$(( threads < conns ? threads : conns ))
  line=$(wrk -t"$t" -c"$conns" -d"${seconds}s" -s "$here/p99.lua" "$url" | grep '^RESULT')
  printf 'connections=%-3s %s\n' "$conns" "${line#RESULT }"
done
