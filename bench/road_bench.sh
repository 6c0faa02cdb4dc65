#!/usr/bin/env bash
# Requests per second and 99th percentile latency of the twin's main road,
# the real program on its built-in world, beside the minimal Beast server
# (the ceiling of this machine), at 8 and 64 keep-alive connections, with
# each figure's ratio to the ceiling at the same connection count:
#
#   api.test               POST /api/api.test, form body
#   chat.postMessage       POST into #general, channel=...&text=...
#   conversations.history  POST on #general (the busiest channel), limit=100
#   ceiling                the same request as api.test, answered {"ok":true}
#
#   bench/road_bench.sh [build-dir] [seconds]
#   WRK_THREADS=2 ROUND_SECONDS=1 bench/road_bench.sh /tmp/build-bench 5
#
# Every request carries the bot token as "Authorization: Bearer", as the
# official clients send it. #general's id is read from the built-in world.
#
# Server threads: ostrel runs clamp(hardware_concurrency, 2, 16) I/O
# threads; the ceiling is started with the same count (the online CPUs,
# clamped the same way), so both serve from the same number of threads.
# CEILING_THREADS overrides the ceiling's count, to see how it moves.
#
# chat.postMessage grows the channel it writes to, and a growing channel
# would make the later part of a measurement slower than the start. So its
# measurement is split into rounds of ROUND_SECONDS (default 1), each run
# from a freshly reset world (POST /_quelvo/reset, outside the timed part):
# requests/s is the sum of the rounds' requests over the sum of their
# durations, and p99 is the worst round's p99. The other targets are read
# only and run in one piece, history from a freshly reset world.
#
# Before loading, every request is sent once with curl and must answer
# "ok":true. Under load, bench/road.lua counts answers that are not 2xx or
# lack "ok":true (column "bad"); the script exits 1 when any is counted.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-bench}
seconds=${2:-5}
wrk_threads=${WRK_THREADS:-2}
round_seconds=${ROUND_SECONDS:-1}
twin_port=${TWIN_PORT:-18096}
ceiling_port=${CEILING_PORT:-18097}
token=${BOT_TOKEN:-xoxb-road-bench}
world=$here/../slack/scenarios/design_studio.json

for tool in wrk curl jq; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (Debian package $tool)" >&2; exit 1; }
done
for bin in "$build/slack/ostrel" "$build/bench/ceiling_server"; do
  [ -x "$bin" ] || { echo "$bin is missing: build with -DTWIN_BENCH=ON" >&2; exit 1; }
done

cpus=$(getconf _NPROCESSORS_ONLN)
server_threads=$(( cpus < 2 ? 2 : (cpus > 16 ? 16 : cpus) ))
ceiling_threads=${CEILING_THREADS:-$server_threads}

general=$(jq -r '.seed.state_channel[] | select(.is_general == true) | .id' "$world")
[ -n "$general" ] || { echo "no general channel in $world" >&2; exit 1; }
general_messages=$(jq --arg c "$general" \
  '[.seed.state_message[] | select(.channel == $c)] | length' "$world")

twin="http://127.0.0.1:$twin_port"
ceiling="http://127.0.0.1:$ceiling_port"
for url in "$twin" "$ceiling"; do
  if curl -s -o /dev/null "$url/"; then
    echo "something already answers on $url: set TWIN_PORT / CEILING_PORT" >&2
    exit 1
  fi
done

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
"$build/slack/ostrel" --addr "127.0.0.1:$twin_port" --events=off >/dev/null 2>&1 &
pids+=($!)
"$build/bench/ceiling_server" 127.0.0.1 "$ceiling_port" "$ceiling_threads" >/dev/null 2>&1 &
pids+=($!)

wait_up() {
  for _ in $(seq 500); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.01
  done
  echo "$1 did not come up" >&2
  exit 1
}
wait_up "$twin/_quelvo/version"
wait_up "$ceiling/"

reset_world() {
  local status
  status=$(curl -s -o /dev/null -w '%{http_code}' -X POST "$twin/_quelvo/reset")
  [[ $status == 2* ]] || { echo "reset answered $status" >&2; exit 1; }
}

