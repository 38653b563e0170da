#!/usr/bin/env bash
# Screenshots of the standalone program's window under a virtual display, one per tab, once the starter
# sounds have loaded. Needs Xvfb, xdotool, xwd (x11-apps) and python3 (scripts/install-deps.sh with
# SONDREL_WITH_TEST_MATERIAL=1 installs them).
#
# Usage: scripts/screenshots.sh [path/to/Sondrel] [output folder] [theme: classic|modern]
# Writes play.png, sound.png, library.png and settings.png (940 x 750 each) into the output folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
app="${1:-$here/../build/Sondrel_artefacts/Release/Standalone/Sondrel}"
out="${2:-$here/../build/screenshots}"
theme="${3:-classic}"
starter="$(dirname "$app")/../../../IncludedSoundFonts/Starter Sounds.sf2"
[[ -f "$starter" ]] || starter="$here/../build/IncludedSoundFonts/Starter Sounds.sf2"
mkdir -p "$out"

home=$(mktemp -d)
# The starter bank where the program looks for included sounds; a theme chosen before start-up.
mkdir -p "$home/.config/Tallowmere/IncludedSoundFonts"
cp "$starter" "$home/.config/Tallowmere/IncludedSoundFonts/"
if [[ "$theme" == modern ]]; then
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<CantrelState editorTheme="1"/>\n' \
        >"$home/.config/Tallowmere/library_state.xml"
fi

source "$here/jack-test-server.sh"
source "$here/virtual-display.sh"
pid=
jackd_pid=
xvfb_pid=
trap '[[ -n "$pid" ]] && stop $pid; jack_stop_test_server; [[ -n "$xvfb_pid" ]] && stop $xvfb_pid; rm -rf "$home"' EXIT
start_virtual_display 1280x900x24
# A machine without a sound card gets a dummy JACK server of its own, so the program has an output to open
# (without one, the keyboard strip says that no output is open).
if command -v jackd >/dev/null && [[ -z "${SONDREL_SHOTS_NO_JACK:-}" ]]; then
    export JACK_DEFAULT_SERVER="$(jack_test_server_name "$(cd "$(dirname "$app")" && pwd)" shots)"
    jack_start_test_server "$home/jackd.log" -r 48000 -p 512 || echo "going on without JACK"
fi
sleep 1
export DISPLAY="$display"
HOME="$home" XDG_CONFIG_HOME="$home/.config" "$app" >"$home/out.log" 2>&1 &
pid=$!

window=
for _ in $(seq 1 50); do
    window=$(xdotool search --onlyvisible --name '^Sondrel$' 2>/dev/null | head -1 || true)
    [[ -n "$window" ]] && break
    sleep 0.2
done
[[ -n "$window" ]] || { echo "no window named Sondrel"; cat "$home/out.log"; exit 1; }
sleep 1

# The editor sits at the bottom of the standalone window (its option bar is above it).
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "standalone window ${WIDTH}x${HEIGHT}"
left=$(((WIDTH - 940) / 2))
top=$((HEIGHT - 750 - (WIDTH - 940) / 2))

click() { xdotool mousemove --window "$window" $((left + $1)) $((top + $2)) click 1; sleep "${3:-0.6}"; }
shoot() {
    xwd -silent -id "$window" -out "$home/shot.xwd"
    python3 "$here/xwd-to-png.py" "$home/shot.xwd" "$out/$1.png" "$left" "$top" 940 750
    echo "wrote $out/$1.png"
}

# A first start plays the starter bank by itself; the Library Browser shows it chosen.
sleep 2
click 701 52
shoot library
click 437 52
shoot play
click 555 52
shoot sound
click 854 52
shoot settings
