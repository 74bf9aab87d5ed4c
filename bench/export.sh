#!/usr/bin/env bash
# Export and upload-road benchmarks on a private test desktop:
#   encode times (Google Benchmark, median of repetitions),
#   Upload up to the upload call against the PNG encode alone (in process, and with farm-bench),
#   the whole Upload to the first byte on the wire and its peak memory.
# BENCH_RUNS sets the number of runs (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-5}
VANTELO_BENCH=1 "$root/tools/build.sh" >/dev/null
source "$root/tools/desktop.sh"
trap desktop_stop EXIT
desktop_start "${BENCH_SCREEN:-1920x1080}"
bin="$root/build/bench"
"$bin/export_bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true
"$bin/upload_road_bench" compare "$runs"
if command -v farm-bench >/dev/null; then
  for p in desk_1920x1080.png photo_1920x1080.png desk4k; do
    farm-bench -n "$runs" --timeout 1800 --vs "$bin/upload_road_bench png $p" -- "$bin/upload_road_bench" road "$p"
  done
fi
"$bin/upload_road_bench" wire "$runs"