# The targets: name, URL and form body.
names=(ceiling api.test chat.postMessage conversations.history)
declare -A url body
url[ceiling]=$ceiling/api/api.test
body[ceiling]=
url[api.test]=$twin/api/api.test
body[api.test]=
url[chat.postMessage]=$twin/api/chat.postMessage
body[chat.postMessage]="channel=$general&text=road+bench"
url[conversations.history]=$twin/api/conversations.history
body[conversations.history]="channel=$general&limit=100"

for name in "${names[@]}"; do
  answer=$(curl -s -X POST -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/x-www-form-urlencoded' --data "${body[$name]}" "${url[$name]}")
  if ! jq -e '.ok == true' >/dev/null 2>&1 <<<"$answer"; then
    echo "$name does not answer \"ok\":true: ${answer:0:300}" >&2
    exit 1
  fi
done
reset_world

# One wrk run; prints "requests duration_us p99_us bad errors".
run_wrk() {
  local name=$1 conns=$2 secs=$3 out
  local t=$(( wrk_threads < conns ? wrk_threads : conns ))
  out=$(wrk -t"$t" -c"$conns" -d"${secs}s" -s "$here/road.lua" "${url[$name]}" \
    -- "${body[$name]}" "$token")
  local result counts
  result=$(grep '^RESULT' <<<"$out") || { echo "wrk printed no result: $out" >&2; exit 1; }
  counts=$(grep '^COUNTS' <<<"$out")
  sed -E 's/.*requests=([0-9]+) duration_us=([0-9]+) p99_us=([0-9]+) bad=([0-9]+).*/\1 \2 \3 \4/' \
    <<<"$counts" | tr '\n' ' '
  sed -E 's/.*errors=([0-9]+).*/\1/' <<<"$result"
}

# One measurement; prints "rps p99_ms bad errors".
measure() {
  local name=$1 conns=$2
  local rounds=1 secs=$seconds
  if [ "$name" = chat.postMessage ]; then
    secs=$round_seconds
    rounds=$(( seconds / round_seconds ))
    (( rounds >= 1 )) || rounds=1
  fi
  local requests=0 duration=0 worst=0 bad=0 errors=0 line r d p b e
  for _ in $(seq "$rounds"); do
    [ "$name" = ceiling ] || [ "$name" = api.test ] || reset_world
    line=$(run_wrk "$name" "$conns" "$secs")
    read -r r d p b e <<<"$line"
    requests=$(( requests + r )); duration=$(( duration + d ))
    bad=$(( bad + b )); errors=$(( errors + e ))
    (( p > worst )) && worst=$p
  done
  awk -v r="$requests" -v d="$duration" -v p="$worst" -v b="$bad" -v e="$errors" \
    'BEGIN { printf "%.0f %.3f %d %d\n", r / (d / 1e6), p / 1000, b, e }'
}

declare -A rps p99 bad errors
for conns in 8 64; do
  for name in "${names[@]}"; do
    line=$(measure "$name" "$conns")
    read -r rps[$name,$conns] p99[$name,$conns] bad[$name,$conns] errors[$name,$conns] <<<"$line"
  done
done
reset_world

declare -A target=([api.test]=0.6 [chat.postMessage]=0.4 [conversations.history]=0.1)
echo "server threads: twin $server_threads, ceiling $ceiling_threads; wrk threads $wrk_threads; ${seconds} s" \
  "per figure, #general $general ($general_messages messages in the world)"
printf '%-22s %5s %10s %9s %6s %6s %7s %s\n' target conns req/s p99_ms bad errors ratio goal
failed=0
for conns in 8 64; do
  for name in "${names[@]}"; do
    awk -v n="$name" -v c="$conns" -v r="${rps[$name,$conns]}" -v m="${rps[ceiling,$conns]}" \
      -v p="${p99[$name,$conns]}" -v b="${bad[$name,$conns]}" -v e="${errors[$name,$conns]}" \
      -v g="${target[$name]:-}" 'BEGIN {
        ratio = r / m
        goal = g == "" ? "" : sprintf(">= %s %s", g, ratio >= g ? "met" : "MISSED")
        printf "%-22s %5d %10d %9.3f %6d %6d %7.3f %s\n", n, c, r, p, b, e, ratio, goal
      }'
    (( bad[$name,$conns] + errors[$name,$conns] == 0 )) || failed=1
  done
done
if (( failed )); then
  echo "some answers were errors or not \"ok\":true (see stderr and the bad/errors columns)" >&2
  exit 1
fi
