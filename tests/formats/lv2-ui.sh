#!/usr/bin/env bash
# Opens the LV2 plug-in's own UI in jalv.gtk3 under Xvfb with a dummy JACK server, checks
# on a screenshot that it shows the whole editor, and that jalv exits cleanly. No window
# manager: jalv's GTK window maps on a bare X server.
#
#   tests/formats/lv2-ui.sh <folder holding the .lv2 bundle> <plug-in URI> <kiv_host> <screenshot.png>
set -euo pipefail
lv2_dir=$1
uri=$2
host=$3
shot=$4
here="$(dirname "$0")"
source "$here/../../scripts/lib/x-session.sh"
source "$here/../../scripts/lib/jack-session.sh"

cleanup() {
    if [[ -n "${jalv_pid:-}" ]] && kill "$jalv_pid" 2>/dev/null; then wait "$jalv_pid" 2>/dev/null || true; fi
    jack_session_stop
    x_session_stop
}
x_session_start
jack_session_start
trap cleanup EXIT

LV2_PATH="$lv2_dir" timeout --preserve-status -s INT 120 jalv.gtk3 "$uri" </dev/null >/dev/null 2>&1 &
jalv_pid=$!

window=$(x_wait_for_window "KIV ZURUR") || { echo "FAIL: no window appeared"; exit 1; }
echo "window $window: $(xdotool getwindowgeometry "$window" | tr '\n' ' ')"
x_screenshot_until "$shot" 30 "$host" --find-editor || { echo "FAIL: the editor was not shown within 30 s"; exit 1; }

kill -INT "$jalv_pid"
status=0
wait "$jalv_pid" || status=$?
jalv_pid=""
[[ $status -eq 0 ]] || { echo "FAIL: jalv.gtk3 exited with status $status"; exit 1; }
echo "jalv.gtk3 showed the editor and exited cleanly"
