#!/usr/bin/env bash
# The image service's systemd side, without a running systemd:
#   systemd.sh verify SOURCE-DIR BUILT-SERVICE MAN-PAGE   systemd-analyze verify on the units
#   systemd.sh activate BUILT-SERVICE                     socket activation (LISTEN_FDS)
#   systemd.sh users SOURCE-DIR BUILT-SERVICE             two desktop users, a service each (root)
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
  # The user generator gives the socket the port of the user who runs it, in place of 8642.
  "$source_dir/packaging/systemd/user-generators/vantelo-image-service" "$work/gen" "$work/e" "$work/l"
  expected=$(printf '[Socket]\nListenStream=\nListenStream=127.0.0.1:%s' $((20000 + $(id -u) % 12768)))
  [ "$(cat "$work/gen/vantelo-image-service.socket.d/port.conf")" = "$expected" ] || {
    echo "the generator wrote:" >&2
    cat "$work/gen/vantelo-image-service.socket.d/port.conf" >&2
    exit 1
  }
  mkdir -p "$work/user/vantelo-image-service.socket.d"
  cp "$work/gen/vantelo-image-service.socket.d/port.conf" "$work/user/vantelo-image-service.socket.d/"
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
users)
  # Two desktop users of one machine, each with the socket the generator gave their manager
  # and the service it starts: both listen, and each user's upload lands in that user's data.
  source_dir=$2 service=$3
  [ "$(id -u)" = 0 ] || { echo "users: needs root to be two users"; exit 77; }
  # The users' ports are theirs by construction: one run at a time on this machine.
  exec 9>/tmp/vantelo-two-users.lock
  flock 9
  chmod 711 "$work"
  install -m 755 "$service" "$work/vantelo-image-service"
  install -m 755 "$source_dir/packaging/systemd/user-generators/vantelo-image-service" \
    "$work/generator"
  convert -size 64x48 gradient:red-blue "$work/one.png"
  convert -size 64x48 gradient:green-yellow "$work/two.png"
  chmod 644 "$work"/*.png
  users=(vantelo-wl vantelo-wl2)
  for user in "${users[@]}"; do
    id -u "$user" >/dev/null 2>&1 ||
      useradd --create-home --shell /usr/sbin/nologin --comment "Vantelo test desktop" "$user"
  done
  declare -A port
  for user in "${users[@]}"; do
    install -d -m 700 -o "$user" -g "$user" "$work/$user" "$work/$user/gen"
    runuser -u "$user" -- "$work/generator" "$work/$user/gen" "$work/$user/gen" \
      "$work/$user/gen"
    listen=$(sed -n 's/^ListenStream=\(.\+\)$/\1/p' \
      "$work/$user/gen/vantelo-image-service.socket.d/port.conf")
    port[$user]=${listen#127.0.0.1:}
    [ "${port[$user]}" = $((20000 + $(id -u "$user") % 12768)) ] || {
      echo "$user got $listen" >&2
      exit 1
    }
    runuser -u "$user" -- systemd-socket-activate -l "$listen" "$work/vantelo-image-service" \
      serve --data "$work/$user/data" >"$work/$user.log" 2>&1 &
    pids+=($!)
  done
  [ "${port[vantelo-wl]}" != "${port[vantelo-wl2]}" ] || { echo "one port for both" >&2; exit 1; }
  for user in "${users[@]}"; do
    hex=$(printf '%04X' "${port[$user]}")
    for _ in $(seq 50); do grep -q ":$hex 00000000:0000 0A" /proc/net/tcp && break; sleep 0.1; done
    grep -q ":$hex 00000000:0000 0A" /proc/net/tcp || {
      echo "nothing listens for $user on ${port[$user]}" >&2
      cat "$work/$user.log" >&2
      exit 1
    }
  done
  upload() { # USER PICTURE
    runuser -u "$1" -- curl -s -0 -F "screen=@$2;type=image/png" -F comment= -F login= \
      -F pass=D41D8CD98F00B204E9800998ECF8427E "http://127.0.0.1:${port[$1]}/upload/upload.php"
  }
  one=$(upload vantelo-wl "$work/one.png")
  two=$(upload vantelo-wl2 "$work/two.png")
  for pair in "vantelo-wl $one $work/one.png" "vantelo-wl2 $two $work/two.png"; do
    read -r user reply picture <<<"$pair"
    case "$reply" in
    "NOTLOGINED-http://127.0.0.1:${port[$user]}/i/"*) ;;
    *) echo "$user: unexpected reply: $reply" >&2; cat "$work/$user.log" >&2; exit 1 ;;
    esac
    curl -s -o "$work/back.png" "${reply#NOTLOGINED-}"
    cmp "$picture" "$work/back.png"
    grep -q "listening on 127.0.0.1:${port[$user]}" "$work/$user.log"
    # The picture is in that user's data, owned by that user, and not in the other's.
    [ "$(find "$work/$user/data" -type f -user "$user" -exec cmp -s "$picture" {} \; -print | wc -l)" = 1 ] || {
      echo "$user's picture is not in $user's data" >&2
      find "$work/$user/data" -ls >&2
      exit 1
    }
  done
  for user in "${users[@]}"; do
    other=vantelo-wl; [ "$user" = vantelo-wl ] && other=vantelo-wl2
    if find "$work/$other/data" -type f -exec cmp -s "$work/$([ "$user" = vantelo-wl ] && echo one || echo two).png" {} \; -print | grep -q .; then
      echo "$user's picture landed in $other's data" >&2
      exit 1
    fi
  done
  echo "two users, two services: $one and $two"
  ;;
*)
  echo "usage: systemd.sh verify|activate|users ..." >&2
  exit 2
  ;;
esac
