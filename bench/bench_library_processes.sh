#!/usr/bin/env bash
# Several processes changing one library at once on file systems whose timestamps are coarse: a ramfs and a
# tmpfs mounted for the run (needs root), each with the file times the library reads as the kernel keeps
# them and cut to whole seconds, then the temporary folder with whole-second times. Each run prints what was
# lost of each kind and the time taken (bench_library_processes).
#
#   bench/bench_library_processes.sh [BUILD_DIR] [PROCESSES] [ROUNDS]   (build with -DSONDREL_BUILD_BENCHMARKS=ON)
#
# Goal: 4 processes x 100 rounds of imports, favourites, renames, preset saves and sound settings: 0 lost,
# files well-formed.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
processes=${2:-4}
rounds=${3:-100}
bench=$build/bench/bench_library_processes
[[ -x $bench ]] || { echo "missing $bench (build the benchmarks)" >&2; exit 1; }

mountpoint=$(mktemp -d)
mounted=0
cleanup() {
    [[ $mounted == 1 ]] && umount "$mountpoint"
    rm -rf "$mountpoint"
}
trap cleanup EXIT

status=0
run() {
    echo "== $1"
    "$bench" "$processes" "$rounds" "${@:2}" || status=1
    echo
}

for kind in ramfs tmpfs; do
    if mount -t "$kind" "$kind" "$mountpoint" 2>/dev/null; then
        mounted=1
        run "$kind" "$mountpoint"
        run "$kind, times cut to whole seconds" "$mountpoint" --coarse
        umount "$mountpoint"
        mounted=0
    else
        echo "== $kind: cannot mount here (not root?); skipped"
    fi
done
run "temporary folder, times cut to whole seconds" --coarse
exit $status
