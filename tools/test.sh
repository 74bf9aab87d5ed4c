#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test on a private test desktop.
# Extra arguments go to ctest (for example -R Settings).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh" --tests
"$root/tools/build.sh"
# The Windows build and its tests, which run under Wine with the rest (build-windows/).
VANTELO_WINDOWS_TESTS=1 "$root/tools/build-windows.sh"

source "$root/tools/desktop.sh"
trap desktop_stop EXIT
desktop_start 1280x800
cd "$root/build"
ctest --output-on-failure --no-tests=error --timeout 300 "$@"
