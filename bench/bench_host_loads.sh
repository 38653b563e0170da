#!/usr/bin/env bash
# The LV2 plug-in in jalv on a dummy JACK server (5.33 ms periods), with dense MIDI while instruments load
# (alternately the 141 MB FluidR3_GM bank and the 6 MB TimGM6mb), several rounds of it. Prints per round
# the plug-in's own timing of the host's calls and JACK's xruns over the loads and over as long a stretch
# without loads, then the totals.
#
#   bench/bench_host_loads.sh [BUILD_DIR] [ROUNDS]        (packages: scripts/install-deps.sh)
#
# Goal: the plug-in's slowest block well inside a period, and the host no later during loads than the
# machine makes it anyway (late calls during loads near zero; xruns over the loads no more than without).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-5}
bundle_dir=$build/Sondrel_artefacts/Release/LV2
[[ -d $bundle_dir/Sondrel.lv2 ]] || { echo "missing $bundle_dir/Sondrel.lv2 (build the Sondrel_LV2 target)" >&2; exit 1; }

total_during=0 total_otherwise=0 total_load_xruns=0 total_quiet_xruns=0
for round in $(seq "$rounds"); do
    out=$(bash "$root/scripts/lv2-host-jalv.sh" "$bundle_dir" 2>&1)
    xruns=$(grep -o "JACK xruns of the plug-in's client: .*" <<<"$out")
    timing=$(grep -o "audio callbacks: .*" <<<"$out")
    read -r load_xruns quiet_xruns < <(sed -E 's/.*: ([0-9]+) over [0-9]+ s of loads, ([0-9]+) over.*/\1 \2/' <<<"$xruns")
    read -r during otherwise < <(sed -E 's/.*late host calls: ([0-9]+) during loads, ([0-9]+) otherwise.*/\1 \2/' <<<"$timing")
    echo "round $round: ${timing:-no timing logged}"
    echo "         ${xruns:-no xrun figures}"
    grep -q "^FAIL" <<<"$out" && grep "^FAIL" <<<"$out" | sed 's/^/         /'
    total_during=$((total_during + ${during:-0}))
    total_otherwise=$((total_otherwise + ${otherwise:-0}))
    total_load_xruns=$((total_load_xruns + ${load_xruns:-0}))
    total_quiet_xruns=$((total_quiet_xruns + ${quiet_xruns:-0}))
done
echo "over $rounds rounds: late host calls $total_during during loads, $total_otherwise otherwise;" \
    "JACK xruns $total_load_xruns over the loads, $total_quiet_xruns over as long without"
