# Sourced by the scripts that run a dummy JACK server of their own (bash).
#
# JACK keeps one registry of servers for the whole machine, with room for eight. A server stopped hard
# (kill -9, a test timing out), and now and then one stopped politely under a client that went first,
# leaves its entry behind, with its shared memory (about 100 MB); once eight are left every new server
# fails with "Too many servers already active", whatever its name. Servers here are therefore named after
# the build folder (a stale entry of the same name is taken back), and the registry is cleared when no
# JACK server runs on the machine at all, since every entry in it is then stale: after each test server,
# and before starting one if the registry is full.

# Ends the given processes: politely, then for good after five seconds.
stop() {
    local p i
    for p in "$@"; do kill "$p" 2>/dev/null || true; done
    for i in $(seq 50); do
        local alive=0
        for p in "$@"; do kill -0 "$p" 2>/dev/null && alive=1; done
        ((alive)) || break
        sleep 0.1
    done
    for p in "$@"; do kill -9 "$p" 2>/dev/null || true; done
    # Under set -e neither a process already gone nor one's exit status may end the caller's clean-up.
    wait "$@" 2>/dev/null || true
}

# A server name that is the same for every run of one build (given a folder of the build) and differs
# between builds, so two builds' tests never share a server.
jack_test_server_name() {
    echo "sondrel-$2-$(echo "$1" | cksum | cut -d' ' -f1)"
}

# Clears JACK's shared state when it only holds servers that are gone. True if anything was cleared.
jack_clear_stale_registry() {
    pgrep -x 'jackd|jackdbus' >/dev/null 2>&1 && return 1
    [[ -e /dev/shm/jack-shm-registry ]] || return 1
    rm -f /dev/shm/jack-shm-registry /dev/shm/jack-"$(id -u)"-* /dev/shm/jack_sem.* 2>/dev/null
    find /dev/shm -maxdepth 1 -type s -name 'jack_*' -user "$(id -u)" -delete 2>/dev/null
    return 0
}

# Starts a dummy server named $JACK_DEFAULT_SERVER (which must be exported), writing its output to the
# given log; further arguments go to the dummy driver. Sets jackd_pid, and realtime to the scheduling
# options the server was given; true once the server answers.
jack_start_test_server() {
    local log="$1"
    shift
    local attempt
    # Real-time scheduling where the machine allows it, as a musician's system runs JACK: without it every
    # busy moment of the machine shows up as an xrun of whichever client happens to be running.
    if chrt -f 10 true 2>/dev/null; then realtime=(-R -P 70); else realtime=(--no-realtime); fi
    for attempt in 1 2; do
        jackd "${realtime[@]}" -n "$JACK_DEFAULT_SERVER" -d dummy "$@" >"$log" 2>&1 &
        jackd_pid=$!
        jack_wait -w -t 10 >/dev/null 2>&1 && return 0
        stop "$jackd_pid"
        jackd_pid=""
        if ((attempt == 1)) && grep -q "Too many servers" "$log" && jack_clear_stale_registry; then
            echo "    JACK's registry of servers was full of servers that are gone: cleared it" >&2
            continue
        fi
        break
    done
    echo "FAIL: the dummy JACK server did not start:" >&2
    sed 's/^/    /' "$log" >&2
    return 1
}

# Stops the server jack_start_test_server started (after its clients), and clears what it left.
jack_stop_test_server() {
    [[ -n "${jackd_pid:-}" ]] || return 0
    stop "$jackd_pid"
    jackd_pid=""
    jack_clear_stale_registry || true
}
