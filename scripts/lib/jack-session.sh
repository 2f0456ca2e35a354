# Sourced by the host-test scripts: starts a private JACK server on the dummy driver, so the
# tests need no sound card and cannot disturb a server the user runs, and stops it on exit.
#
# A JACK server enters its name in the machine's one registry of servers (shared memory, room
# for 8 on the whole machine) and takes it out as it exits. A server that is killed (SIGKILL,
# a crash, a machine's run killed from outside) leaves its entry behind, and an entry is taken
# back only by the next server of the same name: servers named afresh each time (a process
# id in the name) fill the registry for good after eight such deaths, and then no JACK server
# starts on the machine at all, ours or anyone's. So our servers take their names from a few
# slots per user, "kiv-test-UID-0" to "-3", the first that no running server holds, and a stop
# asks the server to exit (SIGTERM) and gives it the time to.

jack_session_slots=4
# How long a server that was asked to exit gets before it is killed.
jack_session_grace_seconds=20

jack_session_start() {
    jack_log=$(mktemp)
    trap jack_session_stop EXIT
    local slot _
    for slot in $(seq 0 $((jack_session_slots - 1))); do
        export JACK_DEFAULT_SERVER="kiv-test-$(id -u)-$slot"
        # Another run's server of that name answers: the slot is taken.
        jack_lsp >/dev/null 2>&1 && continue
        jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$jack_log" 2>&1 &
        jack_pid=$!
        # A server starting on a busy machine answers when the scheduler lets it.
        for _ in $(seq 300); do
            if jack_lsp >/dev/null 2>&1; then return 0; fi
            kill -0 "$jack_pid" 2>/dev/null || break
            sleep 0.1
        done
        # One that ended at once found its name taken by a run that started beside this one.
        if ! kill -0 "$jack_pid" 2>/dev/null && grep -q "already active" "$jack_log"; then
            wait "$jack_pid" 2>/dev/null || true
            jack_pid=""
            continue
        fi
        break
    done
    echo "JACK server did not start:"; cat "$jack_log"
    return 1
}

# SIGTERM, and the server's own time to take its name out of the registry; SIGKILL only for a
# server that has not ended by then, so a stop never waits for ever.
jack_session_stop() {
    if [[ -n "${jack_pid:-}" ]] && kill "$jack_pid" 2>/dev/null; then
        for _ in $(seq $((jack_session_grace_seconds * 10))); do
            kill -0 "$jack_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$jack_pid" 2>/dev/null || true
        wait "$jack_pid" 2>/dev/null || true
    fi
    jack_pid=""
    rm -f "${jack_log:-}"
}
