#!/usr/bin/env bash
# This build's image service against another one, by turns: in each round both services (the
# order swapped every round) take the same uploads (16 clients, a connection each) and picture
# GETs (64 clients) on their embedded store, each on a fresh data folder removed right after;
# nginx serves the same folder's pictures and the bare durable-write loop runs in the same round.
# The machine's speed drifts between rounds, so each round's ratios are what counts; the
# medians of the rounds and of their ratios close the run.
#   bench/image_service_vs.sh OTHER_SERVICE_BINARY [ROUNDS] [SECONDS]
# BENCH_PICTURE_FILE: the picture (default the 1080p desktop one); BENCH_SERVICE: this side's
# binary instead of the build's. The other binary gets no
# config file (an older one refuses the limits' keys); this one's limits are set high.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
other=$(realpath "$1")
rounds=${2:-5}
seconds=${3:-5}
picture=$(realpath "${BENCH_PICTURE_FILE:-/work/shared/bench/desk_1920x1080.png}")
VANTELO_BENCH=1 "$root/tools/build.sh" vantelo-image-service service_durable_loop >/dev/null
this=${BENCH_SERVICE:-$root/build/service/vantelo-image-service}
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/vantelo-service-vs.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
printf "connections_per_address = 128\nanonymous_per_address = 100000000\nanonymous_quota = 1000G\n" \
  >"$work/service.conf"
user=""
[ "$(id -u)" != 0 ] || user="user root root;"

# One service's round: "uploads/s GETs/s nginx-GETs/s" on stdout; $1 new or old.
run_one() {
  local which=$1 port data args up gets ng nginx_port nginx
  port=$(free_port)
  data=$work/data-$which
  # What the last phase wrote and removed is on the disk before this one starts: else its
  # writeback falls into the next side's uploads.
  sync
  args=(serve --listen "127.0.0.1:$port" --data "$data")
  if [ "$which" = new ]; then
    "$this" "${args[@]}" --config "$work/service.conf" >"$work/$which.log" 2>&1 &
  else
    "$other" "${args[@]}" >"$work/$which.log" 2>&1 &
  fi
  local service=$!
  pids+=("$service")
  for _ in $(seq 50); do grep -q listening "$work/$which.log" && break; sleep 0.1; done
  grep -q listening "$work/$which.log" || { cat "$work/$which.log" >&2; exit 1; }
  BENCH_PICTURE=$picture wrk -t2 -c16 -d1s -s "$root/bench/service/upload.lua" \
    "http://127.0.0.1:$port/upload/upload.php" >/dev/null
  up=$(BENCH_PICTURE=$picture wrk -t2 -c16 -d"${seconds}s" --latency -s "$root/bench/service/upload.lua" \
    "http://127.0.0.1:$port/upload/upload.php" | tee "$work/$which.wrk" | awk '/^uploads/ {print $7 + 0}')
  ! grep -E 'Non-2xx|Socket errors' "$work/$which.wrk" >&2 || echo "($which: errors above)" >&2
  ls "$data/pictures" | head -1000 >"$work/names"
  gets=$(BENCH_NAMES=$work/names wrk -t2 -c64 -d"${seconds}s" --latency -s "$root/bench/service/get.lua" \
    "http://127.0.0.1:$port/" | awk '/^GETs/ {print $2 + 0}')
  kill "$service"
  wait "$service" 2>/dev/null || true
  nginx_port=$(free_port)
  rm -rf "$work/nginx"
  mkdir -p "$work/nginx"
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
    location /i/ { alias $data/pictures/; etag on; add_header X-Content-Type-Options nosniff; }
  }
}
CONF
  /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
  nginx=$!
  pids+=("$nginx")
  for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$nginx_port") 2>/dev/null && break; sleep 0.1; done
  ng=$(BENCH_NAMES=$work/names wrk -t2 -c64 -d"${seconds}s" --latency -s "$root/bench/service/get.lua" \
    "http://127.0.0.1:$nginx_port/" | awk '/^GETs/ {print $2 + 0}')
  kill "$nginx"
  wait "$nginx" 2>/dev/null || true
  rm -rf "$data"
  echo "$up $gets $ng"
}
loop_one() {
  sync
  mkdir -p "$work/loop"
  "$root/build/bench/service_durable_loop" "$work/loop" "$picture" 16 "$seconds" |
    grep -oE '[0-9.]+ (files|pictures)/s' | awk '{print $1}' | head -1
  rm -rf "$work/loop"
}

echo "picture: $picture ($(stat -c %s "$picture") bytes); $(nproc) cores; $rounds rounds of $seconds s a phase"
echo "other: $other"
printf "%-5s %-12s %-12s %-9s %-9s %-9s %-9s %-9s %-12s %-10s\n" round load up-new up-old get-new get-old \
  ngx-new ngx-old loop up-new/old
: >"$work/rows"
for r in $(seq "$rounds"); do
  load=$(cut -d' ' -f1 /proc/loadavg)
  if [ $((r % 2)) = 1 ]; then new=$(run_one new); old=$(run_one old); else old=$(run_one old); new=$(run_one new); fi
  loop=$(loop_one)
  read -r un gn nn <<<"$new"
  read -r uo go no <<<"$old"
  row="$r $load $un $uo $gn $go $nn $no $loop"
  echo "$row" >>"$work/rows"
  echo "$row" | awk '{printf "%-5s %-12s %-12s %-9s %-9s %-9s %-9s %-9s %-12s %-10.3f\n", $1, $2, $3, $4, $5, $6, $7, $8, $9, $3 / $4}'
done
median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
col() { awk -v c="$1" '{print $c}' "$work/rows" | median; }
ratio() { awk -v a="$1" -v b="$2" '{print $a / $b}' "$work/rows" | median; }
echo "medians: uploads/s new $(col 3) old $(col 4) (ratio $(ratio 3 4)); durable loop $(col 9)/s," \
  "new/loop $(ratio 3 9), old/loop $(ratio 4 9)"
echo "medians: GETs/s new $(col 5) old $(col 6) (ratio $(ratio 5 6)); nginx $(col 7) and $(col 8)," \
  "new/nginx $(ratio 5 7), old/nginx $(ratio 6 8)"
