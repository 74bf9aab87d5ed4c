#!/usr/bin/env bash
# tools/run.sh as a new user first runs it on a machine without a display: the demo reaches the
# service's address, leaves its three screenshots, and ends the program (with status 0, as Exit
# does) before its private desktop, so that no broken X connection is reported.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# run.sh builds and runs build/; a test run of another build (the sanitized one) leaves it be.
if [ "$(realpath "${1:-$root/build}")" != "$(realpath -m "$root/build")" ]; then
  echo "skipped: run.sh uses $root/build, this test run is $1"
  exit 77
fi
work=$(mktemp -d /tmp/vantelo-run-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAILED: $*"; exit 1; }

status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$root/tools/run.sh" >output 2>&1 || status=$?
cat output
[ $status = 0 ] || fail "run.sh ended with status $status"
grep -q '^Uploaded: http://' output || fail "no address came back"
for shot in vantelo-overlay.png vantelo-editor.png vantelo-alert.png; do
  [ -s "$shot" ] || fail "$shot is missing"
done
grep -q '^run.sh: Vantelo ended; the private desktop goes now$' output ||
  fail "the program was not ended before its desktop"
if grep -Ei 'X11 connection broke|XIO|fatal IO error' output; then
  fail "the program lost its X connection"
fi
echo "passed"
