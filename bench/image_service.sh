#!/usr/bin/env bash
# Load on the image service, side by side with the machine's own limits, in one run:
#  - uploads/s of the 1080p desktop picture's PNG (about 480 KB), 16 clients, a new connection
#    per upload as the program makes, p50/p99; against a minimal loop doing the same durable
#    work (write, fsync, rename, fsync the folder) from 16 threads; and what the picture check
#    alone costs an upload (bench/service/picture_check.cpp);
#  - picture GETs/s with 64 clients, against nginx serving the same files from the same folder;
#  - the service's resident memory before, under and after the load (over 1 GB of uploads);
# then the same uploads and GETs on PostgreSQL (fsync and synchronous_commit on, as shipped):
#  - one instance on PostgreSQL, and its uploads again with synchronous_commit off, which shows
#    what the WAL's fsync costs;
#  - two instances behind nginx with packaging/cluster/'s server block, all on one PostgreSQL;
# each with the CPU each process used (in cores: CPU seconds per second) and the memory of the
# service's processes (RSS) and of PostgreSQL's (PSS, shared buffers counted once).
# BENCH_PG_OPTIONS adds settings to PostgreSQL's command line (-c max_wal_size=16GB ...).
#   bench/image_service.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
# BENCH_PICTURE_FILE: another picture, or this one from a checkout outside /work/main
picture=${BENCH_PICTURE_FILE:-$root/../shared/bench/desk_1920x1080.png}
VANTELO_BENCH=1 "$root/tools/build.sh" vantelo-image-service service_durable_loop \
  service_picture_check >/dev/null
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/vantelo-service-bench.XXXXXX")
pids=()
postmaster=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -z "$postmaster" ] || kill -INT "$postmaster" 2>/dev/null || true
  wait 2>/dev/null || true
  for _ in $(seq 100); do [ -n "$postmaster" ] && kill -0 "$postmaster" 2>/dev/null || break; sleep 0.1; done
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
# CPU ticks (user + system) of processes, threads included.
ticks() { local t=0 p; for p in "$@"; do [ -r "/proc/$p/stat" ] && t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done; echo "$t"; }
hz=$(getconf CLK_TCK)

port=$(free_port)
# One address uploads everything without an account: its limits set high, but checked.
limits="connections_per_address = 128\nanonymous_per_address = 100000000\nanonymous_quota = 1000G"
printf "$limits\n" >"$work/service.conf"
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
t0=$(ticks "$service")
BENCH_PICTURE=$picture wrk -t2 -c16 -d"${seconds}s" --latency -s "$root/bench/service/upload.lua" \
  "http://127.0.0.1:$port/upload/upload.php" | grep -E '^uploads|Socket errors|Non-2xx'
echo "CPU: the service $(awk -v t=$(($(ticks "$service") - t0)) -v hz="$hz" -v s="$seconds" 'BEGIN {printf "%.2f", t / hz / s}') cores"
sleep 1
after=$(rss "$service")
peak=$(sort -n "$work/rss" | tail -1)
stats=$("$root/build/service/vantelo-image-service" stats --data "$work/data")
echo "stored: $(echo "$stats" | tr '\n' ' ')"

echo "--- what checking the picture costs an upload, one thread"
"$root/build/bench/service_picture_check" "$picture"

echo "--- the same durable work, 16 threads, no HTTP"
mkdir -p "$work/loop"
"$root/build/bench/service_durable_loop" "$work/loop" "$picture" 16 "$seconds"
rm -rf "$work/loop"

echo "--- picture GETs, 64 clients"
ls "$work/data/pictures" >"$work/all-names"
head -1000 "$work/all-names" >"$work/names"
t0=$(ticks "$service")
BENCH_NAMES=$work/names wrk -t2 -c64 -d"${seconds}s" --latency -s "$root/bench/service/get.lua" \
  "http://127.0.0.1:$port/" | grep -E '^GETs|Socket errors|Non-2xx' | sed 's/^/service: /'
echo "CPU: the service $(awk -v t=$(($(ticks "$service") - t0)) -v hz="$hz" -v s="$seconds" 'BEGIN {printf "%.2f", t / hz / s}') cores"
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
embedded_peak=$peak

# ---------------------------------------------------------------------------------------------
# PostgreSQL: Debian's server in a folder of this run, as the unprivileged vantelo-wl when run as
# root (it refuses root); its socket in that folder, TCP off; fsync and synchronous_commit on.
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
as=()
if [ "$(id -u)" = 0 ]; then
  id -u vantelo-wl >/dev/null 2>&1 ||
    useradd --create-home --shell /usr/sbin/nologin --comment "Vantelo test desktop" vantelo-wl
  mkdir -p "$work/pg"
  chmod 711 "$work"
  chown vantelo-wl: "$work/pg"
  as=(runuser -u vantelo-wl --)
