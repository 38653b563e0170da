#!/usr/bin/env bash
# Loading a big bank: whole-process wall time and peak memory of sondrel-render and of Debian's fluidsynth
# playing one note from MuseScore_General_Full.sf2 (489 MB), side by side, then two processors loading the
# bank in one process (bench_shared_pool).
#
#   bench/bench_big_bank.sh [BUILD_DIR]      (build with -DSONDREL_BUILD_BENCHMARKS=ON;
#                                             packages: SONDREL_WITH_TEST_MATERIAL=1 scripts/install-deps.sh)
#
# Goals: load and one note under 0.15 s and under 100 MB peak (the samples are mapped, not read); two
# processors within 10% of one's memory.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
render=$build/sondrel-render
shared=$build/bench/bench_shared_pool
bank=${SONDREL_BENCH_BIG_SF2:-/usr/share/sounds/sf2/MuseScore_General_Full.sf2}
rounds=${SONDREL_BENCH_ROUNDS:-5}

for need in "$render" "$shared" /usr/bin/time "$bank"; do
    [[ -e $need ]] || { echo "missing $need (build the benchmarks; run scripts/install-deps.sh)" >&2; exit 1; }
done
command -v fluidsynth >/dev/null || { echo "fluidsynth is not installed (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One note: middle C, velocity 100, held for one beat (0.5 s at the default tempo).
printf 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk\x00\x00\x00\x0c\x00\x90\x3c\x64\x60\x80\x3c\x40\x00\xff\x2f\x00' \
    >"$work/one.mid"

# Runs a command under /usr/bin/time; prints "wall_seconds max_rss_kb".
measure() {
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/log" 2>&1 || {
        echo "failed: $*" >&2
        cat "$work/log" >&2
        exit 1
    }
    cat "$work/time"
}

cat "$bank" >/dev/null # both start from a warm page cache
printf '%-6s %10s %10s | %10s %10s\n' round peer_s ours_s peer_kB ours_kB
: >"$work/rows"
for ((round = 1; round <= rounds; ++round)); do
    read -r peer_s peer_kb < <(measure fluidsynth -ni -F "$work/peer.wav" -r 44100 "$bank" "$work/one.mid")
    read -r ours_s ours_kb < <(measure "$render" --tail 0 "$bank" "$work/one.mid" "$work/ours.wav")
    printf '%-6s %10s %10s | %10s %10s\n' "$round" "$peer_s" "$ours_s" "$peer_kb" "$ours_kb"
    echo "$peer_s $ours_s $peer_kb $ours_kb" >>"$work/rows"
done
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
peer_s=$(awk '{ print $1 }' "$work/rows" | median)
ours_s=$(awk '{ print $2 }' "$work/rows" | median)
peer_kb=$(awk '{ print $3 }' "$work/rows" | median)
ours_kb=$(awk '{ print $4 }' "$work/rows" | median)
echo
awk -v ps="$peer_s" -v os="$ours_s" -v pk="$peer_kb" -v ok="$ours_kb" 'BEGIN {
    printf "median wall time: fluidsynth %.2f s, ours %.2f s (ours / fluidsynth %.2f)\n", ps, os, os / ps
    printf "median peak memory: fluidsynth %d kB, ours %d kB (ours / fluidsynth %.2f)\n", pk, ok, ok / pk
}'
echo
"$shared" "$bank"
