#!/usr/bin/env bash
# Walks README's administrator sections on a fresh Debian 12 machine, as its root, each command
# as README writes it: "For a team, behind nginx" (the embedded store, the TLS nginx file),
# "On many machines" (the step-1 data migrated into PostgreSQL, two instances, the cluster's
# nginx file) and "For yourself" (each desktop user's own socket). The machine is a qemu guest
# (KVM where the host's KVM runs a stock kernel) made by debootstrap with a real systemd,
# reached over ssh; the checks ask it from this host through nginx, and print every answer. A
# manual check, not for CI: about 12 minutes once its image is made (the image about 2 more),
# with the guest under qemu's emulation, 8 of them for the program's package and the 238
# packages it brings.
#
# Where README says "each on its machine", the one guest stands in for all of them: the old
# service's machine becomes the first instance, the second instance is a copy of the unit
# under another name with its config beside the first's, and the first nginx site is removed
# when the cluster's takes its place.
#
#   tools/admin-walk.sh            builds the packages as README says, walks, exits 1 at the
#                                  first answer that is not README's
#   tools/admin-walk.sh --image    makes the guest's image only
#
# The image (a debootstrap of bookworm with systemd, a kernel, ssh, the machine's apt sources)
# is kept in ~/.cache/vantelo-walk (VANTELO_WALK_CACHE); each walk boots a throw-away overlay of
# it. The log goes to admin-walk.log in the current folder (VANTELO_WALK_LOG).
set -euo pipefail
# Read whole before it runs: an edit of this file during a walk cannot change the walk.
{
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${VANTELO_WALK_CACHE:-$HOME/.cache/vantelo-walk}
log=${VANTELO_WALK_LOG:-$PWD/admin-walk.log}
[ "$(id -u)" = 0 ] || { echo "admin-walk.sh: run as root (debootstrap, /dev/kvm)" >&2; exit 2; }
"$root/tools/install-deps.sh" walk

# The guest's apt: the Debian sources and proxy this machine's apt uses, nothing else of it.
debian_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && grep -qE '^(deb|URIs:).*/debian' "$f" && ! grep -qE 'nodesource|cloud\.google' "$f" &&
      echo "$f"
  done
  return 0
}
mirror() {
  # shellcheck disable=SC2046 # one word per file, none has a space
  sed -n 's/^URIs: *\(http[^ ]*\/debian\)\/*$/\1/p; s/^deb \(\[[^]]*\] \)*\(http[^ ]*\/debian\)\/* bookworm .*/\2/p' \
    $(debian_sources) | head -n1
}

