#!/usr/bin/env bash
# Configures and builds with the default preset (build/).
set -euo pipefail
cd "$(dirname "$0")/.."
# A folder configured earlier without the tests is configured again with them, so that a test
# run never finds nothing to run.
grep -qs '^VANTELO_TESTS:BOOL=ON$' build/CMakeCache.txt ||
  cmake --preset default -DVANTELO_TESTS=ON >/dev/null
cmake --build --preset default -- -j"$(nproc)" "$@"
