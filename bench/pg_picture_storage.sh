#!/usr/bin/env bash
# Pictures in PostgreSQL: a bytea column against large objects, for uploads (each a durable
# commit) and GETs, at the sizes screenshots have (about 100 KB to 3 MB), one client and eight.
# A cluster of its own with the defaults that matter here (fsync and synchronous commit on),
# as the unprivileged vantelo-wl when run as root.
#   bench/pg_picture_storage.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-5}
shared=$root/../shared/bench
VANTELO_BENCH=1 "$root/tools/build.sh" service_pg_picture_storage >/dev/null
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/vantelo-pg-bench.XXXXXX")
as=()
if [ "$(id -u)" = 0 ]; then
  id -u vantelo-wl >/dev/null 2>&1 ||
    useradd --create-home --shell /usr/sbin/nologin --comment "Vantelo test desktop" vantelo-wl
  chown vantelo-wl: "$work"
  # setpriv runs the program itself, so that the process id is the server's.
  as=(setpriv --reuid=vantelo-wl --regid=vantelo-wl --clear-groups --reset-env --)
fi
server=
cleanup() {
  [ -n "$server" ] && kill -INT "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The pictures: the desktop's PNG cut to about 100 KB, the desktop (about 480 KB), the photo
# as JPEG (about 1 MB) and PNG (about 2 MB), and the photo larger (about 3 MB).
convert "$shared/desk_1920x1080.png" -crop 700x500+0+0 +repage "$work/small.png"
cp "$shared/desk_1920x1080.png" "$work/desk.png"
convert "$shared/photo_1920x1080.png" -quality 95 "$work/photo.jpg"
cp "$shared/photo_1920x1080.png" "$work/photo.png"
convert "$shared/photo_1920x1080.png" -resize 2240x1260 "$work/large.png"
chmod a+r "$work"/*.png "$work"/*.jpg

"${as[@]}" "$bin/initdb" -D "$work/cluster" -U bench --auth=trust -E UTF8 --locale=C.UTF-8 \
  --no-instructions >"$work/initdb.log"
"${as[@]}" "$bin/postgres" -D "$work/cluster" -k "$work" -c listen_addresses= \
  -c shared_buffers=256MB >"$work/postgres.log" 2>&1 &
server=$!
connection="host=$work user=bench dbname=postgres"
for _ in $(seq 200); do "$bin/pg_isready" -q -h "$work" && break; sleep 0.05; done

echo "PostgreSQL $("$bin/postgres" --version | awk '{print $3}'), fsync on, $seconds s per figure; $(nproc) CPUs"
for clients in 1 8; do
  echo "-- $clients client(s)"
  "$root/build/bench/service_pg_picture_storage" "$connection" "$seconds" "$clients" \
    "$work/small.png" "$work/desk.png" "$work/photo.jpg" "$work/photo.png" "$work/large.png"
done
