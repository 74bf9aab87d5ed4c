#!/usr/bin/env bash
# Picture GETs while a gallery's thumbnails are made: the GETs' latency alone, then beside the
# first views of many new 4K pictures at once (64 connections, each thumbnail asked for twice),
# so that making them (a whole picture decoded for each) always has a queue. They are made on
# threads of their own; the GETs must not wait behind them.
#   bench/thumbnail_load.sh [PICTURES]
# VANTELO_SERVICE: another build of the service to measure instead of this checkout's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pictures=${1:-300}
"$root/tools/build.sh" vantelo-image-service >/dev/null
service=${VANTELO_SERVICE:-$root/build/service/vantelo-image-service}
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/vantelo-thumbnail-load.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# BENCH_SHARED_DIR: the bench pictures from a checkout outside /work/main
shared=${BENCH_SHARED_DIR:-$root/../shared/bench}
convert "$shared/desk_1920x1080.png" -filter point -resize 200% "$work/large.png"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Every client is this machine: its limits set out of the way.
printf "connections_per_address = 512\nanonymous_per_address = 0\nanonymous_quota = 0\n" \
  >"$work/service.conf"
"$service" serve --listen "127.0.0.1:$port" --data "$work/data" --config "$work/service.conf" \
  >"$work/service.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q listening "$work/service.log" && break; sleep 0.1; done
base=http://127.0.0.1:$port
upload() { curl -sS -F "screen=@$1;type=image/png" -F comment= "$base/upload/upload.php"; }
python3 -c 'import zlib, struct
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
raw = b"".join(b"\0" + bytes((x * 7) % 256 for x in range(96 * 3)) for _ in range(64))
open("'"$work"'/picture.png", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 96, 64, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))'
url=$(upload "$work/picture.png")
echo "${url##*/}" >"$work/names"
for _ in $(seq "$pictures"); do
  url=$(upload "$work/large.png")
  echo "$base/t/${url##*/}"
done >"$work/thumbnails"
echo "$pictures new 3840x2160 pictures; $(nproc) cores; $("$service" --help | grep -o 'thumbnail_threads = [0-9]*' || echo 'no thumbnail_threads')"

gets() { BENCH_NAMES=$work/names wrk -t2 -c8 -d"$1s" --latency -s "$root/bench/service/get.lua" \
  "$base/" | grep -E '^GETs|Socket errors|Non-2xx'; }
echo "--- picture GETs, 8 clients, alone"
gets 4
echo "--- the same beside the first views of their thumbnails"
# Each thumbnail twice, the two views side by side, from 64 connections of one client process
# (no process a view, which would take the cores the GETs need).
python3 - "$port" "$work/thumbnails" >"$work/views" <<'PY' &
import concurrent.futures, http.client, sys, time
port, names = int(sys.argv[1]), [l.split("/t/")[1].strip() for l in open(sys.argv[2])]
def view(name):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    c.request("GET", "/t/" + name)
    r = c.getresponse()
    body = r.read()
    c.close()
    return r.status == 200 and r.getheader("Content-Type") == "image/jpeg" and body[:2] == b"\xff\xd8"
start = time.monotonic()
with concurrent.futures.ThreadPoolExecutor(64) as pool:
    good = sum(pool.map(view, [n for n in names for _ in (0, 1)]))
print(f"thumbnails: {good} of {2 * len(names)} views answered with a JPEG; "
      f"all made in {time.monotonic() - start:.1f} s")
PY
burst=$!
sleep 0.5
gets 4
wait "$burst"
cat "$work/views"
echo "--- picture GETs, 8 clients, alone again"
gets 4
