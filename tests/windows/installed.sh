#!/usr/bin/env bash
# End to end under Wine: the installer run silently in a fresh Wine prefix, the installed
# program on the test desktop (tray, hotkey, overlay, second start, `-capture`, the end of the
# session), then the uninstaller. Keys and the pointer come from xdotool on the X server Wine
# draws on; what shows is read back from the X server (import, xwininfo).
#
#   installed.sh BUILD-WINDOWS-DIR      (DISPLAY: the test desktop of tools/desktop.sh)
set -euo pipefail
build=$(cd "$1" && pwd)
installer=$build/vantelo-setup.exe
[ -f "$installer" ] || { echo "installed.sh: no installer in $build" >&2; exit 1; }

prefix=$(mktemp -d /tmp/vantelo-wine.XXXXXX)
shots=$prefix/screens
mkdir -p "$shots"
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64

step() { echo "installed.sh: $*"; }
fail() {
  echo "installed.sh: FAILED: $*" >&2
  exit 1
}
# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# The colour of one pixel of the screen as the X server shows it, as "#rrggbb".
pixel() {
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*\(#[0-9A-Fa-f]\{6\}\).*/\1/p' | head -1 | tr 'a-f' 'A-F'
}
pixel_is() { [ "$(pixel "$1" "$2")" = "$3" ]; }
reg_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v n="$2" '$1 == n'; }

step "a fresh Wine prefix"
wineboot -i >/dev/null 2>&1
wineserver -w
user=$(id -un)
inst="$prefix/drive_c/users/$user/AppData/Local/Programs/Vantelo"
menu="$prefix/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vantelo.lnk"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantelo'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

step "the installer, silently, as the user"
wine "$installer" /S
wineserver -w
# A silent installer that installs nothing also exits 0: the files tell.
for f in vantelo.exe uninstall.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll \
         libpng16.dll libjpeg-62.dll zlib1.dll libstdc++-6.dll libgcc_s_seh-1.dll \
         libwinpthread-1.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll \
         tls/qschannelbackend.dll; do
  [ -f "$inst/$f" ] || fail "$f was not installed into $inst"
done
[ -f "$menu" ] || fail "no Start-menu entry"
reg_value "$uninstall_key" DisplayName | grep -q 'REG_SZ *Vantelo$' ||
  fail "no entry among the installed programs"
reg_value "$uninstall_key" UninstallString | grep -q 'uninstall.exe' ||
  fail "the installed programs' entry names no uninstaller"

step "settings as a user left them: local copies into C:\\shots, the autostart value"
mkdir -p "$prefix/drive_c/shots"
wine reg add 'HKCU\Software\Vantelo\Config' /v save /d 1 /f >/dev/null
wine reg add 'HKCU\Software\Vantelo\Config' /v save_to /d 'C:\shots\' /f >/dev/null
# The autostart value the options would write, for the uninstaller to take away.
wine reg add "$run_key" /v Vantelo /d "\"C:\\users\\$user\\AppData\\Local\\Programs\\Vantelo\\vantelo.exe\" -tray" /f >/dev/null

panel=$(xdotool search --classname panel | head -1)
[ -n "$panel" ] || fail "the test desktop has no tray panel"
icons() { xwininfo -id "$panel" -children | grep -c '^ *0x' || true; }
docked() { [ "$(icons)" -gt "$before" ]; }
before=$(icons)
# The live screen: one colour the capture must freeze.
xsetroot -solid '#204080'
wait_for 50 pixel_is 640 300 "#204080" || fail "the desktop did not take its colour"

step "the installed program; with no account stored it shows its options window"
wine "$inst/vantelo.exe" >"$prefix/app.log" 2>&1 &
app_pid=$!
wait_for 300 docked || fail "the tray icon did not dock"
import -window root "$shots/tray.png"
step "the tray icon docked ($before -> $(icons) icons in the panel)"

