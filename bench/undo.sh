#!/usr/bin/env bash
# The editor's undo and redo on a 4K picture (time and memory of 50 steps), and Upload's click
# to the first request byte right after an undo, on a private test desktop.
# BENCH_RUNS sets the number of runs (default 5); BENCH_PICTURES the pictures for the upload
# (paths, names in the shared bench folder, or desk4k).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-5}
VANTELO_BENCH=1 "$root/tools/build.sh" undo_bench >/dev/null
source "$root/tools/desktop.sh"
trap desktop_stop EXIT
desktop_start "${BENCH_SCREEN:-1920x1080}"
bin="$root/build/bench"
"$bin/undo_bench" steps "$runs"
"$bin/undo_bench" upload "$runs" ${BENCH_PICTURES:-}
