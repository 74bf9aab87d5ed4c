#!/usr/bin/env bash
# The Windows build under Wine against the Linux build, on the same private X desktop, one run
# each: start -> tray icon docked, and Alt+S -> overlay drawn.
#   - start: from the program's start until the tray panel holds one more icon window;
#   - Alt+S: from the key press (xdotool, with the options window focused: Wine's hotkeys see
#     only keys that reach one of its windows) until the overlay window is mapped and the
#     screen's centre shows the frozen desktop's colour.
# Both programs start with no settings, so both show the options window. Under Wine the prefix
# is fresh and already booted (its first creation, about 5 s, is not counted) and no Wine
# process runs before each start (wineserver's own start is counted); the Windows build runs
# from build-windows/stage, the installer's files.
#
#   bench/windows_under_wine.sh [RUNS]     (default 3; each figure's runs are listed)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
"$root/tools/build.sh" vantelo >/dev/null
"$root/tools/build-windows.sh" >/dev/null
source "$root/tools/desktop.sh"
app=""
prefix=$(mktemp -d /tmp/vantelo-wine.XXXXXX)
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
  desktop_stop
}
trap cleanup EXIT
desktop_start "${BENCH_SCREEN:-1280x800}"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
wineboot -i >/dev/null 2>&1
wineserver -w

panel=$(xdotool search --classname panel | head -1)
icons() { xwininfo -id "$panel" -children | grep -c '^ *0x' || true; }
now() { date +%s%N; }
ms() { echo $(( ($2 - $1) / 1000000 )); }
pixel() {
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*\(#[0-9A-Fa-f]\{6\}\).*/\1/p' | head -1 | tr 'a-f' 'A-F'
}
# Polls until the command succeeds (at most 60 s); false on the deadline.
until_true() {
  local deadline=$(( $(date +%s) + 60 ))
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.01
  done
}
docked() { [ "$(icons)" -gt "$before" ]; }
options_shown() { xdotool search --onlyvisible --name '^Vantelo v0.26$' >/dev/null 2>&1; }
overlay_drawn() {
  xdotool search --onlyvisible --name '^Preview - Add note : Vantelo$' >/dev/null 2>&1 &&
    [ "$(pixel 640 300)" = "#204080" ]
}
gone() { ! kill -0 "$app" 2>/dev/null; }

# One run of the program given as arguments: prints "START_MS CAPTURE_MS".
measure() {
  xsetroot -solid '#204080'
  before=$(icons)
  local t0 t1 t2 t3
  t0=$(now)
  "$@" >/dev/null 2>&1 &
  app=$!
  until_true docked || { echo "the tray icon did not dock: $*" >&2; return 1; }
  t1=$(now)
  until_true options_shown || { echo "no options window: $*" >&2; return 1; }
  xdotool windowactivate --sync "$(xdotool search --onlyvisible --name '^Vantelo v0.26$' | head -1)" 2>/dev/null || true
  sleep 0.5
  t2=$(now)
  xdotool key alt+s
  until_true overlay_drawn || { echo "Alt+S drew no overlay: $*" >&2; return 1; }
  t3=$(now)
  xdotool key Escape
  kill "$app" 2>/dev/null || true
  # Wine's program outlives its launcher: every run under Wine starts with no Wine running.
  [ "$1" = wine ] && wineserver -k 2>/dev/null
  until_true gone || true
  app=""
  sleep 0.5
  echo "$(ms "$t0" "$t1") $(ms "$t2" "$t3")"
}

linux_start=() linux_capture=() wine_start=() wine_capture=()
for _ in $(seq "$runs"); do
  home=$(mktemp -d "$DESKTOP_DIR/home-XXXXXX")
  read -r s c < <(HOME=$home XDG_CONFIG_HOME=$home/.config measure "$root/build/vantelo")
  linux_start+=("$s") linux_capture+=("$c")
  wine reg delete 'HKCU\Software\Vantelo' /f >/dev/null 2>&1 || true
  read -r s c < <(measure wine "$root/build-windows/stage/vantelo.exe")
  wine_start+=("$s") wine_capture+=("$c")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
printf '%-36s %10s %10s   %s\n' "" "Linux" "Wine" "(ms; median of $runs, then each run)"
printf '%-36s %10s %10s   Linux %s; Wine %s\n' "start -> tray icon docked" \
  "$(median "${linux_start[@]}")" "$(median "${wine_start[@]}")" "${linux_start[*]}" "${wine_start[*]}"
printf '%-36s %10s %10s   Linux %s; Wine %s\n' "Alt+S -> overlay drawn" \
  "$(median "${linux_capture[@]}")" "$(median "${wine_capture[@]}")" "${linux_capture[*]}" "${wine_capture[*]}"
