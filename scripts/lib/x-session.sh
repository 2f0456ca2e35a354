# Sourced by the window tests and the benchmarks: starts a private Xvfb server on a free
# display, and a window manager on it where asked, and stops both on exit.

# x_session_start [WxH]: the screen's size, 1280x800 unless given.
x_session_start() {
    local display_file size=${1:-1280x800}
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
        [[ -s "$display_file" ]] && break
        sleep 0.1
    done
    export DISPLAY=":$(cat "$display_file")"
    rm -f "$display_file"
    [[ "$DISPLAY" != ":" ]] || { echo "Xvfb did not start"; return 1; }
    echo "Xvfb on $DISPLAY"
}

# The framework's own windows need a window manager on a bare X server: twm.
x_window_manager_start() {
    twm >/dev/null 2>&1 &
    wm_pid=$!
}

x_session_stop() {
    if [[ -n "${wm_pid:-}" ]] && kill "$wm_pid" 2>/dev/null; then wait "$wm_pid" 2>/dev/null || true; fi
    if [[ -n "${xvfb_pid:-}" ]] && kill -0 "$xvfb_pid" 2>/dev/null; then
        kill "$xvfb_pid"
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}

# Waits up to 10 s for a window with the given name to map; prints its id.
x_wait_for_window() {
    local name=$1 id=""
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n 1 || true)
        [[ -n "$id" ]] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}

# Writes a PNG of the whole screen.
x_screenshot() {
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$1"
}
