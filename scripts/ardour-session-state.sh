#!/usr/bin/env bash
# The plug-in's state through a DAW's save and reload: Ardour, headless (ardour7-lua, no audio device).
#  1. A session with the LV2 plug-in on a track, its other outputs in use, given a state naming an
#     instrument, preset 5, a master volume of 0.5 and one output pair per MIDI channel, is saved; the state
#     Ardour stored must name the same instrument, preset, volume and routing. Reloading the session must load
#     that instrument again, and the state it saves then must still hold the routing.
#  2. The same with an instrument file that is deleted before the reload: the session still opens with
#     the plug-in on its track, and the plug-in's status text says the instrument is missing.
# Usage: ardour-session-state.sh <folder holding Sondrel.lv2> [instrument file]
set -u
here="$(cd "$(dirname "$0")" && pwd)"
bundle_dir="$(cd "$1" && pwd)"
instrument="${2:-/usr/share/sounds/sf2/TimGM6mb.sf2}"
uri="https://sondrel.example.com/plugins/sondrel"
ardour_lua=$(command -v ardour7-lua || command -v ardour8-lua || command -v ardour6-lua)
[[ -n "$ardour_lua" ]] || { echo "FAIL: Ardour's headless session tool is not installed (package ardour)"; exit 1; }
[[ -f "$instrument" ]] || { echo "FAIL: no instrument file $instrument (package timgm6mb-soundfont)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
log="$XDG_CONFIG_HOME/Tallowmere/debug.log"
export LV2_PATH="$bundle_dir:$work/lv2"
failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cp "$instrument" "$work/Doomed Piano.sf2"
python3 "$here/lv2-state.py" presets "$work/lv2/sondrel-session-presets.lv2" \
    "kept:sf2Path=$instrument,selectedBank=0,selectedProgram=5,PARAM.masterVolume=0.5,PARAM.outputRouting=1" \
    "doomed:sf2Path=$work/Doomed Piano.sf2,selectedBank=0,selectedProgram=0"

# Runs a Lua script in a headless Ardour; its output goes to the named file.
ardour() {
    timeout 120 "$ardour_lua" "$1" >"$2" 2>&1
}
# Creates a session with the plug-in on one track, applies a preset, saves and closes it.
make_session() {
    local name="$1" preset="$2"
    cat >"$work/make-$name.lua" <<EOF
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session("$work/$name", "$name", 48000), "no session")
-- No strict I/O, so the track takes every output the plug-in has, as a multi-output instrument is set up.
local tracks = Session:new_audio_track(1, 2, nil, 1, "Sondrel", ARDOUR.PresentationInfo.max_order,
    ARDOUR.TrackMode.Normal, false)
local plugin = ARDOUR.LuaAPI.new_plugin(Session, "$uri", ARDOUR.PluginType.LV2, "")
assert(not plugin:isnil(), "Ardour does not know the plug-in")
assert(tracks:front():add_processor_by_index(plugin, 0, nil, true) == 0, "the plug-in was not added")
local insert = plugin:to_insert()
print("plug-in outputs: " .. insert:output_streams():n_audio())
local instance = insert:plugin(0)
local preset = instance:preset_by_label("$preset")
assert(preset, "no preset $preset")
assert(instance:load_preset(preset), "the preset was not applied")
ARDOUR.LuaAPI.usleep(3000000) -- a load runs in the background
assert(Session:save_state("", false, false, false, false, false) == 0, "the session was not saved")
close_session()
print("saved")
EOF
    ardour "$work/make-$name.lua" "$work/make-$name.out"
    grep -q '^saved$' "$work/make-$name.out"
}
# Reopens a session, lets the plug-in restore for a few seconds, lists the plug-ins on its tracks with their
# outputs, and saves it again.
reopen_session() {
    local name="$1"
    cat >"$work/open-$name.lua" <<EOF
AudioEngine:set_backend("None (Dummy)", "", "")
assert(load_session("$work/$name", "$name"), "the session did not open")
ARDOUR.LuaAPI.usleep(3000000)
for route in Session:get_routes():iter() do
    local plugin = route:nth_plugin(0)
    if not plugin:isnil() then
        print("track " .. route:name() .. ": " .. plugin:display_name())
        print("plug-in outputs: " .. plugin:to_insert():output_streams():n_audio())
    end
end
assert(Session:save_state("", false, false, false, false, false) == 0, "the session was not saved again")
close_session()
print("reopened")
EOF
    ardour "$work/open-$name.lua" "$work/open-$name.out"
    grep -q '^reopened$' "$work/open-$name.out"
}
# The plug-in state Ardour saved last in the session.
saved_state() {
    python3 "$here/lv2-state.py" decode "$(find "$work/$1/plugins" -name state.ttl -printf '%T@ %p\n' | sort -n |
        tail -1 | cut -d' ' -f2-)"
}

