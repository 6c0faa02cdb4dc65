#!/usr/bin/env bash
# The state engine's figures in one run, each with its target: the real
# program on its built-in world at its default event-printer scope (standard
# output to a file, as a user runs it), beside the minimal Beast ceiling of
# bench/ measured in the same run.
#
#   bench/engine_bench.sh [build-dir] [seconds]
#   WRK_THREADS=2 bench/engine_bench.sh build-bench 5
#
# Figures, in order:
#   1  api.test, req/s ratio to the ceiling, 64 connections
#   2  chat.postMessage ratio, 64 connections, one POST_SECONDS (4 s) round
#      with the world growing (no reset)
#   3  conversations.history limit=100 on #general ratio, 64 connections
#   4  p99 at 64 connections of api.test / chat.postMessage / history
#   5  56 connections posting into #random while 8 read #general's history:
#      the readers' p99
#   6  api.test at 1 connection: median latency over the ceiling's
#   7  RSS growth per stored chat.postMessage message (POSTS, default 100k,
#      posted at 64 connections from a fresh world)
#   8  POST /_quelvo/reset after those posts (curl's total time)
#   9  RSS after that reset (once the reclaiming task is done) over RSS after boot
#   10 api.test throughput lost to the default printer against --events=off
#      (64 connections; the two twins are measured in alternating rounds, the
#      quiet one after as many posts as figure 7 and a reset, like the printing one,
#      since a twin that grew a world and reset it runs a few % slower by
#      itself)
#   11 the twin's CPU while it stands idle for 3 s after a last POST_SECONDS
#      round of posts, in % of one core: its own tasks must not keep it busy
#   12 conversations.history on #general in a fresh process whose first
#      request is a POST_SECONDS round of posts into #general: ratio and p99
#      (no earlier read may have prepared anything for it)
#
# Every answer under load must be 2xx with "ok":true (bench/road.lua counts
# the others); the script exits 1 when any is counted. wrk runs with
# WRK_THREADS threads (default 2), which drive the ceiling as hard as eight
# here and leave the cores to the server. This is a benchmark, not a test:
# CI runs none of it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-bench}
seconds=${2:-5}
wrk_threads=${WRK_THREADS:-2}
post_seconds=${POST_SECONDS:-4}
posts=${POSTS:-100000}
twin_port=${TWIN_PORT:-18196}
quiet_port=${QUIET_PORT:-18198}
ceiling_port=${CEILING_PORT:-18197}
token=${BOT_TOKEN:-xoxb-engine-bench}
world=$here/../slack/scenarios/design_studio.json

for tool in wrk curl jq; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (Debian package $tool)" >&2; exit 1; }
done
for bin in "$build/slack/ostrel" "$build/bench/ceiling_server"; do
  [ -x "$bin" ] || { echo "$bin is missing: build with -DTWIN_BENCH=ON" >&2; exit 1; }
done

cpus=$(getconf _NPROCESSORS_ONLN)
server_threads=$(( cpus < 2 ? 2 : (cpus > 16 ? 16 : cpus) ))
# The twin's own choice: three threads for every four cores.
twin_threads=$(( cpus - cpus / 4 ))
twin_threads=$(( twin_threads < 2 ? 2 : (twin_threads > 16 ? 16 : twin_threads) ))
general=$(jq -r '.seed.state_channel[] | select(.is_general == true) | .id' "$world")
random=$(jq -r '.seed.state_channel[] | select(.name == "random") | .id' "$world")
[ -n "$general" ] && [ -n "$random" ] || { echo "no #general or #random in $world" >&2; exit 1; }

twin="http://127.0.0.1:$twin_port"
quiet="http://127.0.0.1:$quiet_port"
ceiling="http://127.0.0.1:$ceiling_port"
for url in "$twin" "$quiet" "$ceiling"; do
  if curl -s -o /dev/null "$url/"; then
    echo "something already answers on $url: set TWIN_PORT / QUIET_PORT / CEILING_PORT" >&2
    exit 1
  fi
done

out_dir=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$out_dir"' EXIT
"$build/slack/ostrel" --addr "127.0.0.1:$twin_port" >"$out_dir/events.txt" 2>/dev/null &
twin_pid=$!
pids+=($twin_pid)
"$build/bench/ceiling_server" 127.0.0.1 "$ceiling_port" "$server_threads" >/dev/null 2>&1 &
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
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
rss_boot=$(rss_kb "$twin_pid")

# Posts to #general in 2 s rounds at 64 connections on the twin at $1 until at
# least $2 posts are in; prints how many went in.
post_until() {
  local n=0 r
  while (( n < $2 )); do
    read -r _ _ _ r <<<"$(measure "$1/api/chat.postMessage" "$post_body" 64 2)"
    n=$(( n + r ))
  done
  echo "$n"
}

