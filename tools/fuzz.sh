#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (build-fuzz/) and runs each for a while.
#   tools/fuzz.sh [seconds per target] [target...]
# Seeds come from tests/fuzz/corpus/<target>; what the runs add stays in build-fuzz/corpus.
# Crashes are left as build-fuzz/crash-<target>-*. Not part of CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-210}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(settings_file shortcut_text password_encoding)

packages=(clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build="$root/build-fuzz"
[ -f "$build/CMakeCache.txt" ] ||
  CXX=clang++ cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -- "${targets[@]}"

status=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  mkdir -p "$work"
  log="$build/$t.log"
  echo "== $t: ${seconds}s"
  # Both cores are shared with others; one job per target. Qt's own code is not instrumented,
  # so leaks are not reported from it.
  if ASAN_OPTIONS=detect_leaks=0 "$build/$t" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/crash-$t-" "$work" "$root/tests/fuzz/corpus/$t" >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log" || true
    grep -E '^#[0-9]+.*(DONE|cov:)' "$log" | tail -1
  else
    status=1
    echo "!! $t found a fault; see $log"
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" || tail -20 "$log"
  fi
done
exit $status
