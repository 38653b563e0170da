#!/usr/bin/env bash
# Builds the library tests (catalogue, hydration thread, restore thread, state) with ThreadSanitizer in
# their own folder and runs them. Exits non-zero on a failing test or any data race report.
#
# Not part of the CTest run: JUCE compiled with ThreadSanitizer takes a long while on a small machine.
# Run it after changing anything the restore or hydration threads touch.
#
# Environment:
#   SONDREL_TSAN_BUILD   build folder (default: <repo>/build-tsan)
#   SONDREL_TSAN_REPEAT  how many times to run the tests (default 3; races show up by chance)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${SONDREL_TSAN_BUILD:-$ROOT/build-tsan}"
REPEAT="${SONDREL_TSAN_REPEAT:-3}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

mkdir -p "$OUT"
cmake -S "$ROOT" -B "$OUT" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONDREL_BUILD_PLUGIN=OFF \
    -DSONDREL_BUILD_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" > "$OUT/configure.log"
cmake --build "$OUT" -j"$(nproc)" --target sondrel_tests_library

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
for ((i = 1; i <= REPEAT; ++i)); do
    echo "== ThreadSanitizer run $i of $REPEAT"
    SONDREL_TEST=1 "$OUT/tests/sondrel_tests_library" --gtest_brief=1
done
echo "ThreadSanitizer: no data races in the library tests"
