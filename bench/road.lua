-- wrk script for bench/road_bench.sh: POSTs one form body, with a bearer
-- token when one is given, and reports like p99.lua (whose report it
-- reuses) plus one COUNTS line with the raw figures, so that several runs
-- can be summed, and the number of bad answers.
--
--   wrk -t2 -c8 -d5s -s bench/road.lua URL -- 'channel=C1&text=hi' xoxb-token
--
-- A bad answer is one whose status is not 2xx or whose body lacks
-- "ok":true. The first bad body each thread sees goes to stderr.

local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(here .. "p99.lua")
local report = done

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  wrk.method = "POST"
  wrk.body = args[1] or ""
  wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
  if args[2] and args[2] ~= "" then
    wrk.headers["Authorization"] = "Bearer " .. args[2]
  end
  bad = 0
  shown = false
end

-- Answers put their keys in order, so a top-level "ok" sits near the end
-- of a long answer (after "messages", before "pin_count" or "ts"): look
-- there first and read the whole body only when that fails. A quote inside
-- a string is escaped, so message text cannot fake the match.
local tail = 512

function response(status, headers, body)
  if status >= 200 and status < 300 then
    local from = #body > tail and #body - tail or 1
    if body:find('"ok":true', from, true) or (from > 1 and body:find('"ok":true', 1, true)) then
      return
    end
  end
  bad = bad + 1
  if not shown then
    shown = true
    io.stderr:write(string.format("bad answer: status %d: %s\n", status, body:sub(1, 300)))
  end
end

done = function(summary, latency, requests)
  report(summary, latency, requests)
  local total_bad = 0
  for _, thread in ipairs(threads) do
    total_bad = total_bad + thread:get("bad")
  end
  io.write(string.format("COUNTS requests=%d duration_us=%d p99_us=%d bad=%d p50_us=%d\n",
    summary.requests, summary.duration, latency:percentile(99), total_bad,
    latency:percentile(50)))
end
