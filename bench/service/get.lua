-- wrk: GETs of the stored pictures in turn (the names come one a line in BENCH_NAMES).
local names = {}
for line in io.lines(os.getenv("BENCH_NAMES")) do
  names[#names + 1] = line
end
local i = 0
function request()
  i = i % #names + 1
  return wrk.format("GET", "/i/" .. names[i])
end

function done(summary, latency, requests)
  io.write(string.format("GETs: %.0f/s; p50 %.2f ms, p99 %.2f ms; %d errors\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, summary.errors.connect + summary.errors.read +
    summary.errors.write + summary.errors.status + summary.errors.timeout))
end
