# Sourced by the host-test scripts: starts a private JACK server on the dummy driver, so the
# tests need no sound card and cannot disturb a server the user runs, and stops it on exit.
#
# A JACK server enters its name in the machine's one registry of servers (shared memory, room
# for 8 on the whole machine) and takes it out as it exits. A server that is killed (SIGKILL,
# a crash, a machine's run killed from outside) leaves its entry behind, and an entry is taken
# back only by the next server of the same name: servers named afresh each time (a process
# id in the name) fill the registry for good after eight such deaths, and then no JACK server
# starts on the machine at all, ours or anyone's. So our servers take their names from a few
# slots per user, "kiv-test-UID-0" to "-3", and a stop asks the server to exit (SIGTERM) and
# gives it the time to. A slot is taken by a lock on a file of its own (flock), which the
# session's shell and what it starts hold until all have ended, so two runs side by side never
# start servers of one name (the second would see the first's answer as its own). A server
# started again by the same script keeps the slot, and so its name: the clients that waited
# for it find it again.

source "$(dirname "${BASH_SOURCE[0]}")/stop-process.sh"

jack_session_slots=4
# How long a server that was asked to exit gets before it is killed.
jack_session_grace_seconds=20

jack_session_start() {
    jack_log=$(mktemp)
    trap jack_session_stop EXIT
    local slot _ slots
    # The slot this script holds already, or each in turn.
    slots=$(seq 0 $((jack_session_slots - 1)))
    [[ -n "${jack_lock_fd:-}" ]] && slots=$jack_slot
    for slot in $slots; do
        if [[ -z "${jack_lock_fd:-}" ]]; then
            exec {jack_lock_fd}>>"${TMPDIR:-/tmp}/kiv-jack-$(id -u)-$slot.lock" || continue
            if ! flock -n "$jack_lock_fd"; then
                exec {jack_lock_fd}>&-
                jack_lock_fd=""
                continue
            fi
            export JACK_DEFAULT_SERVER="kiv-test-$(id -u)-$slot"
            # A server of that name that answers belongs to no session of ours: leave it the slot.
            if jack_lsp >/dev/null 2>&1; then
                exec {jack_lock_fd}>&-
                jack_lock_fd=""
                continue
            fi
            jack_slot=$slot
        fi
        jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$jack_log" 2>&1 &
        jack_pid=$!
        # A server starting on a busy machine answers when the scheduler lets it.
        for _ in $(seq 300); do
            if jack_lsp >/dev/null 2>&1; then return 0; fi
            kill -0 "$jack_pid" 2>/dev/null || break
            sleep 0.1
        done
        break
    done
    echo "FAIL: JACK server did not start: $(grep -m 1 . "$jack_log" || echo "every slot is taken")"
    cat "$jack_log"
    return 1
}

# SIGTERM, and the server's own time to take its name out of the registry; SIGKILL only for a
# server that has not ended by then, so a stop never waits for ever. The slot stays the
# script's until it exits.
jack_session_stop() {
    [[ -n "${jack_pid:-}" ]] && stop_process "$jack_pid" "$jack_session_grace_seconds"
    jack_pid=""
    rm -f "${jack_log:-}"
}