# ---- 1. Saved and reopened
if make_session kept kept; then
    xml=$(saved_state kept)
    for expected in "sf2Path=\"$instrument\"" 'selectedProgram="5"' '<PARAM id="masterVolume" value="0.5"/>' \
        '<PARAM id="outputRouting" value="1"/>'; do
        [[ "$xml" == *"$expected"* ]] && pass "the state Ardour saved has $expected" ||
            fail "the state Ardour saved lacks $expected: $xml"
    done
    outputs=$(grep -o 'plug-in outputs: [0-9]*' "$work/make-kept.out" | grep -o '[0-9]*$')
    ((${outputs:-0} == 34)) && pass "the track uses all 34 outputs of the plug-in" ||
        fail "the track uses ${outputs:-no} outputs of the plug-in, not 34"
    rm -f "$log"
    if reopen_session kept && grep -q "track Sondrel: Sondrel" "$work/open-kept.out"; then
        pass "the session reopens with the plug-in on its track"
        outputs=$(grep -o 'plug-in outputs: [0-9]*' "$work/open-kept.out" | grep -o '[0-9]*$')
        ((${outputs:-0} == 34)) && pass "the reopened track still uses all 34 outputs" ||
            fail "the reopened track uses ${outputs:-no} outputs of the plug-in, not 34"
        [[ "$(saved_state kept)" == *'<PARAM id="outputRouting" value="1"/>'* ]] &&
            pass "the state saved after reopening keeps one output pair per MIDI channel" ||
            fail "the state saved after reopening lost the routing: $(saved_state kept)"
        grep -q "status: Loaded $(basename "$instrument")" "$log" 2>/dev/null &&
            pass "reopening loads $(basename "$instrument") again" ||
            { fail "reopening did not load the saved instrument; status lines were:"; grep -o 'status: .*' "$log"; }
    else
        fail "the session did not reopen with the plug-in:"; cat "$work/open-kept.out"
    fi
else
    fail "Ardour could not make and save a session with the plug-in:"; cat "$work/make-kept.out"
fi

# ---- 2. The instrument file is gone when the session reopens
if make_session doomed doomed; then
    rm -f "$work/Doomed Piano.sf2" "$log"
    if reopen_session doomed && grep -q "track Sondrel: Sondrel" "$work/open-doomed.out"; then
        pass "a session whose instrument is gone still opens with the plug-in on its track"
        grep -q "status: The saved instrument is missing: Doomed Piano.sf2" "$log" 2>/dev/null &&
            pass "the status text says the saved instrument is missing" ||
            { fail "no status text naming the missing instrument; status lines were:"; grep -o 'status: .*' "$log"; }
    else
        fail "the session did not reopen with the plug-in:"; cat "$work/open-doomed.out"
    fi
else
    fail "Ardour could not make and save a session with the plug-in:"; cat "$work/make-doomed.out"
fi

((failures == 0)) && { echo "the plug-in's state survives Ardour's save and reload"; exit 0; }
echo "$failures check(s) failed"
exit 1
