#!/usr/bin/env bash
# Builds the Debian package, installs it with apt-get as a user would, runs the installed
# program on a private test desktop and checks that its icon docks in the tray; then removes
# the package again. Changes the machine's installed packages: run it by hand, as root, on a
# machine where that is fine (CI does not run it).
#   tools/try-package.sh [OUTPUT-FOLDER]   (the screenshot and the file list go there)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$PWD/package-check}")
mkdir -p "$out"
[ "$(id -u)" -eq 0 ] || { echo "try-package: run as root (apt-get install)" >&2; exit 1; }
if dpkg-query -W -f='${Status}' vantelo 2>/dev/null | grep -q 'install ok installed'; then
  echo "try-package: a vantelo package is installed already; remove it first" >&2
  exit 1
fi

"$root/tools/install-deps.sh"
"$root/tools/build.sh" >/dev/null
(cd "$root/build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/vantelo_*_amd64.deb)
dpkg -c "$deb" >"$out/files.txt"

cleanup() {
  set +e
  if [ -n "${app:-}" ]; then
    kill "$app" 2>/dev/null
    wait "$app" 2>/dev/null
  fi
  desktop_stop
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq vantelo >/dev/null || true
}
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
source "$root/tools/desktop.sh"
trap cleanup EXIT
desktop_start 1280x800
command -v vantelo | grep -qx /usr/bin/vantelo

probe="$DESKTOP_DIR/probe"
VANTELO_PROBE="$probe" vantelo -tray &
app=$!
state=""
for _ in $(seq 100); do
  state=$(python3 - "$probe" <<'PY' 2>/dev/null || true
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(1)
s.connect(sys.argv[1])
s.sendall(b"state\n")
data = b""
while not data.endswith(b"\n"):
    data += s.recv(65536)
print(data.decode().strip())
PY
)
  if python3 -c 'import json,sys; s=json.loads(sys.argv[1]); sys.exit(0 if s["trayVisible"] and s["trayRect"][2] > 0 else 1)' "$state" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
echo "$state" >"$out/state.json"
rect=$(python3 -c 'import json,sys; r=json.loads(sys.argv[1])["trayRect"]; print(f"{r[2]}x{r[3]}+{r[0]}+{r[1]}", end="")' "$state")
[ "${rect%%x*}" -gt 0 ] || { echo "try-package: the installed program's icon did not dock" >&2; exit 1; }
sleep 0.5
import -window root "$out/desktop.png"
# The tray's corner, enlarged so the icon can be seen.
convert "$out/desktop.png" -crop 160x40+1120+760 +repage -scale 400% "$out/tray-corner.png"
echo "installed $(basename "$deb"); icon docked at $rect; screenshots and file list in $out"
