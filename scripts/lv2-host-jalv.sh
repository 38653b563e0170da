#!/usr/bin/env bash
# Hosts the LV2 plug-in in a real LV2 host, headless: Debian's console `jalv` on a dummy JACK server.
#  1. A missing instrument in the saved state: the plug-in still opens and says so in its status text.
#  2. A saved state naming an instrument: the plug-in restores it; MIDI from a JACK sequencer is played
#     and recorded from the plug-in's outputs, and the recording must hold sound.
#  3. Dense MIDI while the host switches between presets (each a state naming an instrument, so each
#     switch loads one, alternately the 141 MB FluidR3_GM bank when installed and the 6 MB one): it still
#     sounds afterwards and the parameters come back with a state. The plug-in times every host call and
#     logs the figures: its blocks must fit in a period, and the host must not come late during loads.
#     JACK's xruns are counted over the loads and over as long a stretch without loads: the loads may
#     cost no more than the stretch without them, beyond the times the server's own timer woke late (this
#     virtual machine's idle processors do now and then, whatever runs). They are only reported unless
#     SONDREL_STRICT_XRUNS=1: on this machine a run now and then still counts an xrun or two during the
#     loads with every block of the plug-in far inside its period.
#  4. (Run before 3.) One output pair per MIDI channel: jalv offers the main and the sixteen other stereo
#     outputs; notes on channels 1 and 10 sound on outputs Aux 1 and Aux 10 only (the effects off, so the
#     main is silent).
# Usage: lv2-host-jalv.sh <folder holding Sondrel.lv2> [instrument file]
set -u
here="$(cd "$(dirname "$0")" && pwd)"
bundle_dir="$(cd "$1" && pwd)"
instrument="${2:-/usr/share/sounds/sf2/TimGM6mb.sf2}"
# Every preset switch loads an instrument; every other one loads this big bank (another can be named).
other_instrument="${SONDREL_LV2_SECOND_INSTRUMENT:-/usr/share/sounds/sf2/FluidR3_GM.sf2}"
[[ -f "$other_instrument" ]] || other_instrument="$instrument"
uri="https://sondrel.example.com/plugins/sondrel"
rate=48000

for tool in jackd jack_wait jalv jack_midiseq jack_rec jack_connect jack_lsp python3 cc; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps.sh)"; exit 1; }
done
[[ -f "$instrument" ]] || { echo "FAIL: no instrument file $instrument (package timgm6mb-soundfont)"; exit 1; }

source "$here/jack-test-server.sh"

