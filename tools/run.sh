#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program.
# On an X display it runs there. Without one it shows the whole road on a private test desktop:
# the local image service, the program, Alt+S, a drag, an arrow, a comment and Upload; it prints
# the address the service gave, leaves screenshots of the overlay, the editor and the alert as
# vantelo-overlay.png, vantelo-editor.png and vantelo-alert.png in the current folder, and ends
# (VANTELO_KEEP=1 keeps the program running until you press Ctrl+C).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
echo "run.sh: checking the Debian packages Vantelo needs"
# The program's alone: the tests' desktops and servers are tools/test.sh's to install.
"$root/tools/install-deps.sh"
on_display=0
[ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1 && on_display=1
# Only the program: the tests and benchmarks are tools/test.sh's to build. The demo drives the
# program with the test hooks, which tell it where the controls are.
if [ $on_display = 1 ]; then target=vantelo; else target=vantelo_under_test; fi
echo "run.sh: building $target and the image service (a few minutes the first time, seconds afterwards)"
VANTELO_TESTS=0 "$root/tools/build.sh" "$target" vantelo-image-service

# The local image service on the user's own port (20000 + uid mod 12768, where the program
# looks), unless one already answers there; it stops
# with this script when this script started it. On a real display it keeps its pictures and
# accounts in the user's data folder and its messages in the user's state folder; the demo
# without a display keeps both in its private folder, gone when it ends.
service_pid=""
port=$((20000 + $(id -u) % 12768))
start_service() { # DATA-FOLDER LOG-FILE
  (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && return 0
  mkdir -p "$(dirname "$2")"
  (umask 077 && exec "$root/build/service/vantelo-image-service" serve --listen "127.0.0.1:$port" \
    --data "$1" >>"$2" 2>&1) &
  service_pid=$!
  for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done
}
stop_service() { [ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null || true; }

if [ $on_display = 1 ]; then
  start_service "${XDG_DATA_HOME:-$HOME/.local/share}/vantelo-image-service" \
    "${XDG_STATE_HOME:-$HOME/.local/state}/vantelo-image-service.log"
  trap stop_service EXIT
  "$root/build/vantelo" "$@"
  exit $?
fi

echo "run.sh: no display; showing the road on a private desktop"
source "$root/tools/desktop.sh"
# The program ends first, as Exit in its tray menu ends it (SIGTERM does the same), and only
# then its desktop: an X server that goes first takes the program down with a broken
# connection. Gives the program's exit status; one that does not end within 15 s is killed.
app=""
stop_app() {
  [ -n "$app" ] || return 0
  local pid=$app status=0
  app=""
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 150); do
    grep -qs '^State:[[:space:]]*[^Z]' "/proc/$pid/status" || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || status=$?
  return $status
}
trap 'stop_app || true; stop_service; desktop_stop' EXIT
desktop_start 1280x800
start_service "$DESKTOP_DIR/image-service" "$DESKTOP_DIR/image-service.log"
demo_fail() {
  echo "run.sh: the demo stopped: $*" >&2
  [ ! -s "$DESKTOP_DIR/image-service.log" ] || tail -n 20 "$DESKTOP_DIR/image-service.log" >&2
  exit 1
}

# The state probe of the program the tests run tells where its controls are, so the pointer
# can find them.
probe="$DESKTOP_DIR/probe"
# probe QUESTION KEY...: the value under KEY... of the program's answer (lists space-separated).
probe() {
  python3 - "$probe" "$@" <<'PY' 2>/dev/null
import json, socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(3)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode() + b"\n")
data = b""
while not data.endswith(b"\n"):
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
value = json.loads(data)
for key in sys.argv[3:]:
    value = value[int(key)] if isinstance(value, list) else value.get(key)
if isinstance(value, list):
    print(" ".join(str(v) for v in value))
elif isinstance(value, bool):
    print("true" if value else "false")
else:
    print("" if value is None else value)
PY
}
# until SECONDS CONDITION: evaluates CONDITION (a shell command line, in single quotes so that
# the probe is asked anew each time) every 0.1 s until it holds.
until_true() {
  local limit=$(($1 * 10)); shift
  for _ in $(seq "$limit"); do eval "$1" && return 0; sleep 0.1; done
  return 1
}
# centre "x y w h": the middle of a rectangle.
centre() { set -- $1; echo "$(($1 + $3 / 2)) $(($2 + $4 / 2))"; }

# Something to capture: a picture in another program's window.
display -title "A picture to capture" -geometry +140+90 -size 760x440 \
  'gradient:#3a7bd5-#f4d03f' >/dev/null 2>&1 &
desktop_pids+=($!)
until_true 10 "xdotool search --onlyvisible --name '^A picture to capture\$' >/dev/null" ||
  demo_fail "the picture's window did not appear"

VANTELO_PROBE="$probe" "$root/build/under-test/vantelo" -tray &
app=$!
until_true 20 'test -n "$(probe state trayRect)"' || demo_fail "Vantelo did not start"
until_true 10 'test "$(probe state trayRect)" != "0 0 0 0"' || true
sleep 0.5

# Alt+S freezes the screen; a drag selects a region (the overlay is shot mid-drag).
xdotool key alt+s
until_true 10 'test "$(probe capture selecting)" = true -a "$(probe capture form2Visible)" = true' ||
  demo_fail "Alt+S did not start a capture"
sleep 0.5
xdotool mousemove 220 150 mousedown 1
for p in "320 220" "480 330" "620 420" "700 470"; do xdotool mousemove $p; sleep 0.05; done
sleep 0.3
import -window root "$PWD/vantelo-overlay.png"
xdotool mouseup 1
until_true 10 'test "$(probe capture selecting)" = false -a -n "$(probe "rect Button1" rect)"' ||
  demo_fail "the editor did not open"
sleep 0.5

# The arrow tool, an arrow on the picture, a comment.
xdotool mousemove $(centre "$(probe 'rect ArrowButton' rect)") click 1
until_true 5 'test "$(probe capture currentTool)" = 2' || demo_fail "the arrow tool did not take"
set -- $(probe 'rect Image1' rect)
xdotool mousemove $(($1 + 60)) $(($2 + 250)) mousedown 1
for d in "120 200" "200 150" "280 110"; do
  set -- $(probe 'rect Image1' rect)
  xdotool mousemove $(($1 + ${d% *})) $(($2 + ${d#* })); sleep 0.05
done
set -- $(probe 'rect Image1' rect)
xdotool mousemove $(($1 + 330)) $(($2 + 80)) mouseup 1
xdotool mousemove $(centre "$(probe 'rect Comment' rect)") click 1
xdotool type --delay 30 "demo, arrow"
until_true 5 'test "$(probe capture comment)" = "demo, arrow"' || demo_fail "the comment did not take"
sleep 0.3
import -window root "$PWD/vantelo-editor.png"

# Upload: the service answers with the address, which the alert shows.
xdotool mousemove $(centre "$(probe 'rect Button1' rect)") click 1
until_true 30 'test "$(probe state delivery alert visible)" = true' ||
  demo_fail "no address came back from the service"
sleep 0.5
import -window root "$PWD/vantelo-alert.png"
echo "Uploaded: $(probe state delivery latestUrl)"
echo "Vantelo ran the road on a private desktop ($DISPLAY); screenshots:"
echo "  $PWD/vantelo-overlay.png $PWD/vantelo-editor.png $PWD/vantelo-alert.png"
if [ "${VANTELO_KEEP:-0}" = 1 ]; then
  echo "Press Ctrl+C to end it."
  wait "$app" || true
fi
status=0
stop_app || status=$?
[ $status = 0 ] || demo_fail "Vantelo ended with status $status"
echo "run.sh: Vantelo ended; the private desktop goes now"
