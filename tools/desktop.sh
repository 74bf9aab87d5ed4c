#!/usr/bin/env bash
# A private test desktop: Xvfb, openbox, trayer (tray host), a session D-Bus and an unlocked
# keyring, with a home of its own so nothing of the user's is touched.
#
#   source tools/desktop.sh; desktop_start [WIDTHxHEIGHT[,WIDTHxHEIGHT...]]; ...; desktop_stop
#
# Several sizes give one screen per size, side by side from the left, the first one primary:
# an X server with the dummy video driver and one RandR output per screen (Xvfb has a single
# output, so Qt would see one screen).
#
# desktop_stop ends only the processes desktop_start started, by process id.

desktop_pids=()
DESKTOP_DIR=""

desktop_start() {
  local size=${1:-1280x800}
  DESKTOP_DIR=$(mktemp -d /tmp/vantelo-desktop.XXXXXX)
  mkdir -p "$DESKTOP_DIR/home" "$DESKTOP_DIR/runtime"
  chmod 700 "$DESKTOP_DIR/runtime"

  exec {fd}<> <(:)
  if [[ $size == *,* ]]; then
    desktop_start_outputs "$fd" "$size"
  else
    Xvfb -displayfd "$fd" -screen 0 "${size}x24" -nolisten tcp -noreset >"$DESKTOP_DIR/xvfb.log" 2>&1 &
  fi
  desktop_pids+=($!)
  local n=""
  read -r -t 15 n <&"$fd" || true
  exec {fd}<&-
  if [ -z "$n" ]; then
    echo "desktop: Xvfb did not start" >&2
    cat "$DESKTOP_DIR/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$n"
  if [[ $size == *,* ]]; then
    desktop_place_outputs "$size" || return 1
  fi

  export HOME="$DESKTOP_DIR/home"
  export XDG_CONFIG_HOME="$HOME/.config"
  export XDG_DATA_HOME="$HOME/.local/share"
  export XDG_CACHE_HOME="$HOME/.cache"
  export XDG_RUNTIME_DIR="$DESKTOP_DIR/runtime"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
  unset SESSION_MANAGER XDG_CURRENT_DESKTOP DESKTOP_SESSION WAYLAND_DISPLAY XDG_SESSION_TYPE

  dbus-daemon --session --nofork --nopidfile --address="unix:path=$DESKTOP_DIR/bus" \
    >"$DESKTOP_DIR/dbus.log" 2>&1 &
  desktop_pids+=($!)
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$DESKTOP_DIR/bus"
  for _ in $(seq 50); do [ -S "$DESKTOP_DIR/bus" ] && break; sleep 0.1; done

  # An unlocked login keyring with the secrets component, as a desktop session has.
  printf 'test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$DESKTOP_DIR/keyring.log" 2>&1 &
  desktop_pids+=($!)

  openbox --sm-disable >"$DESKTOP_DIR/openbox.log" 2>&1 &
  desktop_pids+=($!)
  desktop_start_tray

  # Wait until the window manager and the tray host are up.
  for _ in $(seq 100); do
    if xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 &&
       xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' &&
       xdotool search --classname trayer >/dev/null 2>&1; then
      break
    fi
    sleep 0.1
  done
  for _ in $(seq 50); do
    dbus-send --session --dest=org.freedesktop.DBus --print-reply / org.freedesktop.DBus.ListNames 2>/dev/null |
      grep -q org.freedesktop.secrets && break
    sleep 0.1
  done
  export VANTELO_DESKTOP_DIR="$DESKTOP_DIR"
}

# An X server of dummy outputs, big enough for all of them side by side; its display number
# goes to the descriptor $1.
desktop_start_outputs() {
  local fd=$1 sizes=$2 width=0 height=0 s
  IFS=, read -r -a outputs <<<"$sizes"
  for s in "${outputs[@]}"; do
    width=$((width + ${s%x*}))
    [ "${s#*x}" -gt "$height" ] && height=${s#*x}
  done
  cat >"$DESKTOP_DIR/xorg.conf" <<CONF
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam $(( (width * height * 4 / 1024) + 16384 ))
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual $width $height
  EndSubSection
EndSection
CONF
  Xorg -displayfd "$fd" -config "$DESKTOP_DIR/xorg.conf" -logfile "$DESKTOP_DIR/xorg.log" \
    -nolisten tcp -noreset -novtswitch -sharevts >"$DESKTOP_DIR/xorg.out" 2>&1 &
}

# One RandR output per size, left to right, the first one primary.
desktop_place_outputs() {
  local sizes=$1 x=0 i=0 s w h args=()
  IFS=, read -r -a outputs <<<"$sizes"
  for s in "${outputs[@]}"; do
    w=${s%x*} h=${s#*x}
    # The dummy outputs take any timing; gtf gives a valid one for the size.
    local mode
    mode=$(gtf "$w" "$h" 60 | sed -n 's/^ *Modeline "[^"]*" *//p')
    xrandr --newmode "${w}x${h}_t" $mode 2>/dev/null || true
    xrandr --addmode "DUMMY$i" "${w}x${h}_t" || return 1
    args+=(--output "DUMMY$i" --mode "${w}x${h}_t" --pos "${x}x0")
    [ $i -eq 0 ] && args+=(--primary)
    x=$((x + w)) i=$((i + 1))
  done
  xrandr --fb "${x}x$(for s in "${outputs[@]}"; do echo "${s#*x}"; done | sort -n | tail -1)" "${args[@]}"
}

# The tray host on its own, so that tests can restart it.
desktop_start_tray() {
  trayer --edge bottom --align right --SetDockType true --SetPartialStrut true \
    --expand true --width 12 --height 24 --tint 0xd0d0d0 --transparent false \
    >"$DESKTOP_DIR/trayer.log" 2>&1 &
  desktop_pids+=($!)
  echo $! >"$DESKTOP_DIR/trayer.pid"
}

desktop_stop() {
  local pid
  # A test may have restarted the tray host; its process id is in trayer.pid.
  if [ -n "$DESKTOP_DIR" ] && [ -f "$DESKTOP_DIR/trayer.pid" ]; then
    desktop_pids+=("$(cat "$DESKTOP_DIR/trayer.pid")")
  fi
  for pid in "${desktop_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${desktop_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  desktop_pids=()
  [ -n "$DESKTOP_DIR" ] && rm -rf "$DESKTOP_DIR"
  DESKTOP_DIR=""
}