step "a second start ends at once, the first runs on"
start=$(date +%s%N)
timeout 20 wine "$inst/vantelo.exe" || fail "the second start did not end with 0"
step "the second start ended after $(( ($(date +%s%N) - start) / 1000000 )) ms"
kill -0 "$app_pid" 2>/dev/null || fail "the first copy ended"
[ "$(icons)" -gt "$before" ] || fail "the first copy's icon went"

overlay_shown() { xdotool search --onlyvisible --name '^Preview - Add note : Vantelo$' >/dev/null 2>&1; }
overlay_gone() { ! overlay_shown; }
app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }

options_shown() { xdotool search --onlyvisible --name '^Vantelo v0.26$' >/dev/null 2>&1; }
step "the folder-browse dialog picks the local copies' folder"
mkdir -p "$prefix/drive_c/shots/picked"
wait_for 100 options_shown || fail "the options window did not show"
options=$(xdotool search --onlyvisible --name '^Vantelo v0.26$' | head -1)
xdotool windowactivate --sync "$options" 2>/dev/null || xdotool windowfocus --sync "$options"
# The Config tab, then "..." beside the folder (enabled: "Save to folder" is ticked).
xdotool mousemove --window "$options" 30 18 click 1
sleep 0.5
xdotool mousemove --window "$options" 357 109 click 1
chooser_shown() { xdotool search --onlyvisible --name '^Please, Select Folder$' >/dev/null 2>&1; }
wait_for 100 chooser_shown || fail "\"...\" opened no folder dialog"
xdotool type --delay 20 'C:\shots\picked'
xdotool key Return
chooser_gone() { ! chooser_shown; }
wait_for 100 chooser_gone || fail "the folder dialog did not close"
# Apply: the folder the dialog gave is the one stored.
xdotool mousemove --window "$options" 345 252 click 1
picked() { reg_value 'HKCU\Software\Vantelo\Config' save_to | grep -q 'C:\\shots\\picked'; }
wait_for 50 picked || fail "save_to is $(reg_value 'HKCU\Software\Vantelo\Config' save_to), not the folder picked"

step "Alt+S freezes the screen"
# Wine grabs no keys on the X server: its hotkeys see the keys that reach one of its windows,
# so the options window has the focus here (on Windows RegisterHotKey is system-wide).
wait_for 100 options_shown || fail "the options window did not show"
options=$(xdotool search --onlyvisible --name '^Vantelo v0.26$' | head -1)
xdotool windowactivate --sync "$options" 2>/dev/null || xdotool windowfocus --sync "$options"
import -window root "$shots/options.png"
xdotool key alt+s
wait_for 100 overlay_shown || fail "Alt+S showed no overlay"
# The live screen changes; the overlay still shows it as it was.
xsetroot -solid '#c03020'
sleep 1
import -window root "$shots/overlay.png"
frozen=$(pixel 640 300)
[ "$frozen" = "#204080" ] || fail "the overlay shows $frozen, not the frozen screen (#204080)"
xdotool key Escape
wait_for 100 overlay_gone ||
  fail "Escape did not close the overlay"
wait_for 50 pixel_is 640 300 "#C03020" || fail "the live screen did not change"

step "-capture is handed to the running copy"
xsetroot -solid '#208040'
wait_for 50 pixel_is 640 300 "#208040" || fail "the desktop did not take its colour"
timeout 20 wine "$inst/vantelo.exe" -capture || fail "the second start with -capture did not end with 0"
wait_for 100 overlay_shown || fail "-capture showed no overlay in the running copy"
pixel_is 640 300 "#208040" || fail "the overlay does not show the screen"
xdotool key Escape
wait_for 100 overlay_gone ||
  fail "Escape did not close the overlay"

