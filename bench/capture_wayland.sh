#!/usr/bin/env bash
# The first capture of a process, from the end of the capture start's wait to the overlay painted
# and taken by the X server (XWayland on the Wayland desktops), the screen copy included, on each
# test desktop and each way it copies the screen, at 1920x1080 and 3840x2160 (or the sizes
# given). Fresh processes, medians of RUNS (9).
#   sway (screencopy)  the compositor's own copy into shared memory
#   sway (portal)      the program without the compositor's socket: the Screenshot portal
#   KDE (ScreenShot2)  KWin's own copy, to a program its desktop entry names
#   KDE (portal)       the same desktop without that entry: the Screenshot portal
#   GNOME (portal)     the way GNOME leaves a program outside a sandbox: its own Screenshot
#                      interface answers such a caller AccessDenied (the line says what it
#                      answered); split by the bus monitor's times into the program's work
#                      before the request and after the answer, and the desktop's
#   X11 (Xvfb)         the X server's copy
# Under each desktop, the floors: any full-screen picture from a minimal X client through
# XWayland (mapped after the wait, or mapped before it so that only the picture's transfer
# counts), and from a minimal native Wayland client (taken: the compositor's round trip after
# the commit; frame: its frame callback; presented: its presentation feedback, where the
# output gives one), timed the same way. With FLOORS=0 they are left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
VANTELO_BENCH=1 "$root/tools/build.sh" >/dev/null
runs=${RUNS:-9}
floors=${FLOORS:-1}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1920x1080 3840x2160)
bench="$root/build/bench/capture_bench"
xfloor="$root/build/bench/xwayland_floor"
wlfloor="$root/build/bench/wayland_floor"

median() { tr ' ' '\n' | grep -E '^[0-9.]+$' | sort -n | sed -n "$(( (runs + 1) / 2 ))p"; }
report() { printf '%-9s %-20s median %7s ms of %s\n' "$1" "$2" "$(echo "$3" | median)" "$(echo $3)"; }
# The floors' lines of a desktop's output: "floor-x map total T ...", "floor-wl map taken T drawn D".
floor_report() {
  local size=$1 desktop=$2 out=$3 mode
  [ "$floors" = 1 ] || return 0
  for mode in map mapped; do
    report "$size" "$desktop X $mode" "$(echo "$out" | awk -v m=$mode '$1 == "floor-x" && $2 == m {print $4}')"
  done
  for mode in map mapped; do
    local lines
    lines=$(echo "$out" | awk -v m=$mode '$1 == "floor-wl" && $2 == m')
    [ -n "$lines" ] || continue
    report "$size" "$desktop WL $mode taken" "$(echo "$lines" | awk '{print $4}')"
    report "$size" "$desktop WL $mode frame" "$(echo "$lines" | awk '{print $6}')"
    if echo "$lines" | awk '$8 != "none"' | grep -q .; then
      report "$size" "$desktop WL $mode presented" "$(echo "$lines" | awk '{print $8}')"
    fi
  done
}

inner=$(mktemp /tmp/vantelo-capture-wayland.XXXXXX)
gnome_inner=$(mktemp /tmp/vantelo-capture-gnome.XXXXXX)
trap 'rm -f "$inner" "$gnome_inner"' EXIT
cat >"$inner" <<INNER
#!/usr/bin/env bash
for _ in \$(seq $runs); do echo "screencopy \$(QT_QPA_PLATFORM=xcb "$bench" --first)"; done
for _ in \$(seq $runs); do echo "portal \$(env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$bench" --first)"; done
if [ "$floors" = 1 ]; then
  for m in map mapped; do for _ in \$(seq $runs); do echo "floor-x \$m \$("$xfloor" \$m)"; done; done
  for m in map mapped; do for _ in \$(seq $runs); do echo "floor-wl \$m \$("$wlfloor" \$m)"; done; done
fi
INNER
# GNOME: screenshots allowed as in Settings; the bus monitor's lines for every Screenshot call,
# its replies and the portal's Response; one capture first, not counted, which starts the
# portal's GNOME backend as any earlier screenshot of the session would have.
cat >"$gnome_inner" <<INNER
#!/usr/bin/env bash
gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore \
  --object-path /org/freedesktop/impl/portal/PermissionStore \
  --method org.freedesktop.impl.portal.PermissionStore.SetPermission screenshot true screenshot '' "['yes']" >/dev/null
echo "shell-answer \$(gdbus call --session --dest org.gnome.Shell.Screenshot \
  --object-path /org/gnome/Shell/Screenshot --method org.gnome.Shell.Screenshot.Screenshot \
  false false "\$HOME/shell-screenshot.png" 2>&1 | head -1)"
QT_QPA_PLATFORM=xcb "$bench" --first >/dev/null
dbus-monitor --session "type='method_call',member='Screenshot'" "type='method_return'" \
  "type='signal',interface='org.freedesktop.portal.Request',member='Response'" >"\$HOME/bus.log" 2>&1 &
monitor=\$!
sleep 0.5
for _ in \$(seq $runs); do QT_QPA_PLATFORM=xcb "$bench" --first-stages; done
sleep 0.3
kill \$monitor
grep -E '^(method|signal)' "\$HOME/bus.log" | sed 's/^/bus /'
for _ in \$(seq $runs); do QT_QPA_PLATFORM=xcb "$bench" --portal-parts; done
if [ "$floors" = 1 ]; then
  for m in map mapped; do for _ in \$(seq $runs); do echo "floor-x \$m \$("$xfloor" \$m)"; done; done
  for m in map mapped; do for _ in \$(seq $runs); do echo "floor-wl \$m \$("$wlfloor" \$m)"; done; done
