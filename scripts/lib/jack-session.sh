# Sourced by the host-test scripts: starts a private JACK server on the dummy driver, so the
# tests need no sound card and cannot disturb a server the user runs, and stops it on exit.

jack_session_start() {
    export JACK_DEFAULT_SERVER="kiv-test-$$"
    jack_log=$(mktemp)
    jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$jack_log" 2>&1 &
    jack_pid=$!
    trap jack_session_stop EXIT
    for _ in $(seq 50); do
        if jack_lsp >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    echo "JACK server did not start:"; cat "$jack_log"
    return 1
}

jack_session_stop() {
    if [[ -n "${jack_pid:-}" ]] && kill -0 "$jack_pid" 2>/dev/null; then
        kill "$jack_pid"
        wait "$jack_pid" 2>/dev/null || true
    fi
    rm -f "${jack_log:-}"
}
