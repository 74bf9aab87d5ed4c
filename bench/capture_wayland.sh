#!/usr/bin/env bash
# The first capture of a process, from the end of the capture start's wait to the overlay painted
# and taken by the X server (XWayland on the Wayland desktops), the screen copy included, on each
# test desktop and each way it copies the screen, at 1920x1080 and 3840x2160 (or the sizes
# given). Fresh processes, medians of RUNS (9).
#   sway (screencopy)  the compositor's own copy into shared memory
#   sway (portal)      the program without the compositor's socket: the Screenshot portal
#   KDE (ScreenShot2)  KWin's own copy, to a program its desktop entry names
#   KDE (portal)       the same desktop without that entry: the Screenshot portal
#   X11 (Xvfb)         the X server's copy
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
VANTELO_BENCH=1 "$root/tools/build.sh" >/dev/null
runs=${RUNS:-9}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1920x1080 3840x2160)
bench="$root/build/bench/capture_bench"

median() { tr ' ' '\n' | grep -E '^[0-9.]+$' | sort -n | sed -n "$(( (runs + 1) / 2 ))p"; }
report() { printf '%-9s %-20s median %7s ms of %s\n' "$1" "$2" "$(echo "$3" | median)" "$(echo $3)"; }

inner=$(mktemp /tmp/vantelo-capture-wayland.XXXXXX)
trap 'rm -f "$inner"' EXIT
cat >"$inner" <<INNER
#!/usr/bin/env bash
for _ in \$(seq $runs); do echo "screencopy \$(QT_QPA_PLATFORM=xcb "$bench" --first)"; done
for _ in \$(seq $runs); do echo "portal \$(env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$bench" --first)"; done
INNER
chmod 755 "$inner"

source "$root/tools/desktop.sh"
for size in "${sizes[@]}"; do
  out=$("$root/tools/wayland-desktop.sh" --size "$size" "$inner" 2>/dev/null)
  report "$size" "sway (screencopy)" "$(echo "$out" | awk '$1 == "screencopy" {print $2}')"
  report "$size" "sway (portal)" "$(echo "$out" | awk '$1 == "portal" {print $2}')"
  out=$(VANTELO_KWIN_SCREENSHOT="$bench" "$root/tools/wayland-desktop.sh" --desktop kde \
    --size "$size" "$inner" 2>/dev/null)
  report "$size" "KDE (ScreenShot2)" "$(echo "$out" | awk '$1 == "screencopy" {print $2}')"
  out=$("$root/tools/wayland-desktop.sh" --desktop kde --size "$size" "$inner" 2>/dev/null)
  report "$size" "KDE (portal)" "$(echo "$out" | awk '$1 == "screencopy" {print $2}')"
  desktop_start "$size" >/dev/null
  x11=$(for _ in $(seq "$runs"); do "$bench" --first; done)
  desktop_stop
  report "$size" "X11 (Xvfb)" "$x11"
done
