#!/usr/bin/env bash
# Scans the VST3 bundle with Ardour's plug-in scanner, as Ardour does before offering a plug-in, and
# checks that it indexes one instrument class named "Sondrel" with a MIDI input and its outputs: the main
# stereo pair and sixteen more stereo outputs (34 channels).
set -u
bundle="$1"
scanner=""
for candidate in /usr/lib/ardour*/ardour-vst3-scanner /usr/lib/ardour*/ardour*-vst3-scanner; do
    [[ -x "$candidate" ]] && { scanner="$candidate"; break; }
done
[[ -n "$scanner" ]] || { echo "Ardour's VST3 scanner is not installed (package ardour)"; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# The scanner keeps its index under the user's cache folder; keep it away from the real home.
HOME="$home" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
    LD_LIBRARY_PATH="$(dirname "$scanner")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    timeout 60 "$scanner" -f -v "$bundle" >"$home/scan.log" 2>&1
status=$?
index=$(find "$home/cache" -name '*.v3i' 2>/dev/null | head -1)
if [[ $status -ne 0 || -z "$index" ]]; then
    echo "the scanner failed (exit $status):"; cat "$home/scan.log"; exit 1
fi
fail() { echo "$1"; cat "$index"; exit 1; }
[[ $(grep -c '<VST3Info ' "$index") -eq 1 ]] || fail "expected exactly one plug-in class in the index"
info=$(grep '<VST3Info ' "$index")
for expected in 'name="Sondrel"' 'vendor="Tallowmere"' 'category="Instrument|Synth"' 'n_inputs="0"' \
    'n_outputs="34"' 'n_midi_inputs="1"' 'n_midi_outputs="0"'; do
    [[ "$info" == *"$expected"* ]] || fail "the indexed class lacks $expected"
done
echo "Ardour's scanner lists the instrument class Sondrel (Tallowmere) with a MIDI input and 34 outputs"
