#!/usr/bin/env bash
# What the gallery's thumbnails cost: the time to make one (once per picture, on its first
# view) from the 1080p desktop and photo pictures as the program uploads them (PNG, and JPEG at
# quality 100), and from a 4K and a 100-megapixel picture; its size and the memory it took.
#   bench/thumbnail.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20}
VANTELO_BENCH=1 "$root/tools/build.sh" service_thumbnail_bench >/dev/null
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/vantelo-thumbnail-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# BENCH_SHARED_DIR: the bench pictures from a checkout outside /work/main
shared=${BENCH_SHARED_DIR:-$root/../shared/bench}
cp "$shared/desk_1920x1080.png" "$shared/photo_1920x1080.png" "$work/"
convert "$shared/photo_1920x1080.png" -quality 100 "$work/photo_1920x1080.jpg"
convert "$shared/desk_1920x1080.png" -quality 100 "$work/desk_1920x1080.jpg"
convert "$shared/desk_1920x1080.png" -filter point -resize 200% "$work/desk_3840x2160.png"
convert "$shared/photo_1920x1080.png" -resize 12000x8000\! -quality 90 "$work/photo_12000x8000.jpg"
cd "$work"
"$root/build/bench/service_thumbnail_bench" "$runs" desk_1920x1080.png desk_1920x1080.jpg \
  photo_1920x1080.png photo_1920x1080.jpg desk_3840x2160.png
"$root/build/bench/service_thumbnail_bench" 3 photo_12000x8000.jpg
