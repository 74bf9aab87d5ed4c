#!/usr/bin/env bash
# A private Wayland test desktop, then COMMAND inside it:
#
#   tools/wayland-desktop.sh [--desktop sway|kde|gnome] [--size WxH] [--portal real|fake|none]
#                            [--tray yes|no] COMMAND...
#
# On sway, --size WxH,WxH gives one output per size, side by side from the left.
#
# sway (the default): headless sway with XWayland, its own runtime folder and session D-Bus,
# pipewire and the desktop portal (its screenshots come from the compositor), and a tray watcher
# of the tests' own.
# kde: headless KDE Plasma: kwin_wayland --virtual with XWayland, kded5 (the tray's watcher),
# plasmashell (panel and tray host) and the desktop portal with its KDE backend, started by the
# bus; --portal and --tray do not apply.
# gnome (as root only): headless GNOME Shell with the AppIndicator extension's tray, pipewire
# and the desktop portal with its GNOME backend, in a mount namespace with a system bus of its
# own.
# Neither runs as root: as root, the desktop and COMMAND run as the unprivileged user
# vantelo-wl, created here when missing. Everything started here is stopped by process id.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
size=1920x1080 portal=real tray=yes desktop=sway
while [ $# -gt 0 ]; do
  case "$1" in
    --desktop) desktop=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --portal) portal=$2; shift 2 ;;
    --tray) tray=$2; shift 2 ;;
    --inside) inside=1; shift ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--desktop sway|kde|gnome] [--size WxH] [--portal real|fake|none] [--tray yes|no] COMMAND..." >&2; exit 2; }

if [ -z "${inside:-}" ]; then
  dir=$(mktemp -d /tmp/vantelo-wayland.XXXXXX)
  mkdir -m 700 "$dir/runtime" "$dir/home"
  keep=("PATH=/usr/local/bin:/usr/bin:/bin" "LANG=C.UTF-8" "VANTELO_WL_DIR=$dir")
  for name in $(compgen -e); do
    case "$name" in GTEST_*|VANTELO_*|QT_LOGGING_RULES) keep+=("$name=${!name}") ;; esac
  done
  if [ "$(id -u)" = 0 ]; then
    user=vantelo-wl
    id -u "$user" >/dev/null 2>&1 ||
      useradd --create-home --shell /usr/sbin/nologin --comment "Vantelo test desktop" "$user"
    chown -R "$user:" "$dir"
    chmod 700 "$dir"
    # A checkout below a folder others cannot pass (root's home, say): the desktop's user is let
    # through the folders on the way, and nothing more.
    for target in "$root" "$1"; do
      runuser -u "$user" -- test -r "$target" && continue
      folder=$(dirname "$(readlink -f "$target")")
      while [ "$folder" != / ]; do
        runuser -u "$user" -- test -x "$folder" || setfacl -m "u:$user:x" "$folder"
        folder=$(dirname "$folder")
      done
      echo "wayland-desktop: let $user pass the folders above $target" >&2
    done
    status=0
    session=(runuser -u "$user" -- env -i "${keep[@]}" HOME="$dir/home"
      XDG_RUNTIME_DIR="$dir/runtime" dbus-run-session --
      "$0" --inside --desktop "$desktop" --size "$size" --portal "$portal" --tray "$tray" "$@")
    if [ "$desktop" = gnome ]; then
      # GNOME Shell wants a system bus and takes a left-over /run/systemd for a running systemd:
      # in a mount namespace of its own it gets an empty one and a system bus of its own.
      unshare -m --propagation private bash -c '
        mount -t tmpfs tmpfs /run/systemd && mkdir -p /run/dbus && mount -t tmpfs tmpfs /run/dbus &&
          dbus-daemon --system --fork --print-pid >"$0/system-bus.pid" || exit 1
        status=0
        "$@" || status=$?
        kill "$(cat "$0/system-bus.pid")" 2>/dev/null
        exit "$status"' "$dir" "${session[@]}" || status=$?
    else
      "${session[@]}" || status=$?
    fi
  else
    status=0
    env -i "${keep[@]}" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" dbus-run-session -- \
      "$0" --inside --desktop "$desktop" --size "$size" --portal "$portal" --tray "$tray" "$@" || status=$?
  fi
  [ -n "${VANTELO_WL_KEEP:-}" ] || rm -rf "$dir" 2>/dev/null || true
  exit "$status"
fi

