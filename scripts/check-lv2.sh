#!/usr/bin/env bash
# Checks that lilv sees the LV2 bundle with audio outputs and a MIDI (atom) input.
set -u
bundle_dir="$(dirname "$1")"
uri="https://sondrel.example.com/plugins/sondrel"
info=$(LV2_PATH="$bundle_dir" lv2info "$uri" 2>&1) || { echo "$info"; exit 1; }
echo "$info" | grep -q "AudioPort" || { echo "no audio port:"; echo "$info"; exit 1; }
echo "$info" | grep -q "OutputPort" || { echo "no output port"; exit 1; }
# The main stereo output and sixteen more stereo outputs, the others optional for the host to connect.
outputs=$(echo "$info" | grep -c "Symbol: *audio_out_")
((outputs == 34)) || { echo "$outputs audio outputs, not 34"; exit 1; }
optional=$(echo "$info" | grep -A5 "Symbol: *audio_out_" | grep -c "connectionOptional")
((optional == 32)) || { echo "$optional optional audio outputs, not 32 (every output but the main pair)"; exit 1; }
echo "$info" | grep -q "AtomPort" || { echo "no atom port"; exit 1; }
# lv2info does not print what an atom port supports; the bundle's description says it.
grep -A6 "a lv2:InputPort , atom:AtomPort" "$bundle_dir"/*.lv2/dsp.ttl | grep -q "midi:MidiEvent" ||
    { echo "the atom input does not take MIDI events"; exit 1; }
# Hosts list the plug-in's program as a preset; a nameless one shows as an empty entry.
grep -q 'rdfs:label ""' "$bundle_dir"/*.lv2/manifest.ttl && { echo "the bundle has a preset without a name"; exit 1; }
grep -q 'rdfs:label "Default"' "$bundle_dir"/*.lv2/manifest.ttl || { echo "the program is not listed as \"Default\""; exit 1; }
echo "LV2 bundle describes $uri with 34 audio outputs (the main pair and 16 optional pairs) and a MIDI input"
