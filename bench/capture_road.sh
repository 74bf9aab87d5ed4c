#!/usr/bin/env bash
# The whole capture road as the user meets it: from `vantelo -capture` (and Alt+S where the
# desktop binds it) to the frozen overlay shown by the compositor, on each test desktop and on
# X11 (bench/capture_road.py: a fresh running copy in the tray each run, a ticker window
# watched through the compositor's own screen copy). Split by the program's stamps, medians of
# RUNS (9) after one run that is not counted, at SIZE (1920x1080):
#   second process  the command's start to its main()
#   hand-over       to the running copy's handling of the request (or of the hotkey)
#   wait begins     the capture's start
#   wait ends       the 300 ms wait over
#   copied          the screen's picture in hand
#   shown           the overlay asked to show
#   painted         its picture painted
#   overlay         the compositor's first answer showing it (the watcher asks every "step" ms)
# "later": the process's second capture, after a first one that Escape ended (not on GNOME,
# whose keys the bench cannot press).
# Rows: sway (its screencopy), KDE Plasma (KWin's copy, to a program its desktop entry names;
# and the portal, without that entry), GNOME (the portal; as root only), X11 (Xvfb). Under each,
# "floor": a minimal X client's full-screen window mapped after a wait of its own, until the
# compositor shows it (painted = its picture taken by the X server).
# ONLY="TRIGGER..." keeps those of the triggers (command alt+s later floor) and the rows they
# are in. BEFORE=OTHER/under-test/vantelo runs another build of the program by turns with this one
# (run by run), as build 2.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
VANTELO_BENCH=1 "$root/tools/build.sh" >/dev/null
runs=${RUNS:-9}
size=${SIZE:-1920x1080}
b="$root/build"
program="$b/under-test/vantelo"
[ -z "${BEFORE:-}" ] || program="$program,$BEFORE"
bench="$b/bench/capture_road_bench"
road="$root/bench/capture_road.py"
xfloor="$b/bench/xwayland_floor"
inner=$(mktemp /tmp/vantelo-capture-road.XXXXXX)
trap 'rm -f "$inner"' EXIT
chmod 755 "$inner"
# write_inner TRIGGER...: the road for each trigger (those of ONLY when set); false for none.
kept() { [ -z "${ONLY:-}" ] || [[ " $ONLY " == *" $1 "* ]]; }
write_inner() {
  local trigger any=1
  for trigger in "$@"; do kept "$trigger" && any=0; done
  [ $any = 0 ] || return 1
  {
    echo '#!/usr/bin/env bash'
    for trigger in "$@"; do
      kept "$trigger" || continue
      case "$trigger" in
        alt+s | later) echo "python3 '$road' '$program' '$bench' $runs $trigger '$b/tests/vantelo_kwin_fake_input'" ;;
        floor) echo "python3 '$road' '$program' '$bench' $runs floor '$xfloor'" ;;
        *) echo "python3 '$road' '$program' '$bench' $runs $trigger" ;;
      esac
    done
  } >"$inner"
}

read -r -d '' summary_py <<'PY' || true
import statistics, sys
row = sys.argv[1]
order = ["process-start", "request-in-the-program", "hotkey-in-the-program", "wait-begins",
         "wait-ends", "copied", "shown", "painted", "overlay"]
names = {"process-start": "second process", "request-in-the-program": "hand-over",
         "hotkey-in-the-program": "hotkey", "wait-begins": "wait begins",
         "wait-ends": "wait ends", "copied": "copied", "shown": "shown", "painted": "painted",
         "overlay": "overlay"}
groups = {}
for line in sys.stdin:
    f = line.split()
    if len(f) < 5 or f[0] != "road" or f[3] != "total":
        if f and f[0] == "road":
            print(f"{row}: {line.strip()}")
        continue
    key = (f[1], f[2])
    g = groups.setdefault(key, {"total": [], "step": []})
    if f[4] != "none":
        g["total"].append(float(f[4]))
    g["step"].append(float(f[6]))
    for word in f[7:]:
        name, value = word.split("=")
        g.setdefault(name, []).append(float(value))
for (build, trigger), g in sorted(groups.items()):
    med = lambda v: f"{statistics.median(v):.0f}" if v else "-"
    stages = " ".join(f"{names[n]} {med(g[n])}" for n in order if n in g)
    print(f"{row:24s} build {build} {trigger:8s} total {med(g['total']):>5s} ms "
          f"({len(g['total'])} runs, all: {' '.join(f'{v:.0f}' for v in g['total'])}; "
          f"step {med(g['step'])}) | {stages}")
PY
summary() { python3 -c "$summary_py" "$1"; }

echo "capture road at $size, medians of $runs, ms from the trigger; load: $(cut -d' ' -f1-3 /proc/loadavg)"
if write_inner command later floor; then
  "$root/tools/wayland-desktop.sh" --size "$size" "$inner" 2>/dev/null | summary "sway (screencopy)"
fi
if write_inner command alt+s later floor; then
  VANTELO_KWIN_FAKE_INPUT="$b/tests/vantelo_kwin_fake_input" \
    VANTELO_KWIN_SCREENSHOT="${program//,/ } $bench" \
    "$root/tools/wayland-desktop.sh" --desktop kde --size "$size" "$inner" 2>/dev/null |
    summary "KDE (KWin's copy)"
fi
if write_inner command; then
  VANTELO_KWIN_SCREENSHOT="$bench" "$root/tools/wayland-desktop.sh" --desktop kde --size "$size" \
    "$inner" 2>/dev/null | summary "KDE (portal)"
fi
if [ "$(id -u)" != 0 ]; then
  echo "GNOME: left out (its test desktop runs as root only)"
elif write_inner command floor; then
  "$root/tools/wayland-desktop.sh" --desktop gnome --size "$size" "$inner" 2>/dev/null |
    summary "GNOME (portal)"
fi
if write_inner command later floor; then
  source "$root/tools/desktop.sh"
  desktop_start "$size" >/dev/null
  x11=$(bash "$inner")
  desktop_stop
  echo "$x11" | summary "X11 (Xvfb)"
fi
echo "load afterwards: $(cut -d' ' -f1-3 /proc/loadavg)"