reset_world() {
  local status
  status=$(curl -s -o /dev/null -w '%{http_code}' -X POST "$1/_quelvo/reset")
  [[ $status == 2* ]] || { echo "reset answered $status" >&2; exit 1; }
}

failed=0
# One wrk run; prints "requests duration_us p99_us bad p50_us errors".
run_wrk() {
  local url=$1 body=$2 conns=$3 secs=$4 out
  local t=$(( wrk_threads < conns ? wrk_threads : conns ))
  out=$(wrk -t"$t" -c"$conns" -d"${secs}s" -s "$here/road.lua" "$url" -- "$body" "$token")
  local counts result
  counts=$(grep '^COUNTS' <<<"$out") || { echo "wrk printed no result: $out" >&2; exit 1; }
  result=$(grep '^RESULT' <<<"$out")
  local line
  line=$(sed -E 's/.*requests=([0-9]+) duration_us=([0-9]+) p99_us=([0-9]+) bad=([0-9]+) p50_us=([0-9]+).*/\1 \2 \3 \4 \5/' \
    <<<"$counts")
  echo "$line $(sed -E 's/.*errors=([0-9]+).*/\1/' <<<"$result")"
}
# "rps p99_ms p50_ms requests" of one run; counts bad answers into failed.
measure() {
  local r d p b m e
  read -r r d p b m e <<<"$(run_wrk "$@")"
  (( b + e == 0 )) || { echo "$1: $b bad answers, $e errors" >&2; failed=1; }
  awk -v r="$r" -v d="$d" -v p="$p" -v m="$m" \
    'BEGIN { printf "%.0f %.3f %.3f %d\n", r / (d / 1e6), p / 1000, m / 1000, r }'
}

api_body=
post_body="channel=$general&text=engine+bench"
history_body="channel=$general&limit=100"

