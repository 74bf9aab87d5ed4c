#!/usr/bin/env bash
# Idle memory of the program hidden in the tray, on a private test desktop: resident and
# proportional set sizes (KiB) a few seconds after start, median of several starts.
#   bench/idle_memory.sh [binary] [runs]     (binary: build/vantelo unless given)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$root/build/vantelo}
runs=${2:-5}
[ -n "${1:-}" ] || "$root/tools/build.sh" >/dev/null
source "$root/tools/desktop.sh"
app=""
trap '[ -n "$app" ] && kill "$app" 2>/dev/null; desktop_stop' EXIT
desktop_start "${BENCH_SCREEN:-1920x1080}"
rss=()
pss=()
for _ in $(seq "$runs"); do
  home=$(mktemp -d "$DESKTOP_DIR/home.XXXXXX")
  HOME="$home" XDG_CONFIG_HOME="$home/.config" "$binary" -tray &
  app=$!
  sleep 4
  rss+=("$(awk '/^VmRSS/ {print $2}' "/proc/$app/status")")
  pss+=("$(awk '/^Pss:/ {print $2}' "/proc/$app/smaps_rollup")")
  kill "$app"
  wait "$app" 2>/dev/null || true
  app=""
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
echo "idle in the tray: RSS median $(median "${rss[@]}") KiB of ${rss[*]}; PSS median $(median "${pss[@]}") KiB of ${pss[*]}"