# What a fresh server has: Debian's base with systemd, a kernel and ssh (the administrator's way
# in; no sudo, as when the installer was given a root password), and curl for the walk's own
# checks inside the guest.
image_packages=linux-image-amd64,systemd-sysv,openssh-server,curl,ca-certificates
make_image() {
  mkdir -p "$cache"
  [ -s "$cache/base.img" ] && [ -s "$cache/vmlinuz" ] && [ -s "$cache/initrd.img" ] &&
    [ "$(cat "$cache/packages" 2>/dev/null)" = "$image_packages" ] && return 0
  rm -f "$cache/base.img" "$cache/packages"
  local rootfs
  rootfs=$(mktemp -d /var/tmp/vantelo-walk-rootfs.XXXXXX)
  # shellcheck disable=SC2064 # the folder of this call
  trap "rm -rf '$rootfs' '$cache/base.img.new'" EXIT
  echo "admin-walk.sh: debootstrap bookworm from $(mirror) into $rootfs"
  debootstrap --include="$image_packages" bookworm "$rootfs" "$(mirror)"
  rm -f "$rootfs"/etc/apt/sources.list
  for f in $(debian_sources); do cp "$f" "$rootfs/etc/apt/${f#/etc/apt/}"; done
  apt-config dump | grep -i '::proxy' >"$rootfs/etc/apt/apt.conf.d/80proxy" || true
  echo shots >"$rootfs/etc/hostname"
  printf '127.0.0.1 localhost\n127.0.1.1 shots\n' >"$rootfs/etc/hosts"
  printf '/dev/vda / ext4 defaults 0 1\n' >"$rootfs/etc/fstab"
  # qemu's user network: DHCP, its DNS relay.
  printf '[Match]\nName=en*\n\n[Network]\nDHCP=yes\n' >"$rootfs/etc/systemd/network/10-dhcp.network"
  chroot "$rootfs" systemctl enable systemd-networkd
  rm -f "$rootfs/etc/resolv.conf"
  echo 'nameserver 10.0.2.3' >"$rootfs/etc/resolv.conf"
  mkdir -p "$rootfs/root/.ssh"
  [ -s "$cache/id_ed25519" ] || ssh-keygen -q -t ed25519 -N '' -f "$cache/id_ed25519"
  install -m 0600 "$cache/id_ed25519.pub" "$rootfs/root/.ssh/authorized_keys"
  chroot "$rootfs" apt-get update
  chroot "$rootfs" apt-get clean
  cp "$(ls "$rootfs"/boot/vmlinuz-* | tail -n1)" "$cache/vmlinuz"
  cp "$(ls "$rootfs"/boot/initrd.img-* | tail -n1)" "$cache/initrd.img"
  truncate -s 16G "$cache/base.img.new"
  mkfs.ext4 -q -F -d "$rootfs" "$cache/base.img.new"
  mv "$cache/base.img.new" "$cache/base.img"
  echo "$image_packages" >"$cache/packages"
  rm -rf "$rootfs"
  trap - EXIT
  echo "admin-walk.sh: image made in $cache"
}
make_image
[ "${1:-}" = --image ] && exit 0

started=$(date +%s)
: >"$log"
say() { printf '%s\n' "$*" | tee -a "$log"; }
fail() {
  say "WALK FAILED: $*"
  exit 1
}

# README's "Building by hand" and "Install": the packages from a build of the checkout.
say "== the packages, as README builds them"
"$root/tools/install-deps.sh" --tests
(cd "$root" && tools/build.sh) >>"$log" 2>&1
(cd "$root/build" && cpack -G DEB) >>"$log" 2>&1
service_deb=$(ls "$root"/build/vantelo-image-service_*_amd64.deb)
program_deb=$(ls "$root"/build/vantelo_*_amd64.deb)

