#!/usr/bin/env bash
# Opens the Standalone app in a real window under Xvfb and checks, on a screenshot, that it
# shows the whole 760 x 470 editor. The framework's own windows need a window manager on a
# bare X server, so the session's twm runs beside it.
#
#   tests/formats/standalone-window.sh <standalone executable> <kiv_host> <screenshot.png>
set -euo pipefail
app=$1
host=$2
shot=$3
here="$(dirname "$0")"
source "$here/../../scripts/lib/x-session.sh"

stop() {
    if [[ -n "${1:-}" ]] && kill "$1" 2>/dev/null; then wait "$1" 2>/dev/null || true; fi
}
cleanup() {
    stop "${app_pid:-}"
    x_session_stop
}
trap cleanup EXIT
x_session_start
x_window_manager_start
"$app" >/dev/null 2>&1 &
app_pid=$!

window=$(x_wait_for_window "KIV ZURUR") || { echo "FAIL: no window appeared"; exit 1; }
echo "window $window: $(xdotool getwindowgeometry "$window" | tr '\n' ' ')"
x_screenshot_until "$shot" 30 "$host" --find-editor || { echo "FAIL: the editor was not shown within 30 s"; exit 1; }
kill -0 "$app_pid" || { echo "FAIL: the app has quit"; exit 1; }
