#!/usr/bin/env bash
# Runs a program of the Windows build under Wine on the test desktop (DISPLAY of
# tools/desktop.sh), in a fresh Wine prefix of its own that goes afterwards:
#
#   under-wine.sh BUILD-WINDOWS-DIR PROGRAM.exe [ARGUMENTS...]
#
# The program lies beside the Qt libraries, its plugins and the mingw runtime (the build puts
# them there). The exit code is the program's.
set -euo pipefail
build=$(cd "$1" && pwd)
program=$2
shift 2
if [ ! -f "$build/stage/vantelo.exe" ]; then
  echo "under-wine.sh: no Windows build in $build (tools/build-windows.sh makes it)" >&2
  exit 1
fi
prefix=$(mktemp -d /tmp/vantelo-wine.XXXXXX)
cleanup() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's 32-bit half is not installed; 64-bit programs need none of it.
export WINEARCH=win64
wineboot -i >/dev/null 2>&1
wineserver -w
set +e
wine "$program" "$@"
code=$?
set -e
wineserver -w
exit $code
