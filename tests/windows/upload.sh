#!/usr/bin/env bash
# The upload road of the Windows build under Wine, against the real image service (the Linux
# build's) on 127.0.0.1: Alt+S, a drag, an arrow, a comment, Upload; the request as it went
# over the wire (through a relay that keeps it), the address on the clipboard read from X, the
# numbered local copy where the registry's save_to says; the alert's address and the tray
# menu's "Latest screenshot" opened in the browser through ShellExecute. The program is the one
# with the test hooks (build-windows/under-test), which takes the service's address from the
# environment, so the service listens on a port the system picks.
#
#   upload.sh BUILD-WINDOWS-DIR LINUX-BUILD-DIR      (DISPLAY: the test desktop)
set -euo pipefail
build=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
service_program=$linux/service/vantelo-image-service
[ -x "$service_program" ] || { echo "upload.sh: no image service in $linux" >&2; exit 1; }
[ -f "$build/under-test/vantelo.exe" ] || { echo "upload.sh: no test build in $build" >&2; exit 1; }

prefix=$(mktemp -d /tmp/vantelo-wine.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX=$prefix/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64

step() { echo "upload.sh: $*"; }
fail() {
  echo "upload.sh: FAILED: $*" >&2
  exit 1
}
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

step "the image service and a relay that keeps the requests"
mkdir -p "$prefix/requests"
"$service_program" serve --listen 127.0.0.1:0 --data "$prefix/service" >"$prefix/service.log" 2>&1 &
pids+=($!)
service_listening() { grep -q 'listening on 127.0.0.1:' "$prefix/service.log"; }
wait_for 150 service_listening || fail "the image service did not start: $(cat "$prefix/service.log")"
service_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$prefix/service.log" | head -1)
coproc relay { exec python3 "$here/record_proxy.py" "$service_port" "$prefix/requests"; }
pids+=("$relay_PID")
read -r relay_port <&"${relay[0]}"
[ -n "$relay_port" ] || fail "the relay did not start"

step "the program with its libraries, in a fresh Wine prefix"
wineboot -i >/dev/null 2>&1
wineserver -w
app_dir=$prefix/app
mkdir -p "$app_dir"
cp -r "$build/stage/." "$app_dir/"
cp "$build/under-test/vantelo.exe" "$app_dir/vantelo.exe"
mkdir -p "$WINEPREFIX/drive_c/shots"
wine reg add 'HKCU\Software\Vantelo\Config' /v save /d 1 /f >/dev/null
wine reg add 'HKCU\Software\Vantelo\Config' /v save_to /d 'C:\shots\' /f >/dev/null
wine reg add 'HKCU\Software\Vantelo\Config' /v clipboard /d 1 /f >/dev/null
# The browser that ShellExecute's "open" of an address ends in (Wine's winebrowser starts the
# programs this value names): a stand-in that writes down what it was given.
cat >"$prefix/browser" <<BROWSER
#!/bin/sh
printf '%s\n' "\$@" >>"$prefix/opened"
BROWSER
chmod +x "$prefix/browser"
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$prefix/browser" /f >/dev/null

VANTELO_PROBE=vantelo-upload-test VANTELO_SERVICE_URL="http://127.0.0.1:$relay_port/" \
  wine "$app_dir/vantelo.exe" >"$prefix/app.log" 2>&1 &
pids+=($!)
options_shown() { xdotool search --onlyvisible --name '^Vantelo v0.26$' >/dev/null 2>&1; }
wait_for 300 options_shown || fail "the options window did not show"
sleep 1
xdotool windowactivate --sync "$(xdotool search --onlyvisible --name '^Vantelo v0.26$' | head -1)" 2>/dev/null || true
sleep 0.5

step "Alt+S, a drag, an arrow, a comment, Upload"
xsetroot -solid '#3060a0'
sleep 0.3
xdotool key alt+s
editor_title='^Preview - Add note : Vantelo$'
overlay_shown() { xdotool search --onlyvisible --name "$editor_title" >/dev/null 2>&1; }
wait_for 100 overlay_shown || fail "Alt+S showed no overlay"
xdotool mousemove 100 100 mousedown 1
sleep 0.2
xdotool mousemove 200 180
sleep 0.2
xdotool mousemove 300 250
sleep 0.2
xdotool mouseup 1
sleep 1.5
editor=$(xdotool search --onlyvisible --name "$editor_title" | head -1)
read -r ex ey < <(xwininfo -id "$editor" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}')
# The editor's toolbar: the arrow tool, the comment field, Upload; the picture below it.
xdotool mousemove $((ex + 90)) $((ey + 13)) click 1
sleep 0.3
xdotool mousemove $((ex + 30)) $((ey + 50)) mousedown 1
sleep 0.2
xdotool mousemove $((ex + 100)) $((ey + 100))
sleep 0.2
xdotool mousemove $((ex + 160)) $((ey + 140))
sleep 0.2
xdotool mouseup 1
sleep 0.3
xdotool mousemove $((ex + 391)) $((ey + 13)) click 1
sleep 0.3
xdotool type --delay 30 'Tags: arrow, wine'
sleep 0.3
import -window root "$prefix/editor.png"
xdotool mousemove $((ex + 540)) $((ey + 13)) click 1

step "the request, the address on the clipboard, the local copy"
requested() { [ -s "$prefix/requests/request-1" ] && grep -q 'wine' "$prefix/requests/request-1"; }
wait_for 200 requested || fail "no upload reached the service"
address() { xclip -o -selection clipboard 2>/dev/null | grep -q '^http://'; }
wait_for 200 address || fail "no address on the clipboard: $(xclip -o -selection clipboard 2>&1 | head -1)"
url=$(xclip -o -selection clipboard)
step "the clipboard holds $url"
copy_made() { ls "$WINEPREFIX/drive_c/shots/" 2>/dev/null | grep -Eq '^scrn_1\.(jpg|png)$'; }
wait_for 100 copy_made || fail "no local copy in C:\\shots: $(ls "$WINEPREFIX/drive_c/shots/")"
copy=$(ls "$WINEPREFIX/drive_c/shots/"scrn_1.*)
size=$(identify -format '%wx%h' "$copy")
[ "$size" = 200x150 ] || fail "the local copy is $size, not 200x150"

request=$prefix/requests/request-1
head -c 200 "$request" | head -1 | grep -q $'^POST /upload/upload.php HTTP/1.0\r$' ||
  fail "the request line is $(head -1 "$request" | cat -A)"
for field in screen comment login pass; do
  grep -aq "name=\"$field\"" "$request" || fail "the request has no field $field"
done
grep -aq 'Tags: arrow, wine' "$request" || fail "the comment is not in the request"
# The picture sent is the local copy's bytes.
python3 - "$request" "$copy" <<'CHECK' || fail "the picture sent is not the local copy"
import sys
request = open(sys.argv[1], "rb").read()
copy = open(sys.argv[2], "rb").read()
sys.exit(0 if copy in request else 1)
CHECK
import -window root "$prefix/alert.png"
# VANTELO_WINDOWS_SHOTS=DIR keeps the editor's and the alert's screenshots for a look.
if [ -n "${VANTELO_WINDOWS_SHOTS:-}" ]; then
  mkdir -p "$VANTELO_WINDOWS_SHOTS"
  cp "$prefix/editor.png" "$prefix/alert.png" "$VANTELO_WINDOWS_SHOTS/"
fi
step "the anonymous-upload notice"
notice_shown() { xdotool search --onlyvisible --name '^Vantelo$' >/dev/null 2>&1; }
wait_for 100 notice_shown || fail "no notice that the picture is kept for a limited time"

step "the alert's address and the tray menu's \"Latest screenshot\" open it in the browser"
opened_count() { [ -s "$prefix/opened" ] && wc -l <"$prefix/opened" || echo 0; }
[ "$(opened_count)" = 0 ] || fail "something was opened before any click: $(cat "$prefix/opened")"
# The alert: the one window of its size, in the corner above the tray.
alert=""
for w in $(xdotool search --onlyvisible --name '' 2>/dev/null || true); do
  if [ "$(xwininfo -id "$w" 2>/dev/null | awk '/Width:/ {w=$NF} /Height:/ {h=$NF} END {print w "x" h}')" = 320x75 ]; then
    alert=$w
    break
  fi
done
[ -n "$alert" ] || fail "no alert on the screen"
read -r ax ay < <(xwininfo -id "$alert" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}')
# The address is the line under the header.
xdotool mousemove $((ax + 120)) $((ay + 34)) click 1
opened_once() { [ "$(opened_count)" = 1 ]; }
wait_for 100 opened_once || fail "a click on the alert's address opened nothing"
[ "$(sed -n 1p "$prefix/opened")" = "$url" ] || fail "the alert opened $(sed -n 1p "$prefix/opened"), not $url"
# The tray menu: Show / Hide, Screen Capture, Latest screenshot (no account: no page of one).
panel=$(xdotool search --classname panel | head -1)
icon=$(xwininfo -id "$panel" -children | awk '/^ *0x/ && !/1x1\+/ {print $1; exit}')
[ -n "$icon" ] || fail "no icon window in the panel"
read -r ix iy < <(xwininfo -id "$icon" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x+8, y+8}')
visible() { xdotool search --onlyvisible --name '' 2>/dev/null | sort; }
before=$(visible)
xdotool mousemove "$ix" "$iy" click 3
# Keys only once the menu is up: under load it can take longer than a second.
menu_up() { [ -n "$(comm -13 <(echo "$before") <(visible))" ]; }
wait_for 100 menu_up || fail "a right click on the tray icon showed no menu"
sleep 0.3
xdotool key Down Down Down Return
opened_twice() { [ "$(opened_count)" = 2 ]; }
wait_for 100 opened_twice || fail "the tray menu's \"Latest screenshot\" opened nothing"
[ "$(sed -n 2p "$prefix/opened")" = "$url" ] || fail "the tray menu opened $(sed -n 2p "$prefix/opened"), not $url"
step "all passed"
