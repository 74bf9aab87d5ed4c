#!/usr/bin/env bash
# Configures and builds with the default preset (build/). Arguments go to ninja: targets to
# build instead of everything, for example `tools/build.sh vantelo`.
# VANTELO_BENCH=1 builds the benchmarks as well (bench/*.sh and CI do; no test runs them).
# VANTELO_TESTS=0 configures a new build/ without the tests, which then need none of the
# tests' packages (tools/run.sh does that; a build/ configured with them keeps them).
set -euo pipefail
cd "$(dirname "$0")/.."
# A folder configured earlier without the tests is configured again with them, so that a test
# run never finds nothing to run; the benchmarks, once asked for, stay on.
options=()
configure=0
if [ "${VANTELO_TESTS:-1}" = 0 ]; then
  [ -s build/CMakeCache.txt ] || { options+=(-DVANTELO_TESTS=OFF); configure=1; }
else
  options+=(-DVANTELO_TESTS=ON)
  grep -qs '^VANTELO_TESTS:BOOL=ON$' build/CMakeCache.txt || configure=1
fi
if [ "${VANTELO_BENCH:-0}" = 1 ]; then
  options+=(-DVANTELO_BENCH=ON)
  grep -qs '^VANTELO_BENCH:BOOL=ON$' build/CMakeCache.txt || configure=1
fi
if [ $configure = 1 ]; then
  echo "build.sh: configuring build/"
  cmake --preset default "${options[@]}"
fi
echo "build.sh: building ${*:-everything} in build/ ($(nproc) jobs; ninja counts the steps)"
cmake --build --preset default -- -j"$(nproc)" "$@"
