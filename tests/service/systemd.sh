#!/usr/bin/env bash
# The image service's systemd side, without a running systemd:
#   systemd.sh verify SOURCE-DIR BUILT-SERVICE MAN-PAGE   systemd-analyze verify on the units
#   systemd.sh activate BUILT-SERVICE                     socket activation (LISTEN_FDS)
set -euo pipefail
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

case "$1" in
verify)
  source_dir=$2 service=$3 man=$4
  # The units as installed, their program the one just built; the manual page they name.
  mkdir -p "$work/user" "$work/man/man1" "$work/run"
  chmod 700 "$work/run"
  cp "$source_dir/packaging/systemd/vantelo-image-service.service" "$work/"
  cp "$source_dir"/packaging/systemd/user/* "$work/user/"
  sed -i "s|/usr/bin/vantelo-image-service|$service|" "$work"/*.service "$work"/user/*.service
  cp "$man" "$work/man/man1/"
  grep -q '^DynamicUser=yes$' "$work/vantelo-image-service.service"
  for option in StateDirectory=vantelo-image-service ProtectSystem=strict ProtectHome=yes \
    NoNewPrivileges=yes PrivateTmp=yes 'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX' \
    LimitNOFILE=16384; do
    grep -qx "$option" "$work/vantelo-image-service.service" || {
      echo "the system unit lacks $option" >&2
      exit 1
    }
  done
  grep -qx 'ListenStream=127.0.0.1:8642' "$work/user/vantelo-image-service.socket"
  MANPATH="$work/man" systemd-analyze verify "$work/vantelo-image-service.service"
  MANPATH="$work/man" XDG_RUNTIME_DIR="$work/run" systemd-analyze --user verify \
    "$work/user/vantelo-image-service.socket" "$work/user/vantelo-image-service.service"
  echo "units verified"
  ;;
activate)
  service=$2
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  convert -size 64x48 gradient:red-blue "$work/shot.png"
  # Nothing runs until the first connection; the service gets the listening socket.
  systemd-socket-activate -l "127.0.0.1:$port" "$service" serve --data "$work/data" \
    >"$work/log" 2>&1 &
  pids+=($!)
  hex=$(printf '%04X' "$port")
  for _ in $(seq 50); do grep -q ":$hex 00000000:0000 0A" /proc/net/tcp && break; sleep 0.1; done
  grep -q ":$hex 00000000:0000 0A" /proc/net/tcp || { echo "nothing listens on $port" >&2; exit 1; }
  case "$(readlink "/proc/${pids[0]}/exe")" in
  */systemd-socket-activate) ;;
  *) echo "the service ran before the first connection" >&2; exit 1 ;;
  esac
  reply=$(curl -s -0 -F "screen=@$work/shot.png;type=image/png" -F comment= -F login= \
    -F pass=D41D8CD98F00B204E9800998ECF8427E "http://127.0.0.1:$port/upload/upload.php")
  case "$reply" in
  "NOTLOGINED-http://127.0.0.1:$port/i/"*) ;;
  *) echo "unexpected reply: $reply" >&2; cat "$work/log" >&2; exit 1 ;;
  esac
  curl -s -o "$work/back.png" "${reply#NOTLOGINED-}"
  cmp "$work/shot.png" "$work/back.png"
  grep -q "listening on 127.0.0.1:$port" "$work/log"
  echo "socket activation answered $reply"
  ;;
*)
  echo "usage: systemd.sh verify|activate ..." >&2
  exit 2
  ;;
esac
