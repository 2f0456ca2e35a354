#!/usr/bin/env bash
# Runs the built LV2 plug-in in jalv on a dummy JACK server, with its ports wired into the
# graph, and checks that it registers its ports and exits cleanly on SIGINT.
#
#   tests/formats/jalv.sh <folder holding the .lv2 bundle> <plug-in URI>
set -euo pipefail
lv2_dir=$1
uri=$2
source "$(dirname "$0")/../../scripts/lib/jack-session.sh"
jack_session_start

# jalv runs until this script interrupts it; the bound is only for a jalv that never starts.
jalv_log=$(mktemp)
LV2_PATH="$lv2_dir" timeout --preserve-status -s INT 120 jalv -i "$uri" </dev/null >"$jalv_log" 2>&1 &
jalv_pid=$!

# Its ports come once it has loaded the plug-in: on a busy machine, seconds later.
ports=""
for _ in $(seq 300); do
    ports=$(jack_lsp 2>/dev/null | grep "^KIV ZURUR:" || true)
    [[ $(echo "$ports" | grep -c audio_out) -ge 2 ]] && break
    kill -0 "$jalv_pid" 2>/dev/null || break
    sleep 0.1
done
echo "jalv registered:"; echo "$ports"
if [[ $(echo "$ports" | grep -c "audio_") -ne 4 ]]; then
    kill "$jalv_pid" 2>/dev/null || true
    cat "$jalv_log"
    echo "FAIL: expected two audio inputs and two audio outputs"; exit 1
fi
jack_connect system:capture_1 "KIV ZURUR:audio_in_1"
jack_connect system:capture_2 "KIV ZURUR:audio_in_2"
jack_connect "KIV ZURUR:audio_out_1" system:playback_1
jack_connect "KIV ZURUR:audio_out_2" system:playback_2

# A second of audio through the wired plug-in, then the interrupt a user's Ctrl-C sends.
sleep 1
kill -INT "$jalv_pid"
status=0
wait "$jalv_pid" || status=$?
cat "$jalv_log"
rm -f "$jalv_log"
if [[ $status -ne 0 ]]; then
    echo "FAIL: jalv exited with status $status"; exit 1
fi
echo "jalv ran the plug-in and exited cleanly"
