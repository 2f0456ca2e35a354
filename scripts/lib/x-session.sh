# Sourced by the window tests and the benchmarks: starts a private Xvfb server on a free
# display, and a window manager on it where asked, and stops both on exit.
#
# The session never waits for a person and never reads the user's own configuration:
# - The server admits only clients holding the session's own key (a fresh MIT cookie in an
#   authority file of its own, as XAUTHORITY): a program elsewhere on the machine that names
#   the display, or falls back on :0, is refused instead of putting its windows on it.
# - Its only fonts are the server's built-in ones, so what the window manager can draw is the
#   same on every machine, whatever font packages it has.
# - The window manager is twm with a configuration written here: windows without a position
#   of their own are placed at once (twm's default asks a person to place them, holding the
#   whole server until a mouse button is pressed), and nothing it does grabs the server.
# - Stopping sends SIGTERM, then SIGKILL after a few seconds: twm acts on SIGTERM only from
#   its event loop, so a twm caught anywhere else would be waited on for ever.

source "$(dirname "${BASH_SOURCE[0]}")/stop-process.sh"

# How long a stopped session's processes get before they are killed.
x_session_grace_seconds=3

# x_session_start [WxH]: the screen's size, 1280x800 unless given.
x_session_start() {
    local display_file size=${1:-1280x800}
    x_session_dir=$(mktemp -d)
    display_file=$x_session_dir/display
    export XAUTHORITY=$x_session_dir/authority
    # A key of 128 random bits, written before the server starts: it reads the file once.
    : >"$XAUTHORITY"
    xauth -q -f "$XAUTHORITY" add :0 . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -auth "$XAUTHORITY" -fp built-ins \
        3>"$display_file" >"$x_session_dir/server.log" 2>&1 &
    xvfb_pid=$!
    # A server starting on a busy machine answers when the scheduler lets it: up to 30 s.
    local _
    for _ in $(seq 300); do
        [[ -s "$display_file" ]] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    [[ -s "$display_file" ]] || { echo "Xvfb did not start:"; cat "$x_session_dir/server.log"; return 1; }
    export DISPLAY=":$(cat "$display_file")"
    # The key was filed under :0; the clients look it up under the display the server took.
    local key
    key=$(xauth -f "$XAUTHORITY" list :0 | awk '{ print $3 }')
    xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$key"
    echo "Xvfb on $DISPLAY"
}

# The framework's own windows need a window manager on a bare X server: twm, with the session's
# own configuration. Returns once twm manages the screen, so that no window of the test maps
# before it and escapes its placement.
x_window_manager_start() {
    cat >"$x_session_dir/twmrc" <<'EOF'
RandomPlacement
UsePPosition "on"
NoGrabServer
NoMenuShadows
NoIconManagers
DontMoveOff
TitleFont "fixed"
ResizeFont "fixed"
MenuFont "fixed"
IconFont "fixed"
IconManagerFont "fixed"
EOF
    twm -f "$x_session_dir/twmrc" >"$x_session_dir/twm.log" 2>&1 &
    wm_pid=$!
    local _
    for _ in $(seq 300); do
        x_window_manager_running && return 0
        kill -0 "$wm_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "twm did not start:"
    cat "$x_session_dir/twm.log"
    return 1
}

# True once a window manager holds the screen's redirection: then a client's own attempt to
# select it is refused. No X tool of the system asks this, so Xlib does, through Python's ctypes.
x_window_manager_running() {
    python3 - <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
refused = []
handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
handler = handler_type(lambda display, event: refused.append(1) or 0)
x.XSetErrorHandler(handler)
display = x.XOpenDisplay(None)
if not display:
    sys.exit(2)
substructure_redirect = 1 << 20
x.XSelectInput(display, x.XDefaultRootWindow(display), substructure_redirect)
x.XSync(display, 0)
x.XCloseDisplay(display)
sys.exit(0 if refused else 1)
PY
}

x_session_stop() {
    [[ -n "${wm_pid:-}" ]] && stop_process "$wm_pid" "$x_session_grace_seconds"
    [[ -n "${xvfb_pid:-}" ]] && stop_process "$xvfb_pid" "$x_session_grace_seconds"
    wm_pid="" xvfb_pid=""
    [[ -n "${x_session_dir:-}" ]] && rm -rf "$x_session_dir"
    x_session_dir=""
}

# Waits up to 30 s for a window with the given name to map (an app starting on a busy machine
# is slow); prints its id.
x_wait_for_window() {
    local name=$1 id="" _
    for _ in $(seq 300); do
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

# x_screenshot_until FILE SECONDS COMMAND...: screenshots into FILE until COMMAND, given the file
# as its last argument, accepts one, for at most SECONDS. A window shows its content once its
# program has painted it, which on a busy machine comes when the scheduler lets it. Returns the
# command's last status, its output that of the last try.
x_screenshot_until() {
    local file=$1 seconds=$2 output code
    shift 2
    local until=$((SECONDS + seconds))
    while :; do
        x_screenshot "$file"
        code=0
        output=$("$@" "$file" 2>&1) || code=$?
        if [[ $code -eq 0 || $SECONDS -ge $until ]]; then
            echo "$output"
            return $code
        fi
        sleep 0.2
    done
}
