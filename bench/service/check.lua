-- wrk: the program's account check (login_check.php) with a right password, on a new
-- connection each time; BENCH_LOGIN and BENCH_DIGEST name the account.
local boundary = "--------" .. os.date("%m%d%y%H%M%S") .. "000"
local function field(name, value)
  return "--" .. boundary .. "\r\nContent-Disposition: form-data; name=\"" .. name ..
         "\"\r\n\r\n" .. value .. "\r\n"
end
wrk.method = "POST"
wrk.body = field("login", os.getenv("BENCH_LOGIN")) .. field("pass", os.getenv("BENCH_DIGEST")) ..
  "--" .. boundary .. "--\r\n"
wrk.headers["Connection"] = "close"
wrk.headers["Content-Type"] = "multipart/form-data; boundary=" .. boundary

function done(summary, latency, requests)
  io.write(string.format("checks: %.0f/s; p50 %.1f ms, p99 %.1f ms; %d errors\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, summary.errors.connect + summary.errors.read +
    summary.errors.write + summary.errors.status + summary.errors.timeout))
end
