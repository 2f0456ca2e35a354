#!/usr/bin/env bash
# kiv_log on a real JACK server (the dummy driver): a client playing a known signal into it
# (JACK's example client: a sine of a 200-sample period at 0.2 of full scale on two ports); the client stopped (dead air)
# and started again (connected again by itself); the server stopped (input lost) and started
# again (joined again by itself, the time between a gap); a 5.1 feed of six ports, in the order
# --channel-order gives, and three ports whose order nothing gives refused.
#
#   tests/feeds/kiv-log-jack.sh <kiv_log> <work folder>
set -euo pipefail
log=$(realpath "$1")
work=$2
source "$(dirname "$0")/../../scripts/lib/jack-session.sh"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

jack_session_start
players=()
player() {
    jack_simple_client >>player.log 2>&1 &
    player_pid=$!
    players+=("$player_pid")
}
player
"$log" --jack jack_simple_client:output1,jack_simple_client:output2 --out log --name studio --silence-for 3 --input-lost-after 2 --clear-after 1 2>kiv_log.err &
logger=$!
stop_all() { kill "$logger" "${players[@]}" 2>/dev/null || true; jack_session_stop; }
trap stop_all EXIT

# A deadline for each step to show, not a measure of speed.
wait_for() {
    local what=$1
    shift
    for _ in $(seq 1200); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    echo "kiv-log-jack: gave up waiting for $what" >&2
    cat kiv_log.err >&2
    return 1
}
rows() { cat log/*/"$1" 2>/dev/null | grep -c "$2" || true; }
has() { (($(rows "$1" "$2") >= ${3:-1})); }

# The sine, measured: its sample peak is 0.2 of full scale.
wait_for "three seconds of the sine" has seconds.csv ',-13.98,-13.98,' 3
# The player stopped: its ports are gone, the feed silent.
kill "$player_pid"
wait "$player_pid" 2>/dev/null || true
wait_for "the dead-air alarm" has alarms.csv ',silence,raised,'
told_missing() { grep -q "has no port jack_simple_client:output1, jack_simple_client:output2" kiv_log.err; }
wait_for "the missing ports told" told_missing
# Started again: kiv_log connects to its ports again, the sine comes back, the alarm clears.
player
wait_for "the dead-air alarm cleared" has alarms.csv ',silence,cleared,'
# The server stopped: no audio at all, then the server back and the player with it.
kill "$player_pid"
jack_session_stop
wait_for "the input-lost alarm" has alarms.csv ',input_lost,raised,'
jack_session_start
player
joined_twice() { (($(grep -c "joined the JACK server" kiv_log.err) >= 2)); }
wait_for "the server joined again" joined_twice
heard_before=$(rows seconds.csv ',-13.98,-13.98,')
wait_for "the sine after the server came back" has seconds.csv ',-13.98,-13.98,' $((heard_before + 2))
wait_for "the input-lost alarm cleared" has alarms.csv ',input_lost,cleared,'
kill -TERM "$logger"
status=0
wait "$logger" || status=$?
((status == 143)) || { echo "kiv-log-jack: kiv_log ended with $status, not 143 on SIGTERM" >&2; cat kiv_log.err >&2; exit 1; }

# Ports say no positions: more than two need their order, which then places each channel.
status=0
"$log" --jack jack_simple_client:output1,jack_simple_client:output2,jack_simple_client:output1 --out log3 2>three.err || status=$?
((status == 2)) && grep -q "come in an order nothing says" three.err || { echo "kiv-log-jack: three ports without an order: status $status" >&2; cat three.err >&2; exit 1; }
ports=jack_simple_client:output1,jack_simple_client:output2
"$log" --jack "$ports,$ports,$ports" --channel-order 5.1 --out log51 2>kiv_log.err &
logger=$!
surround_rows() { cat log51/*/seconds.csv 2>/dev/null | grep -c ',-13.98,-13.98,-13.98,-13.98,-13.98,-13.98,' || true; }
heard_surround() { (($(surround_rows) >= 2)); }
wait_for "two seconds of the sine on six channels" heard_surround
kill -TERM "$logger"
wait "$logger" || true
header=$(head -q -n 1 log51/*/seconds.csv)
grep -q '^time,tenths,momentary_max_lufs,short_term_lufs,true_peak_L_dbtp,true_peak_R_dbtp,true_peak_C_dbtp,true_peak_LFE_dbtp,true_peak_Ls_dbtp,true_peak_Rs_dbtp,' <<<"$header" ||
    { echo "kiv-log-jack: the 5.1 seconds.csv has another header: $header" >&2; exit 1; }

python3 - <<'PY'
import csv, glob
rows = lambda name: [r for path in sorted(glob.glob(f"log/*/{name}")) for r in csv.DictReader(open(path, newline=""))]
gaps = [g["reason"] for g in rows("gaps.csv")]
assert "server lost" in gaps, gaps
# The input lost while the server was away: raised after the audio stopped coming, cleared
# after it was raised, both on one clock.
lost = [a for a in rows("alarms.csv") if a["alarm"] == "input_lost"]
assert [a["state"] for a in lost] == ["raised", "cleared"], lost
assert lost[0]["since"] < lost[0]["time"] <= lost[1]["time"], lost
# The sine as measured: 0.2 of full scale on both channels; two channels of mean square 0.02 at
# 240 Hz (K-weighting +0.03 dB there), -14.64 LUFS. A cycle the server missed makes the wave jump
# (a jump may overshoot the true peak, never go below the samples), and the seconds in which the
# player stopped or started hold less of it: every second it played through reads its sample
# peak, none reads louder than it, and the loudest reads it.
seconds = rows("seconds.csv")
sounding = [bool(r["sample_peak_left_dbfs"] or r["sample_peak_right_dbfs"]) for r in seconds]
# Seconds between two that heard it too: the player played through them.
heard = [r for k, r in enumerate(seconds) if 0 < k < len(seconds) - 1 and sounding[k - 1] and sounding[k] and sounding[k + 1]]
assert len(heard) >= 3, len(heard)
assert all(r["sample_peak_left_dbfs"] == r["sample_peak_right_dbfs"] == "-13.98" for r in heard), heard
assert all(float(r["true_peak_left_dbtp"]) >= -13.99 and float(r["true_peak_right_dbtp"]) >= -13.99 for r in heard), heard
momentary = [float(r["momentary_max_lufs"]) for r in heard if r["momentary_max_lufs"]]
assert abs(max(momentary) + 14.64) < 0.03, momentary
print(f"kiv_log on JACK: {len(heard)} seconds of the sine, the player and the server stopped and started again, gaps {gaps}")
PY