step "a drag opens the editor with the region's exact pixels"
# Every pixel of the desktop a colour of its own, so the region can be found wherever the
# editor shows it.
python3 - "$prefix/pattern.ppm" <<'PATTERN'
import sys
w, h = 1280, 800
with open(sys.argv[1], "wb") as f:
    f.write(b"P6 %d %d 255\n" % (w, h))
    f.write(bytes(v for y in range(h) for x in range(w)
                  for v in (x % 256, y % 256, (x // 256) * 16 + y // 256 + 8)))
PATTERN
# display answers 1 here even when the root shows the picture: the pixel tells.
display -window root "$prefix/pattern.ppm" || true
wait_for 50 pixel_is 100 100 "#646408" || fail "the desktop did not take the pattern"
timeout 20 wine "$inst/vantelo.exe" -capture || fail "the second start with -capture did not end with 0"
wait_for 100 overlay_shown || fail "-capture showed no overlay"
# The live desktop goes plain: only the editor can show the pattern afterwards.
xsetroot -solid '#102030'
xdotool mousemove 100 100 mousedown 1
sleep 0.2
xdotool mousemove 200 180
sleep 0.2
xdotool mousemove 300 250
sleep 0.2
xdotool mouseup 1
editor_shown() { xdotool search --onlyvisible --name '^Preview - Add note : Vantelo$' >/dev/null 2>&1 && ! pixel_is 640 300 "#646408"; }
wait_for 100 editor_shown || fail "the drag opened no editor"
sleep 1
import -window root "$shots/editor.png"
import -window root -depth 8 "ppm:$shots/editor.ppm"
"$(dirname "$0")/same_pixels.py" "$shots/editor.ppm" "$prefix/pattern.ppm" 100 100 200 150 ||
  fail "the editor does not show the region's pixels"

step "a click on the tray icon brings the options window back"
icon=$(xwininfo -id "$panel" -children | awk '/^ *0x/ && !/1x1\+/ {print $1; exit}')
[ -n "$icon" ] || fail "no icon window in the panel"
read -r ix iy < <(xwininfo -id "$icon" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x+8, y+8}')
xdotool mousemove "$ix" "$iy" click 1
wait_for 100 options_shown || fail "a click on the tray icon did not show the options window"

# Wine sends the end of the session to the windows that are shown and ends every process
# right after: the program must let the session end (answer WM_QUERYENDSESSION with TRUE).
# Qt closes the window at WM_ENDSESSION by itself, so what the program does on top (Exit, the
# tray icon and the clipboard handed over) cannot be told apart from outside under Wine.
step "the end of the Windows session is let through and ends the program"
WINEDEBUG=trace+wineboot wineboot --end-session >"$prefix/end-session.log" 2>&1 || true
grep -q 'received response WM_QUERYENDSESSION .* lresult 1' "$prefix/end-session.log" ||
  fail "no window let the session end: $(grep wineboot "$prefix/end-session.log" | head -5)"
! grep -q 'received response WM_QUERYENDSESSION .* lresult 0' "$prefix/end-session.log" ||
  fail "a window refused the end of the session"
grep -q 'received response WM_ENDSESSION' "$prefix/end-session.log" ||
  fail "Wine sent no WM_ENDSESSION"
wait_for 150 app_ended || fail "the program outlived the session"
app_pid=""

step "the uninstaller, silently"
# The ended session's Wine goes first; a new one starts for the uninstaller.
wineserver -k 2>/dev/null || true
sleep 1
wine "$inst/uninstall.exe" /S
# It copies itself away and runs on after its first process has ended.
files_gone() { [ ! -e "$inst/vantelo.exe" ] && [ ! -e "$inst/uninstall.exe" ]; }
wait_for 600 files_gone || true
[ ! -e "$inst/vantelo.exe" ] || fail "vantelo.exe is still installed"
[ -z "$(ls -A "$inst" 2>/dev/null)" ] || fail "files are left in $inst: $(ls -A "$inst")"
[ ! -e "$menu" ] || fail "the Start-menu entry is still there"
[ -z "$(reg_value "$uninstall_key" DisplayName)" ] || fail "the installed programs still list it"
[ -z "$(reg_value "$run_key" Vantelo)" ] || fail "the autostart value is still there"
reg_value 'HKCU\Software\Vantelo\Config' save_to | grep -q 'C:\\shots\\' ||
  fail "the uninstaller took the user's settings"
step "all passed"
