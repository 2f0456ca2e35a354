# Sourced by the session scripts (X, JACK): stops a process of theirs without ever waiting for ever.

# stop_process PID SECONDS: SIGTERM, the process's own time to end (a server taking its name out
# of a registry, say), and SIGKILL for one still there after SECONDS; then reaps it.
stop_process() {
    local pid=$1 seconds=$2 _
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq $((seconds * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
