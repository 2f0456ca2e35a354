#!/usr/bin/env bash
# Runs the built LV2 plug-in in jalv on a dummy JACK server for a few seconds, with its ports
# wired into the graph, and checks that it registers its ports and exits cleanly on SIGINT.
#
#   tests/formats/jalv.sh <folder holding the .lv2 bundle> <plug-in URI>
set -euo pipefail
lv2_dir=$1
uri=$2
source "$(dirname "$0")/../../scripts/lib/jack-session.sh"
jack_session_start

jalv_log=$(mktemp)
LV2_PATH="$lv2_dir" timeout --preserve-status -s INT 5 jalv -i "$uri" </dev/null >"$jalv_log" 2>&1 &
jalv_pid=$!

ports=""
for _ in $(seq 30); do
    ports=$(jack_lsp 2>/dev/null | grep "^KIV ZURUR:" || true)
    [[ $(echo "$ports" | grep -c audio_out) -ge 2 ]] && break
    sleep 0.1
done
echo "jalv registered:"; echo "$ports"
jack_connect system:capture_1 "KIV ZURUR:audio_in_1"
jack_connect system:capture_2 "KIV ZURUR:audio_in_2"
jack_connect "KIV ZURUR:audio_out_1" system:playback_1
jack_connect "KIV ZURUR:audio_out_2" system:playback_2

status=0
wait "$jalv_pid" || status=$?
cat "$jalv_log"
rm -f "$jalv_log"
if [[ $(echo "$ports" | grep -c "audio_") -ne 4 ]]; then
    echo "FAIL: expected two audio inputs and two audio outputs"; exit 1
fi
if [[ $status -ne 0 ]]; then
    echo "FAIL: jalv exited with status $status"; exit 1
fi
echo "jalv ran the plug-in and exited cleanly"
