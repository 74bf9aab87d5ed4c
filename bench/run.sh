#!/usr/bin/env bash
# Builds and runs the benchmarks on a private test desktop.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
VANTELO_BENCH=1 "$root/tools/build.sh" >/dev/null
source "$root/tools/desktop.sh"
trap desktop_stop EXIT
desktop_start "${BENCH_SCREEN:-1920x1080}"
"$root/build/bench/startup_bench" "${1:-9}"
# Posting 20 MB over loopback: the program's client against a plain socket copy.
"$root/build/bench/post_bench" --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
# A 50 MB answer refused: memory above idle and the event loop's longest stall (the tray's clicks).
"$root/build/bench/big_reply_bench" 9 50
# The settings file of 1 KiB against 1 MiB in several shapes: start, Apply, read and write.
"$root/build/bench/settings_file_bench" "${1:-9}"
