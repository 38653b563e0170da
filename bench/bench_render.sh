#!/usr/bin/env bash
# Renders the same General MIDI songs with sondrel-render and with Debian's fluidsynth and prints the
# whole-process CPU time (user + sys) and peak memory of each, and the ratios. fluidsynth runs with its reverb
# and chorus on (its defaults) and off; ours with its reverb and chorus at their defaults, with both at 0
# (dry), and dry with the low-pass filter and a user amplitude envelope switched on.
#
#   bench/bench_render.sh [BUILD_DIR]        (packages: scripts/install-deps.sh)
#
# SONDREL_BENCH_ROUTING=1 renders ours with sixteen more outputs turned on and one pair per MIDI channel (the
# file holds every output mixed), to compare the cost of routing with a run without it.
#
# Goals: ours with its effects at least 1.5x faster than fluidsynth with its effects; ours dry at least 2x
# faster than fluidsynth dry; filter + envelope no slower than fluidsynth dry; peak memory at most 2x.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
render=$build/sondrel-render
routing=()
[[ ${SONDREL_BENCH_ROUTING:-0} == 1 ]] && routing=(--outputs 16 --set outputRouting=1)
bank=${SONDREL_BENCH_SF2:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
songs_dir=/usr/share/games/openttd/baseset/openmsx
# The longest, densest songs of the set.
songs=(keep_on_rolling tttheme2 linns_basket relax_song run_for_your_life)

for need in "$render" /usr/bin/time "$bank"; do
    [[ -e $need ]] || { echo "missing $need (build sondrel-render; run scripts/install-deps.sh)" >&2; exit 1; }
done
command -v fluidsynth >/dev/null || { echo "fluidsynth is not installed (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command under /usr/bin/time; prints "cpu_seconds max_rss_kb".
measure() {
    /usr/bin/time -f '%U %S %M' -o "$work/time" "$@" >"$work/log" 2>&1 || {
        echo "failed: $*" >&2
        cat "$work/log" >&2
        exit 1
    }
    awk '{ printf "%.2f %d\n", $1 + $2, $3 }' "$work/time"
}

effects=(--set filterType=0 --set filterCutoffHz=2000 --set filterResonance=1.2
    --set ampAttackSeconds=0.01 --set ampDecaySeconds=0.2 --set ampSustain=0.8 --set ampReleaseSeconds=0.3)

printf '%-18s %8s %8s | %8s %8s %8s | %9s %9s | %6s %6s %6s %5s\n' song peer_fx peer_dry ours \
    ours_dry fx_dry peer_kB ours_kB x_fx x_dry x_fxd mem
total_peer=0 total_peer_fx=0 total_ours=0 total_dry=0 total_fx=0 max_mem_ratio=0
dry=(--set reverbLevel=0 --set chorusLevel=0)
for song in "${songs[@]}"; do
    midi=$songs_dir/$song.mid
    [[ -f $midi ]] || { echo "missing $midi (package openttd-openmsx)" >&2; exit 1; }
    read -r peer_fx_cpu _ < <(measure fluidsynth -ni -F "$work/peer.wav" -r 44100 -R 1 -C 1 \
        -o synth.polyphony=256 "$bank" "$midi")
    read -r peer_cpu peer_mem < <(measure fluidsynth -ni -F "$work/peer.wav" -r 44100 -R 0 -C 0 \
        -o synth.polyphony=256 "$bank" "$midi")
    read -r ours_cpu ours_mem < <(measure "$render" --tail 0 --set polyphony=256 "${routing[@]}" "$bank" "$midi" "$work/ours.wav")
    read -r dry_cpu _ < <(measure "$render" --tail 0 --set polyphony=256 "${routing[@]}" "${dry[@]}" "$bank" "$midi" "$work/dry.wav")
    read -r fx_cpu _ < <(measure "$render" --tail 0 --set polyphony=256 "${routing[@]}" "${dry[@]}" "${effects[@]}" \
        "$bank" "$midi" "$work/fx.wav")
    x_fx=$(awk -v p="$peer_fx_cpu" -v o="$ours_cpu" 'BEGIN { printf "%.2f", (o > 0 ? p / o : 0) }')
    x_dry=$(awk -v p="$peer_cpu" -v o="$dry_cpu" 'BEGIN { printf "%.2f", (o > 0 ? p / o : 0) }')
    x_fxd=$(awk -v p="$peer_cpu" -v o="$fx_cpu" 'BEGIN { printf "%.2f", (o > 0 ? p / o : 0) }')
    mem=$(awk -v p="$peer_mem" -v o="$ours_mem" 'BEGIN { printf "%.2f", o / p }')
    printf '%-18s %8s %8s | %8s %8s %8s | %9s %9s | %6s %6s %6s %5s\n' "$song" "$peer_fx_cpu" "$peer_cpu" \
        "$ours_cpu" "$dry_cpu" "$fx_cpu" "$peer_mem" "$ours_mem" "$x_fx" "$x_dry" "$x_fxd" "$mem"
    total_peer=$(awk -v a="$total_peer" -v b="$peer_cpu" 'BEGIN { print a + b }')
    total_peer_fx=$(awk -v a="$total_peer_fx" -v b="$peer_fx_cpu" 'BEGIN { print a + b }')
    total_ours=$(awk -v a="$total_ours" -v b="$ours_cpu" 'BEGIN { print a + b }')
    total_dry=$(awk -v a="$total_dry" -v b="$dry_cpu" 'BEGIN { print a + b }')
    total_fx=$(awk -v a="$total_fx" -v b="$fx_cpu" 'BEGIN { print a + b }')
    max_mem_ratio=$(awk -v a="$max_mem_ratio" -v b="$mem" 'BEGIN { print (b > a ? b : a) }')
done
echo
awk -v p="$total_peer" -v pf="$total_peer_fx" -v o="$total_ours" -v d="$total_dry" -v f="$total_fx" \
    -v m="$max_mem_ratio" 'BEGIN {
    printf "total CPU with effects: fluidsynth %.2f s, ours %.2f s (%.2fx faster)\n", pf, o, (o > 0 ? pf / o : 0)
    printf "total CPU dry: fluidsynth %.2f s, ours %.2f s (%.2fx faster), with filter+envelope %.2f s (%.2fx)\n",
        p, d, (d > 0 ? p / d : 0), f, (f > 0 ? p / f : 0)
    printf "peak memory, ours / fluidsynth: at most %.2f\n", m
}'
