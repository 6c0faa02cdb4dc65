#!/usr/bin/env bash
# Requests per second of a trivial handler through the twin's whole request
# road, beside the minimal Beast server (the ceiling of this machine), at 8
# and 64 keep-alive connections, with the ratio of the two.
#
#   bench/http_bench.sh [build-dir] [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-bench}
seconds=${2:-5}
threads=${SERVER_THREADS:-4}

"$build/bench/ceiling_server" 127.0.0.1 18090 "$threads" >/dev/null &
ceiling=$!
"$build/bench/twin_trivial_server" 127.0.0.1:18092 "$threads" >/dev/null &
twin=$!
trap 'kill $ceiling $twin 2>/dev/null || true' EXIT
sleep 0.5

declare -A rps
for name in ceiling twin; do
  port=$([ "$name" = ceiling ] && echo 18090 || echo 18092)
  while read -r line; do
    echo "$name $line"
    conns=$(sed -E 's/connections=([0-9]+).*/\1/' <<<"$line")
    rps[$name,$conns]=$(sed -E 's/.*rps=([0-9.]+).*/\1/' <<<"$line")
  done < <("$here/load.sh" "http://127.0.0.1:$port/" "$seconds")
done
for conns in 8 64; do
  awk -v c="$conns" -v t="${rps[twin,$conns]}" -v m="${rps[ceiling,$conns]}" \
    'BEGIN { printf "ratio twin/ceiling at %s connections: %.2f\n", c, t / m }'
done
