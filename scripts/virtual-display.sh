# Sourced by the scripts that run the program under a virtual display (bash).

# Starts Xvfb on the first free display, which it picks itself (a display number chosen at random could
# meet another run's server or the lock a killed one left). Sets display (":N") and xvfb_pid; false when
# no display started. The argument is the screen's size, e.g. 1280x900x24.
start_virtual_display() {
    local number_file number i
    number_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
    xvfb_pid=$!
    # It writes the number once it takes connections.
    for i in $(seq 100); do
        [[ -s "$number_file" ]] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    number=$(tr -dc '0-9' <"$number_file")
    rm -f "$number_file"
    [[ -n "$number" ]] || { echo "FAIL: the virtual display did not start" >&2; return 1; }
    display=":$number"
}
