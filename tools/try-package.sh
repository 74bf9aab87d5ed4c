#!/usr/bin/env bash
# Builds the Debian package, installs it with apt-get as a user would, runs the installed
# program on a private test desktop and checks that its icon docks in the tray; then removes
# the package again. Changes the machine's installed packages: run it by hand, as root, on a
# machine where that is fine (CI does not run it).
#   tools/try-package.sh [OUTPUT-FOLDER]
# The package, its file list and the screenshots go to OUTPUT-FOLDER, package-check/ in the
# source folder unless given (git ignores it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/package-check}")
mkdir -p "$out"
[ "$(id -u)" -eq 0 ] || { echo "try-package: run as root (apt-get install)" >&2; exit 1; }
if dpkg-query -W -f='${Status}' vantelo 2>/dev/null | grep -q 'install ok installed'; then
  echo "try-package: a vantelo package is installed already; remove it first" >&2
  exit 1
fi

"$root/tools/install-deps.sh" --tests
"$root/tools/build.sh" >/dev/null
# cpack leaves its staging folder next to the package: it packs in a folder of its own, which
# goes, and only the package moves to the output folder.
staging=$(mktemp -d /tmp/vantelo-package.XXXXXX)
if ! (cd "$root/build" && cpack -G DEB -B "$staging" >/dev/null); then
  rm -rf "$staging"
  echo "try-package: cpack failed" >&2
  exit 1
fi
rm -f "$out"/vantelo_*_amd64.deb
mv "$staging"/vantelo_*_amd64.deb "$out/"
rm -rf "$staging"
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

# The installed program has no state probe: the tray host's window tree shows the docked icon.
panel=$(xdotool search --classname '^panel$' | head -1)
[ -n "$panel" ] || { echo "try-package: no tray host window" >&2; exit 1; }
tray_windows() { xwininfo -tree -id "$panel" | grep -E '^ +0x' || true; }
vantelo -tray &
app=$!
rect=""
for _ in $(seq 100); do
  # The program's icon window inside the tray, as WIDTHxHEIGHT+X+Y on the screen.
  rect=$(tray_windows | grep -m1 '("vantelo" "Vantelo")' |
    sed -E 's/.* ([0-9]+x[0-9]+)\+-?[0-9]+\+-?[0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+)$/\1+\2+\3/' || true)
  [ "${rect%%x*}" -gt 1 ] 2>/dev/null && break
  sleep 0.1
done
tray_windows >"$out/tray-windows.txt"
[ "${rect%%x*}" -gt 1 ] 2>/dev/null || { echo "try-package: the installed program's icon did not dock" >&2; exit 1; }
sleep 0.5
import -window root "$out/desktop.png"
# The tray's corner, enlarged so the icon can be seen.
convert "$out/desktop.png" -crop 160x40+1120+760 +repage -scale 400% "$out/tray-corner.png"
echo "installed $(basename "$deb"); icon docked at $rect; screenshots and file list in $out"
