#!/usr/bin/env bash
# Load on the image service, side by side with the machine's own limits, in one run:
#  - uploads/s of the 1080p desktop picture's PNG (about 480 KB), 16 clients, a new connection
#    per upload as the program makes, p50/p99; against a minimal loop doing the same durable
#    work (write, fsync, rename, fsync the folder) from 16 threads;
#  - picture GETs/s with 64 clients, against nginx serving the same files from the same folder;
#  - the service's resident memory before, under and after the load (over 1 GB of uploads).
#   bench/image_service.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
picture=$root/../shared/bench/desk_1920x1080.png
VANTELO_BENCH=1 "$root/tools/build.sh" vantelo-image-service service_durable_loop >/dev/null
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/vantelo-service-bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

port=$(free_port)
printf "connections_per_address = 128\n" >"$work/service.conf"
"$root/build/service/vantelo-image-service" serve --listen "127.0.0.1:$port" --data "$work/data" --config "$work/service.conf" \
  >"$work/service.log" 2>&1 &
service=$!
pids+=("$service")
for _ in $(seq 50); do grep -q listening "$work/service.log" && break; sleep 0.1; done
echo "image service: $(grep listening "$work/service.log")"
echo "picture: $(stat -c %s "$picture") bytes; $(nproc) cores; $seconds s a phase"

# Two seconds of the same load first (over 1 GB), so that "before" is the service at work with
# its threads' memory, not a cold start; the phase after it uploads several times as much.
BENCH_PICTURE=$picture wrk -t2 -c16 -d2s -s "$root/bench/service/upload.lua" \
  "http://127.0.0.1:$port/upload/upload.php" >/dev/null
before=$(rss "$service")
peak=$before
( while kill -0 "$service" 2>/dev/null; do rss "$service"; sleep 0.2; done >"$work/rss" ) &
pids+=($!)

echo "--- uploads, 16 clients, a connection each"
BENCH_PICTURE=$picture wrk -t2 -c16 -d"${seconds}s" --latency -s "$root/bench/service/upload.lua" \
  "http://127.0.0.1:$port/upload/upload.php" | grep -E '^uploads|Socket errors|Non-2xx'
sleep 1
after=$(rss "$service")
peak=$(sort -n "$work/rss" | tail -1)
stats=$("$root/build/service/vantelo-image-service" stats --data "$work/data")
echo "stored: $(echo "$stats" | tr '\n' ' ')"

echo "--- the same durable work, 16 threads, no HTTP"
mkdir -p "$work/loop"
"$root/build/bench/service_durable_loop" "$work/loop" "$picture" 16 "$seconds"
rm -rf "$work/loop"

echo "--- picture GETs, 64 clients"
ls "$work/data/pictures" >"$work/all-names"
head -1000 "$work/all-names" >"$work/names"
BENCH_NAMES=$work/names wrk -t2 -c64 -d"${seconds}s" --latency -s "$root/bench/service/get.lua" \
  "http://127.0.0.1:$port/" | grep -E '^GETs|Socket errors|Non-2xx' | sed 's/^/service: /'
get_peak=$(sort -n "$work/rss" | tail -1)
nginx_port=$(free_port)
mkdir -p "$work/nginx"
user=""
[ "$(id -u)" != 0 ] || user="user root root;"
cat >"$work/nginx/nginx.conf" <<CONF
$user
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { image/png png; image/jpeg jpg; }
  server {
    listen 127.0.0.1:$nginx_port;
    location /i/ { alias $work/data/pictures/; etag on; add_header X-Content-Type-Options nosniff; }
  }
}
CONF
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
pids+=($!)
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$nginx_port") 2>/dev/null && break; sleep 0.1; done
BENCH_NAMES=$work/names wrk -t2 -c64 -d"${seconds}s" --latency -s "$root/bench/service/get.lua" \
  "http://127.0.0.1:$nginx_port/" | grep -E '^GETs|Socket errors|Non-2xx' | sed 's/^/nginx:   /'

echo "--- resident memory of the service (KiB)"
echo "before $before, peak under uploads $peak, after the uploads $after, peak under GETs $get_peak, now $(rss "$service")"
