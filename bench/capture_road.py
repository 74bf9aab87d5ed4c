#!/usr/bin/env python3
"""The whole capture road on the current desktop, RUNS times (bench/capture_road.sh starts it
inside each test desktop): a fresh running copy in the tray each time, then `vantelo -capture`
(or Alt+S through KWin's fake input; "later": a second `vantelo -capture` after a first capture
that Escape ended), until the compositor shows the frozen overlay over a
ticker window that otherwise changes every few milliseconds. PROGRAM may name several builds,
separated by commas: they take turns, run by run. Prints one line per run:

  road BUILD TRIGGER total T sample-step S STAGE=MS ...

(BUILD: the program's position in PROGRAM, from 1)

with the program's own stamps (VANTELO_STAMPS) as stages, each from the trigger, and "overlay"
for the compositor's first answer that shows the frozen screen."""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

programs, bench, runs, trigger = sys.argv[1].split(","), sys.argv[2], int(sys.argv[3]), sys.argv[4]
# alt+s (and later, on KDE): KWin's fake input; floor: the X floor program (bench/xwayland_floor),
# not Vantelo.
helper = sys.argv[5] if len(sys.argv) > 5 else ""
folder = tempfile.mkdtemp(prefix="vantelo-road.")
probe_path = os.path.join(folder, "probe")
stamps_path = os.path.join(folder, "stamps")
env = dict(os.environ, VANTELO_PROBE=probe_path, VANTELO_STAMPS=stamps_path)


def now_ms():
    return time.clock_gettime(time.CLOCK_MONOTONIC) * 1000


def ask(question):
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(3)
    try:
        s.connect(probe_path)
        s.sendall(question.encode() + b"\n")
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        return json.loads(data)
    except (OSError, ValueError):
        return {}
    finally:
        s.close()


