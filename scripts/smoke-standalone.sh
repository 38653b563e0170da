#!/usr/bin/env bash
# Starts the standalone program under a virtual display and checks that it is still running after
# 3 seconds with a top-level window named "Sondrel".
set -u
app="$1"
display=":$((90 + RANDOM % 100))"
home=$(mktemp -d)
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $pid $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$home"' EXIT
sleep 1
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
