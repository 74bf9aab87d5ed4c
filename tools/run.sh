#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program.
# On an X display it runs there. Without one it runs on a private test desktop, saves a
# screenshot of the running program as vantelo-screenshot.png and ends (VANTELO_KEEP=1 keeps it
# running until you press Ctrl+C).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
"$root/tools/build.sh" >/dev/null

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$root/build/vantelo" "$@"
fi

source "$root/tools/desktop.sh"
trap desktop_stop EXIT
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