fi
mkdir -p "$work/pg"
"${as[@]}" "$bin/initdb" -D "$work/pg/cluster" -U vantelo --auth=trust -E UTF8 --locale=C.UTF-8 \
  --no-instructions >"$work/pg/initdb.log"
"${as[@]}" "$bin/postgres" -D "$work/pg/cluster" -k "$work/pg" -c listen_addresses= \
  -c shared_buffers=256MB -c max_connections=200 ${BENCH_PG_OPTIONS:-} >"$work/pg/postgres.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do "$bin/pg_isready" -q -h "$work/pg" && break; sleep 0.05; done
postmaster=$(head -1 "$work/pg/cluster/postmaster.pid")
sql() { "${as[@]}" "$bin/psql" -h "$work/pg" -U vantelo -d postgres -qAtc "$1"; }
sql "CREATE DATABASE vantelo" >/dev/null
pg_pids() { echo "$postmaster" $(ps -o pid= --ppid "$postmaster"); }
# Bytes PostgreSQL's processes wrote to the disk, and its checkpoints so far.
pg_written() { local t=0 p; for p in $(pg_pids); do t=$((t + $(awk '/^write_bytes/ {print $2}' "/proc/$p/io" 2>/dev/null || echo 0))); done; echo "$t"; }
checkpoints() { sql "SELECT checkpoints_timed + checkpoints_req FROM pg_stat_bgwriter"; }
pg_pss() { local t=0 p; for p in $(pg_pids); do t=$((t + $(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0))); done; echo "$t"; }
cores() { awk -v t="$1" -v hz="$hz" -v s="$seconds" 'BEGIN {printf "%.2f", t / hz / s}'; }
database="host=$work/pg user=vantelo dbname=vantelo"
echo
echo "=== PostgreSQL $("$bin/postgres" --version | awk '{print $3}'): synchronous_commit $(sql 'SHOW synchronous_commit'), fsync $(sql 'SHOW fsync'), wal_sync_method $(sql 'SHOW wal_sync_method')"

# An instance of the service on the database; its pid in $started.
start_instance() {
  local port=$1 conf=$2
  "$root/build/service/vantelo-image-service" serve --listen "127.0.0.1:$port" --data "$work/data-$port" \
    --config "$conf" >"$work/service-$port.log" 2>&1 &
  started=$!
  pids+=("$started")
  for _ in $(seq 100); do grep -q listening "$work/service-$port.log" && break; sleep 0.1; done
  grep -q listening "$work/service-$port.log" || { cat "$work/service-$port.log"; exit 1; }
}

# Uploads to $1 (a base address) with the CPU of the processes named in $2 ("name:pid ...").
upload_phase() {
  local url=$1 label=$2 named=$3 before=() i=0 item
  for item in $named; do before+=("$(ticks ${item#*:})"); done
  local pg0 w0 c0 out; pg0=$(ticks $(pg_pids)); w0=$(pg_written); c0=$(checkpoints)
  out=$(BENCH_PICTURE=$picture wrk -t2 -c16 -d"${seconds}s" --latency -s "$root/bench/service/upload.lua" \
    "${url}upload/upload.php" | grep -E '^uploads|Socket errors|Non-2xx')
  echo "$out" | sed "s/^/$label: /"
  local count; count=$(echo "$out" | awk '/^uploads/ {print $2}')
  echo "PostgreSQL wrote $(awk -v w=$(($(pg_written) - w0)) -v n="$count" -v p="$(stat -c %s "$picture")" 'BEGIN {printf "%.0f MB, %.1f times the pictures'"'"' bytes", w / 1e6, w / (n * p)}'); $(($(checkpoints) - c0)) checkpoints"
  local line="CPU:"
  for item in $named; do
    line="$line ${item%%:*} $(cores $(($(ticks ${item#*:}) - before[i])))"
    i=$((i + 1))
  done
  echo "$line, PostgreSQL $(cores $(($(ticks $(pg_pids)) - pg0))) cores"
}
get_phase() {
  local url=$1 label=$2 named=$3 before=() i=0 item
  for item in $named; do before+=("$(ticks ${item#*:})"); done
  local pg0; pg0=$(ticks $(pg_pids))
  BENCH_NAMES=$work/pg-names wrk -t2 -c64 -d"${seconds}s" --latency -s "$root/bench/service/get.lua" \
    "$url" | grep -E '^GETs|Socket errors|Non-2xx' | sed "s/^/$label: /"
  local line="CPU:"
  for item in $named; do
    line="$line ${item%%:*} $(cores $(($(ticks ${item#*:}) - before[i])))"
    i=$((i + 1))
  done
  echo "$line, PostgreSQL $(cores $(($(ticks $(pg_pids)) - pg0))) cores"
}