def until(test, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if test():
            return True
        time.sleep(0.05)
    return False


if "GNOME" in os.environ.get("XDG_CURRENT_DESKTOP", ""):
    # Screenshots allowed, as in GNOME's Settings.
    subprocess.run(["gdbus", "call", "--session", "--dest",
                    "org.freedesktop.impl.portal.PermissionStore", "--object-path",
                    "/org/freedesktop/impl/portal/PermissionStore", "--method",
                    "org.freedesktop.impl.portal.PermissionStore.SetPermission", "screenshot",
                    "true", "screenshot", "", "['yes']"], stdout=subprocess.DEVNULL, check=False)

ticker = subprocess.Popen([bench, "--ticker"], stdout=subprocess.PIPE, text=True)
line = ticker.stdout.readline().split()
if not line or line[0] != "ticker":
    sys.exit("the ticker did not show")
tx, ty, tw, th = map(int, line[1:5])
px, py = tx + tw // 2, ty + th // 2

keys = None
desktop = os.environ.get("XDG_CURRENT_DESKTOP", "")
if trigger == "alt+s" or (trigger == "later" and "KDE" in desktop):
    keys = subprocess.Popen([helper], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if keys.stdout.readline().strip() != "ready":
        sys.exit("KWin offers no fake input")


def press_escape():
    if keys:
        keys.stdin.write("key 1\n")  # Escape's Linux key code
        keys.stdin.flush()
        keys.stdout.readline()
    elif os.environ.get("WAYLAND_DISPLAY"):
        subprocess.run(["wtype", "-k", "Escape"], check=False)
    else:
        subprocess.run(["xdotool", "key", "Escape"], check=False)


def capture_state(name):
    return ask("capture").get(name)


def press_alt_s():
    # Linux key codes: left Alt 56, S 31.
    keys.stdin.write("chord 56 31\n")
    keys.stdin.flush()
    keys.stdout.readline()


# One run first that is not counted: it starts what the desktop starts on its first screenshot
# of a session (GNOME's portal backend, say), as any earlier screenshot would have.
def first_shown(samples, after):
    """The answer time of the first sample of the last unchanging stretch (which must reach the
    end) that was asked after `after`: a ticker that stalls (a busy machine, a shell busy with
    its screenshot) looks frozen too, and the frozen picture holds the same pixel."""
    first = None
    for i in range(len(samples) - 1, 0, -1):
        if samples[i][2] != samples[i - 1][2] or samples[i][2] < 0:
            first = i if i + 1 < len(samples) else None
            break
    if first is None or after is None:
        return None
    while first < len(samples) and samples[first][0] < after:
        first += 1
    return samples[first][1] if first < len(samples) - 1 else None


def read_samples(out):
    return [tuple(float(v) for v in l.split()[1:4]) for l in out.splitlines()
            if l.startswith("sample")]


if trigger == "floor":
    # Any full-screen X picture: mapped after its own wait, until the compositor shows it.
    for run in range(runs + 1):
        label = "road" if run else "warm-up"
        watcher = subprocess.Popen([bench, "--watch", str(px), str(py), "2600"],
                                   stdout=subprocess.PIPE, text=True)
        time.sleep(0.4)
        floor = subprocess.Popen([helper, "map", "hold", "2500"], stdout=subprocess.PIPE, text=True)
        words = floor.stdout.readline().split()
        out, _ = watcher.communicate()
        floor.wait()
        if "at" not in words:
            print(f"{label} 1 floor failed")
            continue
        begin, held = float(words[words.index("at") + 1]), float(words[words.index("at") + 2])
        samples = read_samples(out)
        shown = first_shown(samples, held)
        gaps = sorted(b[1] - a[1] for a, b in zip(samples, samples[1:]))
        step = gaps[len(gaps) // 2] if gaps else 0
        total = f"{shown - begin:.1f}" if shown is not None else "none"
        after = f" overlay={shown - begin:.1f}" if shown is not None else ""
        print(f"{label} 1 floor total {total} sample-step {step:.1f} wait-ends=0.0 painted={held - begin:.1f}{after}",
              flush=True)
    ticker.terminate()
    ticker.wait()
    sys.exit(0)

for run in range(runs + 1):
    for build, program in enumerate(programs, 1):
        label = "road" if run else "warm-up"
        if os.path.exists(stamps_path):
            os.remove(stamps_path)
        holder = subprocess.Popen([program, "-tray"], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        ready = until(lambda: ask("state").get("trayVisible") is True, 30)
        if trigger == "alt+s":
            ready = ready and until(lambda: "Bound" in ask("state").get("hotkeyState", ""), 20)
        if not ready:
            print(f"{label} {build} {trigger} failed: the running copy was not ready")
            holder.send_signal(signal.SIGTERM)
            holder.wait()
            continue
        # The desktop settles: the tray icon's first showing, the portal's first answers.
        time.sleep(2)
        if trigger == "later":
            # A first capture, ended by Escape: the one timed is the process's second.
            subprocess.run([program, "-capture"], env=env, check=False)
            shown = until(lambda: capture_state("selecting") is True and
                          capture_state("form2Visible") is True, 10)
            time.sleep(1)
            press_escape()
            if not (shown and until(lambda: capture_state("form2Visible") is False, 5)):
                print(f"{label} {build} {trigger} failed: the first overlay did not come and go")
                holder.send_signal(signal.SIGTERM)
                holder.wait()
                continue
            time.sleep(1.5)
        watcher = subprocess.Popen([bench, "--watch", str(px), str(py), "2600"],
                                   stdout=subprocess.PIPE, text=True)
        time.sleep(0.4)
        start = now_ms()
        if trigger == "alt+s":
            press_alt_s()
        else:
            subprocess.run([program, "-capture"], env=env, check=False)
        out, _ = watcher.communicate()
        samples = read_samples(out)
        stamps = {}
        if os.path.exists(stamps_path):
            with open(stamps_path) as f:
                for l in f:
                    t, pid, name = l.rstrip("\n").split(" ", 2)
                    if float(t) >= start:
                        stamps.setdefault(name, float(t))
        overlay = first_shown(samples, stamps.get("painted"))
        gaps = [b[1] - a[1] for a, b in zip(samples, samples[1:])]
        step = sorted(gaps)[len(gaps) // 2] if gaps else 0
        stages = [(t - start, name.replace(" ", "-")) for name, t in stamps.items()]
        if overlay is not None:
            stages.append((overlay - start, "overlay"))
        stages.sort()
        total = f"{overlay - start:.1f}" if overlay is not None else "none"
        print(f"{label} {build} {trigger} total {total} sample-step {step:.1f} " +
              " ".join(f"{name}={ms:.1f}" for ms, name in stages), flush=True)
        holder.send_signal(signal.SIGTERM)
        try:
            holder.wait(15)
        except subprocess.TimeoutExpired:
            holder.kill()
            holder.wait()

if keys:
    keys.stdin.close()
    keys.wait()
ticker.terminate()
ticker.wait()