work=$(mktemp -d /var/tmp/vantelo-walk.XXXXXX)
qemu_pid=
cleanup() {
  [ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null || true
  [ -z "$qemu_pid" ] || wait "$qemu_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
ssh_port=$(free_port) https_port=$(free_port) http_port=$(free_port)
qemu-img create -q -f qcow2 -b "$cache/base.img" -F raw "$work/disk.qcow2"
# KVM where it runs a stock kernel. A host whose KVM is PVM (kvm_pvm, as on some cloud machines)
# runs only kernels built for it: Debian's hangs there at its first instruction, so the guest
# runs under qemu's own emulation instead, a few times slower.
accel=(-enable-kvm -cpu host)
if [ ! -w /dev/kvm ] || [ -d /sys/module/kvm_pvm ] || [ "${VANTELO_WALK_ACCEL:-}" = tcg ]; then
  # shellcheck disable=SC2054 # qemu's own commas
  accel=(-accel tcg,thread=multi -cpu max)
fi
say "== booting the fresh guest (${accel[*]}; console: $work/console.log)"
qemu-system-x86_64 "${accel[@]}" -smp 4 -m 4096 -display none -no-reboot \
  -kernel "$cache/vmlinuz" -initrd "$cache/initrd.img" \
  -append "root=/dev/vda rw console=ttyS0 quiet" \
  -drive "file=$work/disk.qcow2,if=virtio,format=qcow2" \
  -netdev "user,id=net,hostfwd=tcp:127.0.0.1:$ssh_port-:22,hostfwd=tcp:127.0.0.1:$https_port-:443,hostfwd=tcp:127.0.0.1:$http_port-:80" \
  -device virtio-net-pci,netdev=net -serial "file:$work/console.log" &
qemu_pid=$!

ssh_options=(-i "$cache/id_ed25519" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
  -o LogLevel=ERROR -o ConnectTimeout=5 -p "$ssh_port")
for _ in $(seq 150); do
  ssh "${ssh_options[@]}" root@127.0.0.1 true 2>/dev/null && break
  kill -0 "$qemu_pid" 2>/dev/null || { tail -n 30 "$work/console.log"; fail "the guest stopped"; }
  sleep 2
done
ssh "${ssh_options[@]}" root@127.0.0.1 true || fail "no ssh into the guest"
copy() {
  scp -q -i "$cache/id_ed25519" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o LogLevel=ERROR -P "$ssh_port" "$@"
}

# One of README's commands in the guest, as root; its answer goes to the log.
guest() {
  say "guest# $*"
  local out status=0
  out=$(ssh "${ssh_options[@]}" root@127.0.0.1 "$@" 2>&1) || status=$?
  [ -z "$out" ] || printf '%s\n' "$out" | sed 's/^/  | /' | tee -a "$log"
  [ $status = 0 ] || fail "exit status $status: $*"
  answer=$out
}
# The same, with the lines the command asks for on its terminal typed when it asks.
guest_tty() {
  local command=$1
  shift
  say "guest# $command   (typed: ${*//?/*})"
  python3 - "$command" "$@" <<'PY' 2>&1 | sed 's/^/  | /' | tee -a "$log"
import os, pty, select, sys
command, lines = sys.argv[1], sys.argv[2:]
ssh = os.environ["WALK_SSH"].split("\x1f")
pid, fd = pty.fork()
if pid == 0:
    os.execvp(ssh[0], ssh + ["-tt", "root@127.0.0.1", command])
def read_until_prompt():
    seen = b""
    while True:
        r, _, _ = select.select([fd], [], [], 60)
        if not r:
            return False
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            return False
        if not chunk:
            return False
        sys.stdout.write(chunk.decode(errors="replace").replace("\r", ""))
        sys.stdout.flush()
        seen += chunk
        if seen.rstrip().endswith(b":"):
            return True
for line in lines:
    if not read_until_prompt():
        break
    os.write(fd, line.encode() + b"\r")
while read_until_prompt():
    pass
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
PY
  [ "${PIPESTATUS[0]}" = 0 ] || fail "failed: $command"
}
export WALK_SSH
WALK_SSH=$(printf '%s\x1f' ssh "${ssh_options[@]}")
WALK_SSH=${WALK_SSH%$'\x1f'}
expect() { # expect WHAT PATTERN: the last answer matches the extended regex
  printf '%s' "$answer" | grep -Eq -- "$2" || fail "$1: expected /$2/"
  say "  ok: $1"
}

# The requests the program sends: multipart with screen, comment, login, pass (the password's
# MD5 in upper-case hex).
digest() { printf '%s' "$1" | md5sum | cut -c1-32 | tr a-f A-F; }
host_curl() { # host_curl SCHEME ARGS...: from this host through the guest's nginx
  local scheme=$1
  shift
  if [ "$scheme" = https ]; then
    curl -sS --cacert "$work/ca.pem" --connect-to "shots.example.org:443:127.0.0.1:$https_port" "$@"
  else
    curl -sS --connect-to "shots.example.org:80:127.0.0.1:$http_port" "$@"
  fi
}
upload() { # upload SCHEME LOGIN PASSWORD FILE COMMENT
  say "host\$ upload $4 as '${2}' to $1://shots.example.org/upload/upload.php"
  answer=$(host_curl "$1" -F "screen=@$4;type=image/png;filename=/tmp/vantelo-1000/tmp.png" \
    -F "comment=$5" -F "login=$2" -F "pass=$(digest "$3")" "$1://shots.example.org/upload/upload.php") ||
    true
  say "  | $answer"
}
login_check() { # login_check SCHEME LOGIN PASSWORD
  say "host\$ login_check.php as '$2' at $1://shots.example.org/"
  answer=$(host_curl "$1" -F "login=$2" -F "pass=$(digest "$3")" "$1://shots.example.org/login_check.php")
  say "  | $answer"
}
same_bytes() { # same_bytes SCHEME URL FILE
  say "host\$ GET $2"
  host_curl "$1" -o "$work/back" -w '  | %{http_code} %{content_type} %{size_download} bytes\n' "$2" |
    tee -a "$log"
  cmp "$work/back" "$3" || fail "$2 is not the picture uploaded"
  say "  ok: the same bytes as $(basename "$3")"
}
sign_in() { # sign_in SCHEME LOGIN PASSWORD PICTURE-NAME: the gallery's sign-in shows the picture
  local page=$1://shots.example.org/user/$2 jar=$work/cookies.$2.$1
  rm -f "$jar"
  say "host\$ GET $page, then sign in there"
  local form csrf
  form=$(host_curl "$1" -c "$jar" -b "$jar" "$page")
  csrf=$(printf '%s' "$form" | sed -n 's/.*name="csrf" value="\([^"]*\)".*/\1/p' | head -n1)
  [ -n "$csrf" ] || fail "no sign-in form on $page"
  answer=$(host_curl "$1" -c "$jar" -b "$jar" -w '\nstatus %{http_code}' -L \
    --data-urlencode "password=$3" --data-urlencode "csrf=$csrf" -d action=sign_in "$page")
  say "  | $(printf '%s' "$answer" | grep -Eo 'status [0-9]+|Sign out|[a-zA-Z0-9_-]*'"$4"'[^"<]*' | sort -u | tr '\n' ' ')"
  expect "signed in on $page, the picture listed" "Sign out"
  expect "the page lists $4" "$4"
  # Its thumbnails come through the same address (the page's own origin, as its CSP allows).
  local thumb
  thumb=$(printf '%s' "$answer" | grep -o 'src="[^"]*/t/[^"]*"' | head -n1 | sed 's/^src="//; s/"$//')
  [ -n "$thumb" ] || fail "no thumbnail on $page"
  say "host\$ GET $thumb"
  answer=$(host_curl "$1" -o /dev/null -w '%{http_code} %{content_type}' "$thumb")
  say "  | $answer"
  expect "the thumbnail is served from $1://shots.example.org/" '^200 image/'
}

# The pictures: PNGs as the program makes them.
for n in 1 2 3; do
  convert -size 320x200 "gradient:red-blue" -fill white -pointsize 40 -annotate +20+100 "walk $n" \
    "$work/shot$n.png"
done

# A CA of the walk's own and the server's certificate from it.
openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=Vantelo walk CA" -days 2 \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=shots.example.org" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:shots.example.org\n' >"$work/san"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/san" -out "$work/server.pem" 2>/dev/null

guest 'cat /etc/debian_version; systemctl is-system-running --wait || true; dpkg -l | grep -c ^ii'
copy "$service_deb" "$program_deb" "$work/shot1.png" "$work/shot3.png" root@127.0.0.1:/root/
deb=$(basename "$service_deb")

say "== 1. For a team, behind nginx (the embedded store)"
guest "DEBIAN_FRONTEND=noninteractive apt-get install -y ./$deb nginx >/tmp/apt.log 2>&1 || { tail -n 20 /tmp/apt.log; exit 1; }; tail -n 3 /tmp/apt.log"
# 1.1: the address people reach and the proxy's address.
guest "sed -i 's|^#\\?base_url = .*|base_url = https://shots.example.org/|; s|^#\\?trusted_proxy = .*|trusted_proxy = 127.0.0.1|' /etc/vantelo-image-service.conf && grep -E '^(base_url|trusted_proxy|data) ' /etc/vantelo-image-service.conf"
expect "the conffile has base_url, trusted_proxy and the data folder" \
  'base_url = https://shots.example.org/'
# 1.2: the TLS file; its server_name is ours already, its certificate's two paths get the files.
guest "cp /usr/share/doc/vantelo-image-service/examples/nginx/vantelo-image-service-tls.conf /etc/nginx/sites-enabled/ && grep -E 'server_name|ssl_certificate' /etc/nginx/sites-enabled/vantelo-image-service-tls.conf"
copy "$work/server.pem" root@127.0.0.1:/etc/ssl/certs/shots.example.org.pem
copy "$work/server.key" root@127.0.0.1:/etc/ssl/private/shots.example.org.key
guest "chmod 0600 /etc/ssl/private/shots.example.org.key && systemctl reload nginx && sleep 3 && systemctl is-active nginx"
# 1.3: the system unit, then the accounts.
guest "systemctl enable --now vantelo-image-service && sleep 1 && systemctl is-active vantelo-image-service"
guest_tty "vantelo-image-service account add ann --config /etc/vantelo-image-service.conf" \
  'ann-Pass-1' 'ann-Pass-1'
guest "ls -la /var/lib/vantelo-image-service/ && journalctl -u vantelo-image-service --no-pager | tail -n 5"

upload https ann ann-Pass-1 "$work/shot1.png" "walk one"
expect "the upload's reply is the picture's address" '^https://shots\.example\.org/i/[^ ]+$'
picture1=$answer
same_bytes https "$picture1" "$work/shot1.png"
login_check https ann ann-Pass-1
expect "login_check.php answers 1" '^1$'
login_check https ann wrong-password
expect "login_check.php refuses a wrong password" '^[^1]'
sign_in https ann ann-Pass-1 "$(basename "$picture1" | sed 's/\..*//')"
upload http ann ann-Pass-1 "$work/shot1.png" "over plain http"
expect "plain HTTP tells the program to use https" '^Error: This service takes uploads over HTTPS only'
upload https "" "" "$work/shot2.png" "anonymous"
expect "an upload without an account is stored anonymously" '^NOTLOGINED-https://shots\.example\.org/i/'
anonymous=${answer#NOTLOGINED-}
same_bytes https "$anonymous" "$work/shot2.png"
say "host\$ GET https://shots.example.org/health"
answer=$(host_curl https -w ' %{http_code}' https://shots.example.org/health)
say "  | $answer"
expect "the health endpoint answers 200" '200$'

# A body over 16 MiB is refused by nginx while it arrives, with the words the program shows.
head -c $((17 * 1024 * 1024)) /dev/urandom >"$work/big.png"
upload https ann ann-Pass-1 "$work/big.png" "too big"
expect "nginx refuses 17 MiB with the program's words" '^Error: The picture is larger than this service accepts'
rm -f "$work/big.png"
guest "vantelo-image-service limits list --config /etc/vantelo-image-service.conf"
expect "limits list counts the wrong password given for ann" 'ann'
# The lost-password page's command, run word for word by the operator, sets the password the
# service then checks.
say "host\$ GET https://shots.example.org/lost_pass/"
command=$(host_curl https https://shots.example.org/lost_pass/ |
  sed -n 's|.*<pre>\(vantelo-image-service account reset-password YOUR-LOGIN[^<]*\)</pre>.*|\1|p')
say "  | $command"
[ -n "$command" ] || fail "no command on the lost-password page"
guest_tty "${command/YOUR-LOGIN/ann}" 'ann-Pass-2' 'ann-Pass-2'
login_check https ann ann-Pass-2
expect "the reset password is the one the service checks" '^1$'
login_check https ann ann-Pass-1
expect "the old one is refused" '^0$'
guest "vantelo-image-service backup /srv/backup/2027-01-03 --config /etc/vantelo-image-service.conf"
guest "ls -la /srv/backup/2027-01-03 /srv/backup/2027-01-03/* | head -n 20"
# The copy is a data folder that serve --data serves as it is.
guest "(timeout 20 vantelo-image-service serve --data /srv/backup/2027-01-03 --listen 127.0.0.1:8650 >/tmp/backup-serve.log 2>&1 &) ; for _ in \$(seq 20); do curl -s -o /tmp/back http://127.0.0.1:8650/i/${picture1##*/i/} && break; sleep 0.5; done; cmp /tmp/back /root/shot1.png && echo the backup serves the picture; cat /tmp/backup-serve.log"
expect "the backup serves the picture" 'the backup serves the picture'

guest "vantelo-image-service stats --config /etc/vantelo-image-service.conf"
expect "stats counts the account's picture" '[0-9]'

say "== 2. On many machines: PostgreSQL, several instances, nginx"
# One guest stands in for the machines: PostgreSQL's, the old service's (which becomes the
# first instance), the second instance's (a copy of the unit under another name, its config
# beside the first's) and nginx's.
guest "DEBIAN_FRONTEND=noninteractive apt-get install -y postgresql >/tmp/apt.log 2>&1 || { tail -n 20 /tmp/apt.log; exit 1; }; tail -n 2 /tmp/apt.log"
guest_tty "runuser -u postgres -- createuser --pwprompt vantelo" 'Db-Pass-7' 'Db-Pass-7'
guest "runuser -u postgres -- createdb --owner vantelo vantelo"
# 2.2: the instance's config, its password file and the credential drop-in, before the move.
guest "cp /usr/share/doc/vantelo-image-service/examples/cluster/instance.conf /etc/vantelo-image-service.conf && sed -i 's|^database = .*|database = host=127.0.0.1 port=5432 dbname=vantelo user=vantelo|' /etc/vantelo-image-service.conf && echo 'password_file = /etc/vantelo-image-service.pgpass' >>/etc/vantelo-image-service.conf && grep -v '^#' /etc/vantelo-image-service.conf"
guest "install -m 0600 /dev/null /etc/vantelo-image-service.pgpass && echo '127.0.0.1:5432:vantelo:vantelo:Db-Pass-7' >/etc/vantelo-image-service.pgpass && ls -l /etc/vantelo-image-service.pgpass"
guest "mkdir -p /etc/systemd/system/vantelo-image-service.service.d && cp /usr/share/doc/vantelo-image-service/examples/cluster/pgpass-credential.conf /etc/systemd/system/vantelo-image-service.service.d/ && systemctl daemon-reload"
# 2.3: the move, the old service stopped.
guest "systemctl stop vantelo-image-service"
guest "vantelo-image-service migrate --from-sqlite /var/lib/vantelo-image-service --config /etc/vantelo-image-service.conf 2>&1 | tr '\r' '\n' | tail -n 8"
expect "migrate says the copy matches" 'The copy matches'
# 2.4: the instances.
guest "systemctl enable --now vantelo-image-service && sleep 1 && systemctl is-active vantelo-image-service"
guest "sed 's|/etc/vantelo-image-service.conf|/etc/vantelo-image-service-2.conf|; s|^StateDirectory=.*|StateDirectory=vantelo-image-service-2|' /usr/lib/systemd/system/vantelo-image-service.service >/etc/systemd/system/vantelo-image-service-2.service && cp -r /etc/systemd/system/vantelo-image-service.service.d /etc/systemd/system/vantelo-image-service-2.service.d && sed 's|^listen = .*|listen = 127.0.0.1:8643|' /etc/vantelo-image-service.conf >/etc/vantelo-image-service-2.conf && systemctl daemon-reload && systemctl enable --now vantelo-image-service-2 && sleep 1 && systemctl is-active vantelo-image-service-2"
guest_tty "vantelo-image-service account add bob --config /etc/vantelo-image-service.conf" \
  'bob-Pass-2' 'bob-Pass-2'
# 2.5: nginx in front, the upstream naming the two instances; the old machine's site is gone.
guest "rm /etc/nginx/sites-enabled/vantelo-image-service-tls.conf && cp /usr/share/doc/vantelo-image-service/examples/cluster/vantelo-image-service-cluster.conf /etc/nginx/sites-enabled/ && sed -i '/server 127.0.0.1:8644 /d' /etc/nginx/sites-enabled/vantelo-image-service-cluster.conf && nginx -t 2>&1 && systemctl reload nginx && sleep 3 && grep -E '^ *(server|listen|server_name) ' /etc/nginx/sites-enabled/vantelo-image-service-cluster.conf"

login_check http ann ann-Pass-2
expect "the migrated account signs in with its old password" '^1$'
login_check http bob bob-Pass-2
expect "the account made on the cluster signs in" '^1$'
login_check http bob wrong-password
expect "a wrong password is refused" '^[^1]'
same_bytes http "http://shots.example.org/i/${picture1##*/i/}" "$work/shot1.png"
upload http ann ann-Pass-2 "$work/shot3.png" "walk three"
expect "the upload's reply is the picture's address" '^http://shots\.example\.org/i/[^ ]+$'
picture3=$answer
same_bytes http "$picture3" "$work/shot3.png"
sign_in http ann ann-Pass-2 "$(basename "$picture3" | sed 's/\..*//')"
guest "for port in 8642 8643; do curl -s -o /tmp/back -w \"\$port %{http_code} \" http://127.0.0.1:\$port/i/${picture3##*/i/} && cmp /tmp/back /root/shot3.png && echo same; done"
expect "both instances serve the picture" '8642 200 same'
expect "both instances serve the picture" '8643 200 same'
guest "vantelo-image-service stats --config /etc/vantelo-image-service.conf"
# While the database is away an account check is refused with an error the program shows, and
# answered again when it is back, without a restart.
guest "systemctl stop postgresql"
login_check http ann ann-Pass-2
expect "with the database away, login_check.php says it could not check" '^Error: '
guest "systemctl start postgresql && sleep 3"
login_check http ann ann-Pass-2
expect "with the database back, login_check.php answers 1" '^1$'
guest "journalctl -u vantelo-image-service -u vantelo-image-service-2 --no-pager | tail -n 12; ! journalctl -u vantelo-image-service -u vantelo-image-service-2 --no-pager | grep -q NOTICE"

say "== 3. For yourself: each desktop user's own service"
# The guest is a server: a desktop's session parts (logind's PAM module, the system and session
# buses, running from boot) come with every Debian desktop and stand in for one here.
guest "DEBIAN_FRONTEND=noninteractive apt-get install -y libpam-systemd dbus-user-session >/tmp/apt.log 2>&1 || { tail -n 20 /tmp/apt.log; exit 1; }; tail -n 1 /tmp/apt.log; systemctl start dbus systemd-logind && systemctl is-active dbus systemd-logind"
# README's "Install": both packages from their files; the program's recommendations come along.
guest "DEBIAN_FRONTEND=noninteractive apt-get install -y ./$(basename "$program_deb") ./$deb >/tmp/apt.log 2>&1 || { tail -n 20 /tmp/apt.log; exit 1; }; tail -n 1 /tmp/apt.log; dpkg-query -W -f='\${Package} \${Version} \${Status}\n' vantelo vantelo-image-service; ls -l /usr/bin/vantelo /usr/bin/vantelo-image-service"
expect "both packages are installed" 'vantelo 0[^ ]* install ok installed'
guest "useradd -m -s /bin/bash desk && useradd -m -s /bin/bash desk2 && install -m 0644 /root/shot3.png /tmp/shot3.png && id desk && id desk2"
guest "loginctl enable-linger desk desk2 && for u in 1000 1001; do for _ in \$(seq 60); do systemctl is-active -q user@\$u.service && break; sleep 1; done; done; systemctl --user -M desk@ is-active vantelo-image-service.socket; systemctl --user -M desk2@ is-active vantelo-image-service.socket"
for u in desk:21000 desk2:21001; do
  user=${u%:*} port=${u#*:}
  guest "runuser -u $user -- curl -sS -F 'screen=@/tmp/shot3.png;type=image/png;filename=/tmp/vantelo-1000/tmp.png' -F comment=mine -F login= -F pass=$(digest '') http://127.0.0.1:$port/upload/upload.php"
  expect "$user's own port $port answers the upload" "^NOTLOGINED-http://127\\.0\\.0\\.1:$port/i/"
  address=${answer#NOTLOGINED-}
  guest "runuser -u $user -- curl -sS -o /tmp/back.$user $address && cmp /tmp/back.$user /tmp/shot3.png && echo same bytes; ls /home/$user/.local/share/vantelo-image-service/; ss -ltnp | grep ':$port '"
  expect "$user's picture is in $user's own data folder" 'same bytes'
done

say "== the walk went as README says ($(($(date +%s) - started)) s)"
exit 0
}
