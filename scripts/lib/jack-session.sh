# Sourced by the host-test scripts: starts a private JACK server on the dummy driver, so the
# tests need no sound card and cannot disturb a server the user runs, and stops it on exit.

jack_session_start() {
    export JACK_DEFAULT_SERVER="kiv-test-$$"
    jack_log=$(mktemp)
    jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$jack_log" 2>&1 &
    jack_pid=$!
    trap jack_session_stop EXIT
    # A server starting on a busy machine answers when the scheduler lets it.
    for _ in $(seq 300); do
        if jack_lsp >/dev/null 2>&1; then return 0; fi
        kill -0 "$jack_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "JACK server did not start:"; cat "$jack_log"
    return 1
}

# SIGTERM, then SIGKILL after a few seconds: a stop never waits for ever.
jack_session_stop() {
    if [[ -n "${jack_pid:-}" ]] && kill "$jack_pid" 2>/dev/null; then
        for _ in $(seq 30); do
            kill -0 "$jack_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$jack_pid" 2>/dev/null || true
        wait "$jack_pid" 2>/dev/null || true
    fi
    jack_pid=""
    rm -f "${jack_log:-}"
}
