# Sourced by scripts that try the tests as a shared machine runs them: load_start starts one
# spinning process per core at the same priority as the tests, as other people's jobs on a
# shared machine do, and load_stop ends them. A race that needs the scheduler to be late
# shows up under this load where an idle machine hides it.

load_start() {
    load_pids=()
    local cores
    cores=$(nproc)
    for _ in $(seq "$cores"); do
        bash -c 'while :; do :; done' &
        load_pids+=("$!")
    done
    echo "load: $cores spinning processes (${load_pids[*]})"
}

load_stop() {
    local pid
    for pid in "${load_pids[@]:-}"; do
        [[ -n "$pid" ]] || continue
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    done
    load_pids=()
}