# ---- inside: the desktop's user, on the desktop's own bus
dir=$VANTELO_WL_DIR
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_SESSION_TYPE=wayland
mkdir -p "$XDG_CONFIG_HOME"
pids=()
has_owner() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
# Every program on the desktop's bus, those it started on demand included: they would hold the
# output of the command's caller open long after the desktop is gone.
bus_pids() {
  local names name
  names=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames 2>/dev/null | grep -o "':[0-9.]*'" | tr -d "'")
  for name in $names; do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null |
      grep -o '[0-9][0-9]*' | tail -1
  done | sort -u | grep -vx "$$" || true
}
stop() {
  local started
  started=$(bus_pids)
  # The desktop's own programs, started by its session script, before the compositor.
  [ -s "$dir/session.pids" ] && for pid in $(cat "$dir/session.pids"); do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in $started; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop EXIT

run_command() {
  export VANTELO_WL_DIR="$dir"
  status=0
  "$@" || status=$?
  exit "$status"
}

if [ "$desktop" = gnome ]; then
  export XDG_CURRENT_DESKTOP=GNOME
  # The tray is the AppIndicator extension's, switched on before the shell reads its settings.
  gsettings set org.gnome.shell enabled-extensions "['ubuntu-appindicators@ubuntu.com']"
  before=$(ls /tmp/.X11-unix 2>/dev/null || true)
  gnome-shell --headless --wayland --wayland-display=wayland-gnome --virtual-monitor "$size" \
    >"$dir/gnome-shell.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    has_owner org.kde.StatusNotifierWatcher && [ -S "$XDG_RUNTIME_DIR/wayland-gnome" ] && break
    sleep 0.1
  done
  if ! [ -S "$XDG_RUNTIME_DIR/wayland-gnome" ]; then
    echo "wayland-desktop: gnome-shell did not start" >&2
    cat "$dir/gnome-shell.log" >&2
    exit 1
  fi
  export WAYLAND_DISPLAY=wayland-gnome
  # Screen casts go through pipewire, as in a GNOME session; the remote desktop's absolute
  # pointer needs one.
  pipewire >"$dir/pipewire.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
  # XWayland starts with the first X client, on a display the shell made ready, with an
  # authority file of its own. The display is the public one the shell names in its log (it
  # keeps a second for its own services): a socket left by a killed desktop, or another desktop
  # starting beside this one, must not be taken for it.
  XAUTHORITY=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null | head -1)
  DISPLAY=$(sed -n 's/.*Using public X11 display \(:[0-9]*\),.*/\1/p' "$dir/gnome-shell.log" | head -1)
  if [ -z "$DISPLAY" ]; then
    for name in $(ls /tmp/.X11-unix); do
      case " $before " in *" $name "*) ;; *) [ -O "/tmp/.X11-unix/$name" ] && DISPLAY=:${name#X} && break ;; esac
    done
  fi
  export DISPLAY XAUTHORITY
  # The portal's GNOME backend, started by the bus, draws its dialogs on this desktop.
  dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XAUTHORITY XDG_CURRENT_DESKTOP \
    XDG_SESSION_TYPE 2>/dev/null
  run_command "$@"
fi

if [ "$desktop" = kde ]; then
  export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
  width=${size%x*} height=${size#*x}
  # Plasma's screenshots land in Pictures, which it does not make.
  mkdir -p "$HOME/Pictures"
  # KWin offers its fake input only to programs a desktop file names as asking for it; it reads
  # those files once, at its start.
  if [ -n "${VANTELO_KWIN_FAKE_INPUT:-}" ]; then
    mkdir -p "$XDG_DATA_HOME/applications"
    printf '[Desktop Entry]\nType=Application\nName=Vantelo test keys\nExec=%s\nNoDisplay=true\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n' \
      "$VANTELO_KWIN_FAKE_INPUT" >"$XDG_DATA_HOME/applications/vantelo-test-keys.desktop"
    kbuildsycoca5 >/dev/null 2>&1
  fi
  # The same for its screen copy, to a program an entry names with its full path, as the
  # package's menu entry does (several programs: their paths separated by spaces).
  if [ -n "${VANTELO_KWIN_SCREENSHOT:-}" ]; then
    mkdir -p "$XDG_DATA_HOME/applications"
    n=0
    for program in $VANTELO_KWIN_SCREENSHOT; do
      n=$((n + 1))
      entry=vantelo-under-test.desktop
      [ $n = 1 ] || entry=vantelo-under-test-$n.desktop
      printf '[Desktop Entry]\nType=Application\nName=Vantelo under test\nExec=%s\nNoDisplay=true\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n' \
        "$program" >"$XDG_DATA_HOME/applications/$entry"
    done
    kbuildsycoca5 >/dev/null 2>&1
  fi
  # A copy of the compositor without its file capability: this machine refuses cap_sys_resource.
  cp /usr/bin/kwin_wayland "$dir/kwin_wayland"
  cat >"$dir/kde-session.sh" <<SESSION
#!/bin/sh
echo \$\$ >>"$dir/session.pids"
dbus-update-activation-environment --all
kbuildsycoca5 >/dev/null 2>&1
kded5 >"$dir/kded.log" 2>&1 &
echo \$! >>"$dir/session.pids"
plasmashell --no-respawn >"$dir/plasma.log" 2>&1 &
echo \$! >>"$dir/session.pids"
echo "\$DISPLAY" >"$dir/display"
exec sleep infinity
SESSION
  chmod +x "$dir/kde-session.sh"
  "$dir/kwin_wayland" --virtual --xwayland --width "$width" --height "$height" \
    --socket wayland-kde --no-lockscreen "$dir/kde-session.sh" >"$dir/kwin.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$dir/display" ] && break; sleep 0.1; done
  if ! [ -s "$dir/display" ]; then
    echo "wayland-desktop: kwin_wayland did not start" >&2
    cat "$dir/kwin.log" >&2
    exit 1
  fi
  export WAYLAND_DISPLAY=wayland-kde DISPLAY=$(cat "$dir/display")
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  # The panel's tray has registered with kded5's watcher: icons show from now on.
  for _ in $(seq 300); do
    gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
      --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher \
      IsStatusNotifierHostRegistered 2>/dev/null | grep -q true && break
    sleep 0.1
  done
  run_command "$@"
fi

export XDG_CURRENT_DESKTOP=sway

# Sizes separated by commas give one output per size, side by side from the left.
IFS=, read -r -a outputs <<<"$size"
{
  x=0 i=1
  for s in "${outputs[@]}"; do
    echo "output HEADLESS-$i resolution $s position $x 0 scale 1"
    x=$((x + ${s%x*})) i=$((i + 1))
  done
  echo "xwayland force"
  echo "exec echo \"\$DISPLAY\" > \"$dir/display\""
} >"$dir/sway.conf"
WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=${#outputs[@]} WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  sway --config "$dir/sway.conf" >"$dir/sway.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$dir/display" ] && ls "$XDG_RUNTIME_DIR"/wayland-? >/dev/null 2>&1 && break
  sleep 0.1
done
if ! [ -s "$dir/display" ]; then
  echo "wayland-desktop: sway did not start" >&2
  cat "$dir/sway.log" >&2
  exit 1
fi
WAYLAND_DISPLAY=$(basename "$(ls "$XDG_RUNTIME_DIR"/wayland-? | head -1)")
DISPLAY=$(cat "$dir/display")
SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -1)
export WAYLAND_DISPLAY DISPLAY SWAYSOCK
# XWayland takes its first client a moment after the compositor is up.
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
  SWAYSOCK 2>/dev/null

case "$portal" in
  real)
    # The wlroots portal answers screenshots; it needs pipewire running to start at all.
    pipewire >"$dir/pipewire.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
    /usr/libexec/xdg-desktop-portal-wlr >"$dir/portal-wlr.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do
      has_owner org.freedesktop.impl.portal.desktop.wlr && break
      sleep 0.1
    done
    /usr/libexec/xdg-desktop-portal >"$dir/portal.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
      gdbus introspect --session --dest org.freedesktop.portal.Desktop \
        --object-path /org/freedesktop/portal/desktop 2>/dev/null |
        grep -q org.freedesktop.portal.Screenshot && break
      sleep 0.1
    done
    ;;
  fake)
    /usr/bin/python3 "$root/tests/support/fake_portal.py" >"$dir/fake-portal.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
      has_owner org.freedesktop.portal.Desktop && break
      sleep 0.1
    done
    ;;
  none) ;;
esac

if [ "$tray" = yes ]; then
  /usr/bin/python3 "$root/tests/support/status_notifier_watcher.py" >"$dir/watcher.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    has_owner org.kde.StatusNotifierWatcher && break
    sleep 0.1
  done
fi

run_command "$@"
