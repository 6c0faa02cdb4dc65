#!/usr/bin/env bash
# Boot time (process start to the first answered request), reset time and
# resident memory after boot, with the built-in world.
#
#   bench/boot_bench.sh [path/to/ostrel] [rounds]
set -euo pipefail
bin=${1:-build/slack/ostrel}
rounds=${2:-5}
port=18093
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }

best_boot=999999
for _ in $(seq "$rounds"); do
  start=$(date +%s%N)
  "$bin" --addr "127.0.0.1:$port" --events=off 2>/dev/null &
  pid=$!
  until curl -s -o /dev/null "http://127.0.0.1:$port/_quelvo/version"; do sleep 0.002; done
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  (( ms < best_boot )) && best_boot=$ms
  rss_kb=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  kill "$pid"; wait "$pid" 2>/dev/null || true
done

"$bin" --addr "127.0.0.1:$port" --events=off 2>/dev/null &
pid=$!
until curl -s -o /dev/null "http://127.0.0.1:$port/_quelvo/version"; do sleep 0.002; done
resets=()
for _ in $(seq 20); do
  t=$(curl -s -o /dev/null -w '%{time_total}' -X POST "http://127.0.0.1:$port/_quelvo/reset")
  resets+=("$t")
done
kill "$pid"; wait "$pid" 2>/dev/null || true

best_reset=$(printf '%s\n' "${resets[@]}" | sort -n | head -1)
median_reset=$(printf '%s\n' "${resets[@]}" | sort -n | sed -n 10p)
echo "boot (best of $rounds): ${best_boot} ms"
awk -v b="$best_reset" -v m="$median_reset" 'BEGIN { printf "reset: best %.1f ms, median %.1f ms\n", b * 1000, m * 1000 }'
echo "RSS after boot: $(( rss_kb / 1024 )) MB"
