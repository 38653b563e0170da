#!/usr/bin/env bash
# Starts the standalone program under a virtual display and checks that it is still running after
# 3 seconds with a top-level window named "Sondrel", and that its first start in an empty home wrote the
# starter bank it carries and plays it.
set -u
app="$1"
source "$(dirname "$0")/virtual-display.sh"
home=$(mktemp -d)
pid=
xvfb_pid=
trap 'kill $pid $xvfb_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$home"' EXIT
start_virtual_display 1280x800x24 || exit 1
HOME="$home" DISPLAY="$display" "$app" >"$home/out.log" 2>&1 &
pid=$!
sleep 3
if ! kill -0 "$pid" 2>/dev/null; then
    echo "standalone exited early:"; cat "$home/out.log"; exit 1
fi
if ! DISPLAY="$display" xwininfo -root -tree | grep -q '"Sondrel"'; then
    echo "no window named Sondrel"; DISPLAY="$display" xwininfo -root -tree | head -30; exit 1
fi
echo "standalone running with a window named Sondrel"
data="$home/.config/Tallowmere"
if [[ ! -f "$data/IncludedSoundFonts/Starter Sounds.sf2" ]]; then
    echo "the first start wrote no starter bank:"; ls -R "$data" 2>&1 | head -20; exit 1
fi
for _ in $(seq 50); do grep -q "status: Loaded Starter Sounds.sf2" "$data/debug.log" 2>/dev/null && break; sleep 0.1; done
if ! grep -q "status: Loaded Starter Sounds.sf2" "$data/debug.log" 2>/dev/null; then
    echo "the first start did not load the starter bank; status lines were:"
    grep "status: " "$data/debug.log" 2>/dev/null | tail -5; exit 1
fi
echo "first start: the starter bank carried in the program was written and loaded"