printf "$limits\ndatabase = %s\n" "$database" >"$work/pg.conf"
port1=$(free_port)
start_instance "$port1" "$work/pg.conf"
one=$started
echo "--- one instance on PostgreSQL: uploads, 16 clients, a connection each"
upload_phase "http://127.0.0.1:$port1/" "1 instance" "service:$one"
echo "memory: the service $(rss "$one") KiB RSS, PostgreSQL $(pg_pss) KiB PSS"
echo "--- the same with synchronous_commit off (the commit does not wait for the WAL's fsync)"
sql "ALTER SYSTEM SET synchronous_commit = off" >/dev/null
sql "SELECT pg_reload_conf()" >/dev/null
upload_phase "http://127.0.0.1:$port1/" "1 instance, no commit wait" "service:$one"
sql "ALTER SYSTEM RESET synchronous_commit" >/dev/null
sql "SELECT pg_reload_conf()" >/dev/null
"${as[@]}" "$bin/psql" -h "$work/pg" -U vantelo -d vantelo -qAtc "SELECT name FROM pictures LIMIT 1000" >"$work/pg-names"
echo "--- one instance on PostgreSQL: picture GETs, 64 clients"
get_phase "http://127.0.0.1:$port1/" "1 instance" "service:$one"
echo "memory: the service $(rss "$one") KiB RSS, PostgreSQL $(pg_pss) KiB PSS"
kill "$one"; wait "$one" 2>/dev/null || true

# Two instances behind nginx, with the packaged server block and this run's ports.
nginx_port2=$(free_port)
port_a=$(free_port)
port_b=$(free_port)
printf "$limits\ntrusted_proxy = 127.0.0.1\nbase_url = http://127.0.0.1:%s/\ndatabase = %s\n" \
  "$nginx_port2" "$database" >"$work/cluster.conf"
start_instance "$port_a" "$work/cluster.conf"
a=$started
start_instance "$port_b" "$work/cluster.conf"
b=$started
mkdir -p "$work/nginx2"
sed -e "s/listen 80;/listen 127.0.0.1:$nginx_port2;/" \
  -e "s/server 127.0.0.1:8642 /server 127.0.0.1:$port_a /" \
  -e "s/server 127.0.0.1:8643 /server 127.0.0.1:$port_b /" \
  -e "/server 127.0.0.1:8644 /d" \
  "$root/packaging/cluster/vantelo-image-service-cluster.conf" >"$work/nginx2/server.conf"
cat >"$work/nginx2/nginx.conf" <<CONF
$user
daemon off;
worker_processes 2;
pid $work/nginx2/nginx.pid;
error_log $work/nginx2/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx2/body;
  proxy_temp_path $work/nginx2/proxy;
  fastcgi_temp_path $work/nginx2/fcgi;
  uwsgi_temp_path $work/nginx2/uwsgi;
  scgi_temp_path $work/nginx2/scgi;
  include $work/nginx2/server.conf;
}
CONF
/usr/sbin/nginx -p "$work/nginx2" -c "$work/nginx2/nginx.conf" -e "$work/nginx2/error.log" &
nginx2=$!
pids+=("$nginx2")
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$nginx_port2") 2>/dev/null && break; sleep 0.1; done
nginx_all() { echo "$nginx2" $(ps -o pid= --ppid "$nginx2"); }
# nginx's workers are counted through a name of their own.
echo "--- two instances behind nginx on one PostgreSQL: uploads, 16 clients"
n0=$(ticks $(nginx_all))
upload_phase "http://127.0.0.1:$nginx_port2/" "2 instances" "instance-1:$a instance-2:$b"
echo "CPU: nginx $(cores $(($(ticks $(nginx_all)) - n0))) cores"
echo "memory: the instances $(rss "$a") + $(rss "$b") KiB RSS, PostgreSQL $(pg_pss) KiB PSS"
echo "--- two instances behind nginx: picture GETs, 64 clients"
n0=$(ticks $(nginx_all))
get_phase "http://127.0.0.1:$nginx_port2/" "2 instances" "instance-1:$a instance-2:$b"
echo "CPU: nginx $(cores $(($(ticks $(nginx_all)) - n0))) cores"
echo "memory: the instances $(rss "$a") + $(rss "$b") KiB RSS, PostgreSQL $(pg_pss) KiB PSS"
echo "nginx: $(grep -c 'buffered to a temporary file' "$work/nginx2/error.log" || true) answers buffered to temporary files"
echo "stored in PostgreSQL: $("$root/build/service/vantelo-image-service" stats --config "$work/pg.conf" | tr '\n' ' ')"
quota=$(cat /sys/fs/cgroup/cpu.max 2>/dev/null || echo "none")
echo "machine: $(nproc) CPUs as nproc says, cgroup cpu.max $quota; the embedded phase's peak RSS $embedded_peak KiB"
