#!/usr/bin/env bash
# Capture benchmarks on private test desktops of 1920x1080 and 3840x2160 (or the sizes given).
# The first capture of a process is timed in fresh processes, one figure each; the median is shown.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
VANTELO_BENCH=1 "$root/tools/build.sh" >/dev/null
source "$root/tools/desktop.sh"
trap desktop_stop EXIT
runs=${RUNS:-9}
for size in "${@:-1920x1080 3840x2160}"; do
  for s in $size; do
    desktop_start "$s"
    firsts=()
    for _ in $(seq "$runs"); do firsts+=("$("$root/build/bench/capture_bench" --first)"); done
    median=$(printf '%s\n' "${firsts[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
    echo "$s first capture, overlay after the wait: median ${median} ms of ${firsts[*]}"
    "$root/build/bench/capture_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
    desktop_stop
  done
done
