#!/usr/bin/env bash
# Configures and builds with the default preset (build/).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build --preset default -- -j"$(nproc)" "$@"
