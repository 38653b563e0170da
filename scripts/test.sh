#!/usr/bin/env bash
# Builds Sondrel and runs the whole test suite with CTest (unit tests, plug-in checks, fuzzers).
set -euo pipefail
cd "$(dirname "$0")/.."
SONDREL_WITH_TEST_MATERIAL=1 bash scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so a fresh clone elsewhere reuses the same cache entries.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure -j1 "$@"
