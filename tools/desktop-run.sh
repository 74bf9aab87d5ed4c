#!/usr/bin/env bash
# Runs a command on a private test desktop of its own (tools/desktop.sh), for tests that need a
# desktop unlike the one tools/test.sh starts.
#
#   tools/desktop-run.sh 1280x800,1024x768 COMMAND...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 WIDTHxHEIGHT[,WIDTHxHEIGHT...] COMMAND..." >&2; exit 2; }
sizes=$1
shift
source "$root/tools/desktop.sh"
trap desktop_stop EXIT
desktop_start "$sizes"
"$@"
