#!/usr/bin/env bash
# Single-instance figures on a private test desktop:
#  - the walk over the desktop's top-level windows with 20 extra programs open (instance_bench),
#  - how long "vantelo -capture" takes to hand its request to the running copy and end, beside a
#    plain second start that ends because a copy runs (farm-bench, when present).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
VANTELO_BENCH=1 "$root/tools/build.sh" >/dev/null
source "$root/tools/desktop.sh"
app=""
trap '[ -n "$app" ] && kill "$app" 2>/dev/null; desktop_stop' EXIT
desktop_start "${BENCH_SCREEN:-1280x800}"

"$root/build/bench/instance_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

if command -v farm-bench >/dev/null; then
  HOME="$DESKTOP_DIR/home" "$root/build/vantelo" -tray &
  app=$!
  for _ in $(seq 100); do
    xdotool search --classname trayer >/dev/null 2>&1 && xdotool search --name '^Vantelo v0\.25$' >/dev/null 2>&1 && break
    sleep 0.1
  done
  farm-bench -n 20 --vs "$root/build/vantelo" -- "$root/build/vantelo" -capture
fi
