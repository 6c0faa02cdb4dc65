-- wrk reporting hook: one line with the request rate and the 99th
-- percentile latency, for bench/load.sh to print.
done = function(summary, latency, requests)
  local seconds = summary.duration / 1e6
  io.write(string.format("RESULT rps=%.0f p99_ms=%.3f errors=%d\n",
    summary.requests / seconds, latency:percentile(99) / 1000,
    summary.errors.connect + summary.errors.read + summary.errors.write +
    summary.errors.status + summary.errors.timeout))
end
