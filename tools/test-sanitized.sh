#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/) and runs the tests
# on a private test desktop. Extra arguments go to ctest (for example -R Settings).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh" --tests
cd "$root"
[ -f build-asan/CMakeCache.txt ] || cmake --preset asan >/dev/null
cmake --build --preset asan -- -j"$(nproc)"

# Leaks of the libraries' own one-time allocations (fontconfig, GLib type system, D-Bus) are
# not ours to mend; everything else fails the run.
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

source "$root/tools/desktop.sh"
trap desktop_stop EXIT
desktop_start 1280x800
cd "$root/build-asan"
ctest --output-on-failure --no-tests=error --timeout 600 "$@"