for pair in "$twin/api/api.test|$api_body" "$twin/api/chat.postMessage|$post_body" \
  "$twin/api/conversations.history|$history_body"; do
  answer=$(curl -s -X POST -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/x-www-form-urlencoded' --data "${pair#*|}" "${pair%%|*}")
  jq -e '.ok == true' >/dev/null 2>&1 <<<"$answer" ||
    { echo "${pair%%|*} does not answer \"ok\":true: ${answer:0:300}" >&2; exit 1; }
done
reset_world "$twin"
rss_fresh=$(rss_kb "$twin_pid")

# 2 and 7: the world grows; the first round is figure 2, the rest reach POSTS.
read -r post_rps post_p99 _ post_n <<<"$(measure "$twin/api/chat.postMessage" "$post_body" 64 "$post_seconds")"
posted=$(( post_n + $(post_until "$twin" $(( posts - post_n ))) ))
rss_posted=$(rss_kb "$twin_pid")
# 8 and 9.
reset_s=$(curl -s -o /dev/null -w '%{time_total}' -X POST "$twin/_quelvo/reset")
sleep 2
rss_reset=$(rss_kb "$twin_pid")

# 1, 3, 4 and 6, each beside the ceiling.
read -r ceil_rps _ _ _ <<<"$(measure "$ceiling/api/api.test" "" 64 "$seconds")"
read -r api_rps api_p99 _ _ <<<"$(measure "$twin/api/api.test" "$api_body" 64 "$seconds")"
reset_world "$twin"
read -r hist_rps hist_p99 _ _ <<<"$(measure "$twin/api/conversations.history" "$history_body" 64 "$seconds")"
read -r _ _ ceil_p50 _ <<<"$(measure "$ceiling/api/api.test" "" 1 "$seconds")"
read -r _ _ api_p50 _ <<<"$(measure "$twin/api/api.test" "$api_body" 1 "$seconds")"

# 5: two loads at once.
reset_world "$twin"
run_wrk "$twin/api/chat.postMessage" "channel=$random&text=engine+bench" 56 "$seconds" \
  >"$out_dir/posters.txt" &
wrk_pid=$!
read -r _ mixed_p99 _ _ <<<"$(measure "$twin/api/conversations.history" "$history_body" 8 "$seconds")"
wait "$wrk_pid"
read -r _ _ _ b _ e <"$out_dir/posters.txt"
(( b + e == 0 )) || { echo "mixed posters: $b bad answers, $e errors" >&2; failed=1; }
reset_world "$twin"

# 10: the same load on a twin with the printer off, in alternating rounds.
"$build/slack/ostrel" --addr "127.0.0.1:$quiet_port" --events=off >/dev/null 2>&1 &
quiet_pid=$!
pids+=($quiet_pid)
wait_up "$quiet/_quelvo/version"
post_until "$quiet" "$posted" >/dev/null
reset_world "$quiet"
printed=0 silent=0
for _ in 1 2 3 4; do
  read -r r _ _ _ <<<"$(measure "$twin/api/api.test" "$api_body" 64 "$seconds")"
  printed=$(( printed + r ))
  read -r r _ _ _ <<<"$(measure "$quiet/api/api.test" "$api_body" 64 "$seconds")"
  silent=$(( silent + r ))
done

# 11: the world grown again, then left alone; user and system clock ticks of
# the whole process.
reset_world "$twin"
measure "$twin/api/chat.postMessage" "$post_body" 64 "$post_seconds" >/dev/null
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
sleep 1
idle_ticks=$(cpu_ticks "$twin_pid")
sleep 3
idle_ticks=$(( $(cpu_ticks "$twin_pid") - idle_ticks ))
idle_pct=$(awk -v t="$idle_ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { print 100 * t / hz / 3 }')

# 12: a fresh twin in place of the quiet one; posts first, then history.
kill "$quiet_pid" 2>/dev/null || true
wait "$quiet_pid" 2>/dev/null || true
"$build/slack/ostrel" --addr "127.0.0.1:$quiet_port" >"$out_dir/fresh_events.txt" 2>/dev/null &
pids+=($!)
wait_up "$quiet/_quelvo/version"
measure "$quiet/api/chat.postMessage" "$post_body" 64 "$post_seconds" >/dev/null
read -r fresh_hist_rps fresh_hist_p99 _ _ <<<"$(measure "$quiet/api/conversations.history" \
  "$history_body" 64 "$seconds")"

echo "ceiling: $server_threads server threads; twin: $twin_threads; wrk $wrk_threads threads;" \
  "${seconds} s per figure; printer output $(wc -l <"$out_dir/events.txt") lines"
echo "RSS: boot $(( rss_boot / 1024 )) MB, fresh world $(( rss_fresh / 1024 )) MB," \
  "after $posted posts $(( rss_posted / 1024 )) MB, after reset $(( rss_reset / 1024 )) MB"
row() {  # name value unit goal-op goal
  awk -v n="$1" -v v="$2" -v u="$3" -v op="$4" -v g="$5" 'BEGIN {
    ok = (op == ">=") ? v >= g : v <= g
    printf "%-74s %10.3f %-5s %s %-6s %s\n", n, v, u, op, g, ok ? "met" : "MISSED"
  }'
}
printf '%-74s %10s %-5s %s\n' figure now unit target
row "api.test, ratio to the ceiling, 64 connections" \
  "$(awk -v a="$api_rps" -v c="$ceil_rps" 'BEGIN { print a / c }')" "" ">=" 0.85
row "chat.postMessage, ratio, 64 connections, world growing ${post_seconds} s (no reset)" \
  "$(awk -v a="$post_rps" -v c="$ceil_rps" 'BEGIN { print a / c }')" "" ">=" 0.40
row "conversations.history limit 100, ratio, 64 connections" \
  "$(awk -v a="$hist_rps" -v c="$ceil_rps" 'BEGIN { print a / c }')" "" ">=" 0.30
row "p99 at 64 connections: api.test" "$api_p99" ms "<=" 5
row "p99 at 64 connections: chat.postMessage" "$post_p99" ms "<=" 5
row "p99 at 64 connections: conversations.history" "$hist_p99" ms "<=" 5
row "56 posting into one channel, 8 reading another's history: readers' p99" \
  "$mixed_p99" ms "<=" 10
row "api.test at 1 connection, median latency over the ceiling's" \
  "$(awk -v a="$api_p50" -v c="$ceil_p50" 'BEGIN { print a / c }')" "" "<=" 1.3
row "RSS growth per stored chat.postMessage message ($posted posts, 64 connections)" \
  "$(awk -v a="$rss_posted" -v b="$rss_fresh" -v n="$posted" 'BEGIN { print (a - b) / n }')" \
  KB "<=" 1
row "POST /_quelvo/reset after those posts" \
  "$(awk -v s="$reset_s" 'BEGIN { print s * 1000 }')" ms "<=" 20
row "RSS after that reset over RSS after boot" \
  "$(awk -v a="$rss_reset" -v b="$rss_boot" 'BEGIN { print a / b }')" "" "<=" 2
row "api.test throughput lost to the default printer (against --events=off)" \
  "$(awk -v p="$printed" -v s="$silent" 'BEGIN { print 100 * (s - p) / s }')" "%" "<=" 5
row "the twin's CPU while idle for 3 s after a round of posts (% of one core)" "$idle_pct" "%" "<=" 2
row "conversations.history ratio, fresh process, right after its post round" \
  "$(awk -v a="$fresh_hist_rps" -v c="$ceil_rps" 'BEGIN { print a / c }')" "" ">=" 0.30
row "p99 at 64 connections: that history round" "$fresh_hist_p99" ms "<=" 5
if (( failed )); then
  echo "some answers were errors or not \"ok\":true (see stderr)" >&2
  exit 1
fi
