-- wrk: the program's upload of one picture, on a new connection each time (Connection: close),
-- the multipart body byte for byte as the program forms it.
local picture_path = os.getenv("BENCH_PICTURE")
local f = assert(io.open(picture_path, "rb"))
local picture = f:read("*a")
f:close()
local boundary = "--------" .. os.date("%m%d%y%H%M%S") .. "000"
local function field(name, value)
  return "--" .. boundary .. "\r\nContent-Disposition: form-data; name=\"" .. name ..
         "\"\r\n\r\n" .. value .. "\r\n"
end
local body = "--" .. boundary ..
  "\r\nContent-Disposition: form-data; name=\"screen\"; filename=\"/tmp/vantelo-1000/tmp.png\"" ..
  "\r\nContent-Type: image/png\r\n\r\n" .. picture .. "\r\n" ..
  field("comment", "bench") .. field("login", "") ..
  field("pass", "D41D8CD98F00B204E9800998ECF8427E") .. "--" .. boundary .. "--\r\n"

wrk.method = "POST"
wrk.body = body
wrk.headers["Connection"] = "close"
wrk.headers["Content-Type"] = "multipart/form-data; boundary=" .. boundary
wrk.headers["Accept"] = "text/html, */*"
wrk.headers["User-Agent"] = "Mozilla/3.0 (compatible; Indy Library)"

function done(summary, latency, requests)
  io.write(string.format("uploads: %d in %.1f s = %.0f/s; p50 %.1f ms, p99 %.1f ms; %d errors\n",
    summary.requests, summary.duration / 1e6, summary.requests / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.status +
    summary.errors.timeout))
end
