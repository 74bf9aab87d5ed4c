#!/usr/bin/env bash
# Picture GETs while right passwords are checked: the GETs' latency alone, then beside 30 and
# 100 connections doing login_check.php with a right password, so that the slow hash
# (two at a time) always has a queue. The checks wait on threads of their own; the GETs must
# not wait behind them.
#   bench/password_load.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
"$root/tools/build.sh" vantelo-image-service >/dev/null
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/vantelo-password-bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
service=$root/build/service/vantelo-image-service
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Every client is this machine: its limits set out of the way.
printf "connections_per_address = 512\npassword_checks = 1000\npassword_checks_per_address = 1000\npassword_checks_per_account = 1000\n" \
  >"$work/service.conf"
echo pw | "$service" account add bench --data "$work/data" >/dev/null
"$service" serve --listen "127.0.0.1:$port" --data "$work/data" --config "$work/service.conf" \
  >"$work/service.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q listening "$work/service.log" && break; sleep 0.1; done
digest=8FE4C11451281C094A6578E6DDBF5EED # MD5 of "pw", as the program sends it
python3 -c 'import zlib, struct
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
raw = b"".join(b"\0" + bytes((x * 7) % 256 for x in range(96 * 3)) for _ in range(64))
open("'"$work"'/picture.png", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 96, 64, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))'
url=$(curl -sS -F "screen=@$work/picture.png;type=image/png" -F comment= -F login=bench -F "pass=$digest" \
  "http://127.0.0.1:$port/upload/upload.php")
echo "${url##*/}" >"$work/names"
echo "picture: $url; $(nproc) cores; $seconds s a phase"

gets() { BENCH_NAMES=$work/names wrk -t2 -c8 -d"${seconds}s" --latency -s "$root/bench/service/get.lua" \
  "http://127.0.0.1:$port/" | grep -E '^GETs|Socket errors|Non-2xx'; }
echo "--- picture GETs, 8 clients, alone"
gets
for checkers in 30 100; do
  echo "--- the same beside $checkers connections checking a right password"
  BENCH_LOGIN=bench BENCH_DIGEST=$digest wrk -t2 -c"$checkers" -d"$((seconds + 4))s" --timeout 30s \
    -s "$root/bench/service/check.lua" "http://127.0.0.1:$port/login_check.php" >"$work/checks" &
  checks=$!
  sleep 2
  gets
  wait "$checks"
  grep -E '^checks|Socket errors|Non-2xx' "$work/checks"
done
