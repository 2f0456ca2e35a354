# Sourced by scripts that try the tests as a shared machine runs them. load_start starts, at the
# tests' own priority, what other people's work does to such a machine:
# - one spinning process per core, so that a race that needs the scheduler to be late shows;
# - short-lived processes by the hundred a second (builds, shells, cron jobs), so that /proc's
#   listing changes under whoever reads it;
# - disk writes of 64 MB at a time, each flushed to the disk, into the given folder;
# - other programs' windows on every X server the calling script's tests start
#   (scripts/lib/foreign-windows.py).
# load_stop ends them all.

# load_start FOLDER
load_start() {
    local folder=$1 cores
    load_pids=()
    load_folder=$folder
    mkdir -p "$folder"
    cores=$(nproc)
    for _ in $(seq "$cores"); do
        bash -c 'while :; do :; done' &
        load_pids+=("$!")
    done
    bash -c 'while :; do for _ in $(seq 20); do /bin/true & done; wait; sleep 0.05; done' &
    load_pids+=("$!")
    bash -c 'while :; do dd if=/dev/zero of="$1/disk-load" bs=1M count=64 conv=fsync status=none; rm -f "$1/disk-load"; done' \
        disk-load "$folder" &
    load_pids+=("$!")
    python3 "$(dirname "${BASH_SOURCE[0]}")/foreign-windows.py" "$$" &
    load_pids+=("$!")
    echo "load: $cores spinning processes, short-lived processes by the hundred a second, 64 MB flushed writes in turn, other programs' windows on the tests' displays"
}

load_stop() {
    local pid
    for pid in "${load_pids[@]:-}"; do
        [[ -n "$pid" ]] || continue
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    done
    load_pids=()
    [[ -n "${load_folder:-}" ]] && rm -f "$load_folder/disk-load"
}