work=$(mktemp -d)
pids=()
jackd_pid=""
# Drops a process that has been stopped from the list the clean-up ends.
forget() {
    local kept=() p
    for p in "${pids[@]}"; do [[ "$p" == "$1" ]] || kept+=("$p"); done
    pids=("${kept[@]}")
}
# Clients first, then the server, so the server takes its entry out of JACK's registry.
cleanup() {
    exec 3>&- 2>/dev/null
    ((${#pids[@]})) && stop "${pids[@]}"
    jack_stop_test_server
    rm -rf "$work"
}
trap cleanup EXIT
# The plug-in writes its files and log under the (temporary) home.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
log="$XDG_CONFIG_HOME/Tallowmere/debug.log"
# A server of our own, so nothing else on the machine is disturbed; named after this build, so a run that
# was cut short leaves an entry that the next run of the same build takes back.
export JACK_DEFAULT_SERVER="$(jack_test_server_name "$bundle_dir" test)"
export LV2_PATH="$bundle_dir:$work/lv2"

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
status_lines() { grep -o 'status: .*' "$log" 2>/dev/null | sed 's/^/    /'; }

jack_start_test_server "$work/jackd.log" -r "$rate" -p 256 || exit 1

jalv_pid=""
# Starts jalv on a saved state folder; commands go to its console through a pipe (fd 3).
start_jalv() {
    local state="$1"
    rm -f "$work/jalv.in"
    mkfifo "$work/jalv.in"
    jalv -x -n Sondrel -l "$state" "$uri" <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
    jalv_pid=$!
    pids+=("$jalv_pid")
    exec 3>"$work/jalv.in"
    local i
    for i in $(seq 100); do
        jack_lsp 2>/dev/null | grep -q '^Sondrel:in$' && return 0
        kill -0 "$jalv_pid" 2>/dev/null || break
        sleep 0.1
    done
    return 1
}
# jalv ends when its console input closes; it gets five seconds before it is stopped.
stop_jalv() {
    exec 3>&-
    local i
    for i in $(seq 50); do kill -0 "$jalv_pid" 2>/dev/null || break; sleep 0.1; done
    stop "$jalv_pid"
    forget "$jalv_pid"
}
# Waits until the plug-in's status text starts with the given words (true) or the time runs out.
wait_for_status() {
    local prefix="$1" seconds="$2" i
    for i in $(seq $((seconds * 10))); do
        grep -q "status: $prefix" "$log" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
# Records both outputs for some seconds and prints the peak level in dBFS.
record_peak() {
    local seconds="$1" file="$work/take-$RANDOM.wav"
    jack_rec -f "$file" -d "$seconds" Sondrel:audio_out_1 Sondrel:audio_out_2 >/dev/null 2>&1
    python3 "$here/wav-peaks.py" "$file"
}
sounds() { [[ "$1" != "-inf" ]] && python3 -c "import sys; sys.exit(0 if float('$1') > -50 else 1)"; }
client_xruns() { grep -c "XRun: client = Sondrel" "$work/jackd.log"; }

# ---- 1. A state whose instrument file is gone
python3 "$here/lv2-state.py" state "$work/state-missing" "sf2Path=$work/gone/Lost Strings.sf2" \
    selectedBank=0 selectedProgram=0
if start_jalv "$work/state-missing"; then
    pass "jalv opens the plug-in from a state whose instrument is missing"
    if wait_for_status "The saved instrument is missing: Lost Strings.sf2" 10; then
        pass "the status text says the saved instrument is missing"
    else
        fail "no status text naming the missing instrument; status lines were:"; status_lines
    fi
else
    fail "jalv did not open the plug-in from a state whose instrument is missing:"; cat "$work/jalv.log"
fi
stop_jalv
rm -f "$log"

# ---- 2. A saved state naming an instrument; MIDI in, sound out
python3 "$here/lv2-state.py" state "$work/state-piano" "sf2Path=$instrument" selectedBank=0 selectedProgram=0
if ! start_jalv "$work/state-piano"; then
    fail "jalv did not open the plug-in:"; cat "$work/jalv.log"
    echo "$failures check(s) failed"; exit 1
fi
pass "jalv hosts $uri with ports $(jack_lsp | grep '^Sondrel:' | tr '\n' ' ')"
restored=1
# The saved instrument's own load (a first start may have loaded the starter bank just before it).
wait_for_status "Loaded $(basename "$instrument")" 20 || { restored=0; fail "the saved instrument was not restored within 20 s; status lines were:"; }
status_lines
# Middle C, E and G, each held for a quarter second, in a half-second loop.
jack_midiseq notes $((rate / 2)) 0 60 $((rate / 4)) 0 64 $((rate / 4)) $((rate / 4)) 67 $((rate / 4)) \
    >/dev/null 2>&1 &
pids+=($!)
seq_pid=$!
for i in $(seq 50); do jack_lsp | grep -q '^notes:out$' && break; sleep 0.1; done
jack_connect notes:out Sondrel:in || fail "could not connect the sequencer to the plug-in"
sleep 0.5
peak=$(record_peak 2)
if sounds "$peak"; then pass "sound comes out of the restored instrument (peak $peak dBFS)"
else fail "no sound from the plug-in after MIDI (peak $peak dBFS)"; fi
stop "$seq_pid"
forget "$seq_pid"

# ---- 4. Every MIDI channel on its own output
# jack_midiseq plays on channel 1 only: a small client of our own plays on the channels asked for.
cc -O2 -o "$work/jack-midi-channels" "$here/jack-midi-channels.c" -ljack ||
    fail "could not build the MIDI player for the routing check"
python3 "$here/lv2-state.py" state "$work/state-routed" "sf2Path=$instrument" selectedBank=0 selectedProgram=0 \
    PARAM.outputRouting=1 PARAM.reverbLevel=0 PARAM.chorusLevel=0
stop_jalv
rm -f "$log"
if [[ -x "$work/jack-midi-channels" ]] && start_jalv "$work/state-routed"; then
    outputs=$(jack_lsp | grep -c '^Sondrel:audio_out_')
    if ((outputs == 34)); then pass "jalv offers the main and sixteen other stereo outputs ($outputs ports)"
    else fail "jalv offers $outputs output ports, not 34"; fi
    wait_for_status "Loaded $(basename "$instrument")" 20 || fail "the routed state's instrument was not loaded"
    "$work/jack-midi-channels" song 1:60 10:38 >/dev/null 2>&1 &
    pids+=($!)
    song_pid=$!
    for i in $(seq 50); do jack_lsp | grep -q '^song:out$' && break; sleep 0.1; done
    jack_connect song:out Sondrel:in || fail "could not connect the channel player to the plug-in"
    sleep 0.5
    ports=()
    for i in $(seq "$outputs"); do ports+=("Sondrel:audio_out_$i"); done
    jack_rec -f "$work/routed.wav" -d 2 "${ports[@]}" >/dev/null 2>&1
    stop "$song_pid"
    forget "$song_pid"
    # Pair 0 is the main, pair k is Aux k.
    if python3 "$here/wav-peaks.py" --only 1,10 17 "$work/routed.wav"; then
        pass "notes on channels 1 and 10 sound on outputs Aux 1 and Aux 10 only"
    else
        fail "routing by channel: see the peaks above"
    fi
else
    fail "jalv did not open the plug-in with the routing state:"; cat "$work/jalv.log"
fi

# ---- 3. Dense MIDI with instrument loads in between
load_count=10
specs=()
for i in $(seq "$load_count"); do
    if ((i % 2)); then file="$other_instrument"; else file="$instrument"; fi
    specs+=("load$i:sf2Path=$file,selectedBank=0,selectedProgram=$((i * 7 % 128))")
done
# The same instrument with the master volume at 0, then back at its default: the parameters come back too.
specs+=("quiet:sf2Path=$instrument,selectedBank=0,selectedProgram=0,PARAM.masterVolume=0"
    "loud:sf2Path=$instrument,selectedBank=0,selectedProgram=0,PARAM.masterVolume=0.85")
python3 "$here/lv2-state.py" presets "$work/lv2/sondrel-test-presets.lv2" "${specs[@]}"
stop_jalv
rm -f "$log"
start_jalv "$work/state-piano" || { fail "jalv did not reopen the plug-in"; cat "$work/jalv.log"; }
wait_for_status "Loaded " $((restored ? 20 : 2)) || true
# Forty-eight notes in every tenth of a second on top of each other: chords over four octaves.
dense=()
for i in $(seq 0 47); do dense+=($((i * rate / 480)) $((36 + i)) $((rate / 20))); done
jack_midiseq dense $((rate / 10)) "${dense[@]}" >/dev/null 2>&1 &
pids+=($!)
for i in $(seq 50); do jack_lsp | grep -q '^dense:out$' && break; sleep 0.1; done
jack_connect dense:out Sondrel:in || fail "could not connect the dense sequencer to the plug-in"
# Listing the presets makes jalv read their files; "preset URI" alone only knows what the manifest says.
echo "presets" >&3
# Counted from here: adding clients and connections may cost the server a cycle of its own.
sleep 1
machine_late() { grep -c "JackTimedDriver::Process XRun" "$work/jackd.log"; }

count_loads() { grep -c "status: Loaded " "$log" 2>/dev/null; }
# Switches to a preset and waits up to the given seconds for the load it causes (true when it came). One
# load at a time: a newer request would replace one still waiting.
switch_preset() {
    local before t
    before=$(count_loads)
    echo "preset urn:sondrel:$1" >&3
    for t in $(seq $(($2 * 10))); do
        (($(count_loads) > before)) && return 0
        sleep 0.1
    done
    return 1
}
loads=0
started=$SECONDS
xruns_before=$(client_xruns)
late_before=$(machine_late)
for i in $(seq "$load_count"); do
    switch_started=$(($(date +%s%N) / 1000000))
    # A plug-in that never reports a load gets a short wait after the first.
    switch_preset "load$i" $((loads > 0 || i == 1 ? 20 : 1)) && loads=$((loads + 1))
    sleep 0.5
    echo "    preset $i: $(($(date +%s%N) / 1000000 - switch_started)) ms, xruns so far $(($(client_xruns) - xruns_before))"
done
sleep 1
load_seconds=$((SECONDS - started))
xruns=$(($(client_xruns) - xruns_before))
load_late=$(($(machine_late) - late_before))
# The same dense MIDI without loads, as long again: what this machine does anyway.
control_seconds=$load_seconds
xruns_before=$(client_xruns)
late_before=$(machine_late)
sleep "$control_seconds"
control_xruns=$(($(client_xruns) - xruns_before))
control_late=$(($(machine_late) - late_before))
peak=$(record_peak 2)
echo "    $loads instrument load(s) reported during the dense run; status lines were:"; status_lines
if ((loads >= load_count)); then pass "every preset switch loaded an instrument ($loads loads)"
else fail "only $loads of $load_count preset switches loaded an instrument"; fi
# Each state names a preset as well: every one of them must have been selected after its load.
missing_presets=()
for i in $(seq "$load_count"); do
    grep -q "status: Ready: \[0:$((i * 7 % 128))\]" "$log" 2>/dev/null || missing_presets+=("$((i * 7 % 128))")
done
if ((${#missing_presets[@]} == 0)); then pass "every state's preset was selected after its load"
else fail "presets never selected after their loads: ${missing_presets[*]}"; fi
if sounds "$peak"; then pass "still sounding after the loads (peak $peak dBFS)"
else fail "silent after the loads (peak $peak dBFS)"; fi
if ((loads > 0)); then
    switch_preset quiet 20 && sleep 0.5 && quiet=$(record_peak 1)
    switch_preset loud 20 && sleep 0.5 && loud=$(record_peak 1)
    if [[ "${quiet:-}" == "-inf" ]] && sounds "${loud:--inf}"; then
        pass "parameters come back with the state (master volume 0: silence; 0.85: peak $loud dBFS)"
    else
        fail "parameters not restored from the state (master volume 0: ${quiet:-no load} dBFS; 0.85: ${loud:-no load} dBFS)"
    fi
fi

# The plug-in's own account of the host's calls, logged after every load (the last one covers the run).
timing=$(grep -o 'audio callbacks: .*' "$log" 2>/dev/null | tail -1)
echo "    JACK xruns of the plug-in's client: $xruns over ${load_seconds} s of loads, $control_xruns over" \
    "${control_seconds} s without (the server's own timer late: $load_late and $control_late times)"
echo "    plug-in's $timing"
if ((loads == 0)); then echo "NOT CHECKED: timing during loads, as no load happened"
elif ((${#realtime[@]} == 1)); then fail "no real-time scheduling here, so lateness cannot be told apart from a busy machine"
elif [[ -z "$timing" ]]; then fail "the plug-in logged no timing of the host's calls"
else
    read -r period slowest overruns late_loads < <(python3 - "$timing" <<'EOF'
import re, sys
m = re.search(r"blocks of ([0-9.]+) ms, the slowest processed in ([0-9.]+) ms, (\d+) longer than a block; "
              r"late host calls: (\d+) during loads", sys.argv[1])
print(*(m.groups() if m else ("0", "0", "-1", "0")))
EOF
    )
    # One block may be caught by a freeze of the whole machine (the longest wait shows those); an engine
    # lock held across a load would stall one block per load.
    if ((overruns >= 0 && overruns <= 1)); then
        pass "the plug-in processed its blocks in time (slowest $slowest ms of a $period ms period; $overruns longer)"
    else
        fail "$overruns blocks took the plug-in longer than a period (slowest $slowest ms of $period ms)"
    fi
    # Each late call of the host is a possible xrun. Three in all are allowed for the machine's own hiccups
    # that happen to fall inside a load (0.4 per run on average here; the stretch without loads shows how
    # often those come). A load that stalls the host costs one or more per load.
    if ((late_loads <= 3)); then pass "the host came late $late_loads time(s) during $loads loads"
    else fail "the host came late $late_loads times during $loads loads: the loads stall the host's audio thread"; fi
    if [[ "${SONDREL_STRICT_XRUNS:-0}" == 1 ]]; then
        if ((xruns <= control_xruns + load_late)); then
            pass "the loads cost no JACK xruns ($xruns, against $control_xruns without loads and $load_late late timer wake-ups)"
        else
            fail "$xruns JACK xrun(s) of the plug-in's client during the loads, $control_xruns without them"
        fi
    fi
fi
kill -0 "$jalv_pid" 2>/dev/null && pass "jalv is still running" || fail "jalv died during the dense run"

((failures == 0)) && { echo "the LV2 plug-in works in jalv"; exit 0; }
echo "jalv's last words:"; grep -v 'sondrel_' "$work/jalv.log" | tail -15 | sed 's/^/    /'
echo "$failures check(s) failed"
exit 1
