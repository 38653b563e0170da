#!/usr/bin/env bash
# The standalone program on JACK, headless (a dummy JACK server and a virtual display): its client offers
# "Main L/R", "Ch 1 L" ... "Ch 16 R" and "MIDI In", with Main connected to the machine's playback ports.
# Its last state (written as the program keeps it) names a General MIDI bank and "One pair per MIDI
# channel" with the effects off; notes sent to "MIDI In" on channels 1 and 10 must sound on Ch 1 and
# Ch 10 only, the main and the other pairs silent.
# Usage: standalone-jack-outputs.sh <standalone program> [instrument file]
set -u
here="$(cd "$(dirname "$0")" && pwd)"
app="$1"
instrument="${2:-/usr/share/sounds/sf2/TimGM6mb.sf2}"
for tool in jackd jack_wait Xvfb jack_rec jack_connect jack_lsp python3 cc; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps.sh)"; exit 1; }
done
[[ -f "$instrument" ]] || { echo "FAIL: no instrument file $instrument (package timgm6mb-soundfont)"; exit 1; }

source "$here/jack-test-server.sh"
source "$here/virtual-display.sh"

work=$(mktemp -d)
export JACK_DEFAULT_SERVER="$(jack_test_server_name "$(cd "$(dirname "$app")" && pwd)" standalone)"
pids=()
jackd_pid=""
xvfb_pid=""
# Clients first, then the server, so the server takes its entry out of JACK's registry.
cleanup() {
    ((${#pids[@]})) && stop "${pids[@]}"
    jack_stop_test_server
    [[ -n "$xvfb_pid" ]] && stop "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [[ -f "$work/app.log" ]] && tail -20 "$work/app.log"; exit 1; }

start_virtual_display 1280x900x24 || exit 1
jack_start_test_server "$work/jackd.log" -r 48000 -p 512 || exit 1

python3 "$here/lv2-state.py" standalone "$work/home/.config/Sondrel.settings" "sf2Path=$instrument" \
    selectedBank=0 selectedProgram=0 PARAM.outputRouting=1 PARAM.reverbLevel=0 PARAM.chorusLevel=0
HOME="$work/home" DISPLAY="$display" "$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
cc -O2 -o "$work/jack-midi-channels" "$here/jack-midi-channels.c" -ljack || fail "could not build the MIDI player"
"$work/jack-midi-channels" song 1:60 10:38 >/dev/null 2>&1 &
song_pid=$!
pids=("$song_pid" "${pids[@]}")

for _ in $(seq 150); do jack_lsp 2>/dev/null | grep -q '^Sondrel:Ch 16 R$' && break; sleep 0.1; done
ports=$(jack_lsp 2>/dev/null | grep -c '^Sondrel:')
expected=("Main L" "Main R")
for k in $(seq 16); do expected+=("Ch $k L" "Ch $k R"); done
missing=()
for port in "${expected[@]}" "MIDI In"; do jack_lsp 2>/dev/null | grep -qx "Sondrel:$port" || missing+=("$port"); done
((${#missing[@]} == 0)) || fail "the program's JACK client lacks ${missing[*]} (it has $ports ports)"
echo "PASS: the standalone's JACK client offers Main, Ch 1 ... Ch 16 and MIDI In ($ports ports)"
jack_lsp -c 'Sondrel:Main L' 2>/dev/null | grep -q 'system:playback_1' || fail "Main L is not connected to system:playback_1"
echo "PASS: Main is connected to the playback ports"

log="$work/home/.config/Tallowmere/debug.log"
for _ in $(seq 200); do grep -q "status: Loaded $(basename "$instrument")" "$log" 2>/dev/null && break; sleep 0.1; done
grep -q "status: Loaded $(basename "$instrument")" "$log" 2>/dev/null ||
    fail "the saved instrument was not loaded; status lines: $(grep 'status: ' "$log" 2>/dev/null | tail -3)"
echo "    the saved instrument is loaded"
timeout 20 jack_connect song:out "Sondrel:MIDI In" || fail "could not connect the channel player to MIDI In"
sleep 0.5
timeout 30 jack_rec -f "$work/routed.wav" -d 2 "${expected[@]/#/Sondrel:}" >/dev/null 2>&1 ||
    fail "could not record the outputs (jack_rec: $?)"
# Pair 0 is Main, pair k is Ch k.
python3 "$here/wav-peaks.py" --only 1,10 17 "$work/routed.wav" || fail "routing by channel: see the peaks above"
echo "PASS: notes on channels 1 and 10 sound on Ch 1 and Ch 10 only"