fi
INNER
chmod 755 "$inner" "$gnome_inner"

# GNOME's capture, each run split by the bus monitor's times (seconds) and the bench's own
# (milliseconds, the same clock): the program before its request, the portal to GNOME Shell, the
# shell's screenshot (its copy and the PNG file), the answer's way back to the program, the
# program's reading of it (file, decoding, conversion) and the overlay's showing.
read -r -d '' gnome_split_py <<'PY' || true
import re, statistics, sys
size = sys.argv[1]
pieces = {}
stages, calls, returns, responses = [], [], {}, []
for line in sys.stdin:
    f = line.split()
    if f[0] == "portal" and f[1] == "parts:" and f[2] == "answer":
        for name, value in zip(f[2:10:2], f[3:11:2]):
            pieces.setdefault(name, []).append(float(value))
    elif f[0] == "stages":
        stages.append([float(x) for x in f[1:4]])
    elif f[0] == "bus":
        t = float(re.search(r"time=([0-9.]+)", line).group(1)) * 1000
        if "member=Response" in line:
            responses.append(t)
        elif "method call" in line:
            kind = ("portal" if "interface=org.freedesktop.portal.Screenshot" in line else
                    "backend" if "impl.portal.Screenshot" in line else
                    "shell" if "org.gnome.Shell.Screenshot" in line else None)
            sender = re.search(r"sender=(\S+)", line).group(1)
            serial = re.search(r" serial=(\d+)", line).group(1)
            if kind:
                calls.append((kind, t, sender, serial))
        elif "method return" in line:
            dest = re.search(r"destination=(\S+)", line).group(1)
            reply = re.search(r"reply_serial=(\d+)", line).group(1)
            returns[(dest, reply)] = t
parts = {k: [] for k in ("before the request", "portal to the shell", "the shell's screenshot",
                         "answer to the program", "file, decoding, conversion",
                         "the overlay's showing", "all")}
for start, copied, end in stages:
    def first(kind):
        return next((c for c in calls if c[0] == kind and c[1] >= start - 1), None)
    portal, backend, shell = first("portal"), first("backend"), first("shell")
    response = next((t for t in responses if t >= start), None)
    if not (portal and shell and response):
        continue
    shell_done = returns.get((shell[2], shell[3]), response)
    parts["before the request"].append(portal[1] - start)
    parts["portal to the shell"].append(shell[1] - portal[1])
    parts["the shell's screenshot"].append(shell_done - shell[1])
    parts["answer to the program"].append(response - shell_done)
    parts["file, decoding, conversion"].append(copied - response)
    parts["the overlay's showing"].append(end - copied)
    parts["all"].append(end - start)
for name, values in parts.items():
    if values:
        print(f"{size:9s}   {name:28s} median {statistics.median(values):7.1f} ms")
if pieces:
    print(f"{size:9s}   the portal's copy in steps: " +
          ", ".join(f"{k} {statistics.median(v):.1f}" for k, v in pieces.items()) + " ms")
PY
gnome_split() { python3 -c "$gnome_split_py" "$1"; }

source "$root/tools/desktop.sh"
for size in "${sizes[@]}"; do
  out=$("$root/tools/wayland-desktop.sh" --size "$size" "$inner" 2>/dev/null)
  report "$size" "sway (screencopy)" "$(echo "$out" | awk '$1 == "screencopy" {print $2}')"
  report "$size" "sway (portal)" "$(echo "$out" | awk '$1 == "portal" {print $2}')"
  floor_report "$size" "sway" "$out"
  out=$(VANTELO_KWIN_SCREENSHOT="$bench" "$root/tools/wayland-desktop.sh" --desktop kde \
    --size "$size" "$inner" 2>/dev/null)
  report "$size" "KDE (ScreenShot2)" "$(echo "$out" | awk '$1 == "screencopy" {print $2}')"
  floor_report "$size" "KDE" "$out"
  out=$(FLOORS=0 "$root/tools/wayland-desktop.sh" --desktop kde --size "$size" "$inner" 2>/dev/null)
  report "$size" "KDE (portal)" "$(echo "$out" | awk '$1 == "screencopy" {print $2}')"
  if [ "$(id -u)" = 0 ]; then
    out=$("$root/tools/wayland-desktop.sh" --desktop gnome --size "$size" "$gnome_inner" 2>/dev/null)
    echo "$size GNOME Shell's own Screenshot, asked by this program: $(echo "$out" |
      awk '$1 == "shell-answer" {$1 = ""; print}')"
    report "$size" "GNOME (portal)" "$(echo "$out" | awk '$1 == "stages" {print $5}')"
    echo "$out" | gnome_split "$size"
    floor_report "$size" "GNOME" "$out"
  else
    echo "$size GNOME: left out (its test desktop runs as root only)"
  fi
  desktop_start "$size" >/dev/null
  x11=$(for _ in $(seq "$runs"); do "$bench" --first; done)
  [ "$floors" = 1 ] && x11floor=$(for m in map mapped; do
    for _ in $(seq "$runs"); do echo "floor-x $m $("$xfloor" $m)"; done; done)
  desktop_stop
  report "$size" "X11 (Xvfb)" "$x11"
  floor_report "$size" "X11" "${x11floor:-}"
done
