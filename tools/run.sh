#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program.
# On an X display it runs there. Without one it runs on a private test desktop, saves a
# screenshot of the running program as vantelo-screenshot.png and ends (VANTELO_KEEP=1 keeps it
# running until you press Ctrl+C).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
"$root/tools/build.sh" >/dev/null

# The local image service on its default port, unless one already answers there; it stops
# with this script when this script started it.
service_pid=""
if ! (exec 3<>/dev/tcp/127.0.0.1/8642) 2>/dev/null; then
  mkdir -p "${XDG_STATE_HOME:-$HOME/.local/state}"
  python3 "$root/tools/image_service.py" --port 8642 \
    >>"${XDG_STATE_HOME:-$HOME/.local/state}/vantelo-image-service.log" 2>&1 &
  service_pid=$!
  for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/8642) 2>/dev/null && break; sleep 0.1; done
fi
stop_service() { [ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null || true; }

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  trap stop_service EXIT
  "$root/build/vantelo" "$@"
  exit $?
fi

source "$root/tools/desktop.sh"
trap 'desktop_stop; stop_service' EXIT
desktop_start 1280x800
"$root/build/vantelo" "$@" &
app=$!
desktop_pids+=("$app")
for _ in $(seq 100); do
  xdotool search --onlyvisible --name '^Vantelo v0\.26$' >/dev/null 2>&1 && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
sleep 0.5
shot="$PWD/vantelo-screenshot.png"
import -window root "$shot"
echo "Vantelo is running on a private desktop ($DISPLAY); screenshot: $shot"
if [ "${VANTELO_KEEP:-0}" = 1 ]; then
  echo "Press Ctrl+C to end it."
  wait "$app" || true
fi
