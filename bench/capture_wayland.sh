#!/usr/bin/env bash
# The first capture of a process in a Wayland session (headless sway, tools/wayland-desktop.sh),
# beside the same figure on an X11 test desktop of the same size: from the end of the capture
# start's wait to the overlay painted and taken by the X server (XWayland on sway), the screen
# copy included (the desktop portal on sway, the X server on X11). Fresh processes, medians.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
VANTELO_BENCH=1 "$root/tools/build.sh" >/dev/null
runs=${RUNS:-9}
size=${1:-1920x1080}
bench="$root/build/bench/capture_bench"

median() { sort -n | sed -n "$(( (runs + 1) / 2 ))p"; }

inner=$(mktemp /tmp/vantelo-capture-wayland.XXXXXX)
trap 'rm -f "$inner"' EXIT
cat >"$inner" <<INNER
#!/usr/bin/env bash
for _ in \$(seq $runs); do QT_QPA_PLATFORM=xcb "$bench" --first; done
INNER
chmod 755 "$inner"
wayland=$("$root/tools/wayland-desktop.sh" --size "$size" "$inner" 2>/dev/null | grep -E '^[0-9.]+$')
echo "sway (portal): first capture, overlay after the wait: median $(echo "$wayland" | median) ms of" $wayland

source "$root/tools/desktop.sh"
trap 'desktop_stop; rm -f "$inner"' EXIT
desktop_start "$size"
x11=$(for _ in $(seq "$runs"); do "$bench" --first; done)
echo "X11 (Xvfb): first capture, overlay after the wait: median $(echo "$x11" | median) ms of" $x11
