#!/usr/bin/env bash
# The test command's own machinery, which every other test relies on to fail instead of hanging:
# - the time limit: a status passed on; a test past its limit reported with a "TIMEOUT:" line and
#   where each thread waited, ended with whatever it started (a process that ignores SIGTERM
#   too), status 124; a test's leftovers named and ended; the summary's line for each;
# - the X session: a key of its own (a client without it is refused), a window manager that
#   places a window without a position of its own at once, leaving the server free for others,
#   and a stop that does not wait on a process that ignores SIGTERM;
# - the JACK session: servers that were killed do not keep the next one from starting.
#
#   tests/support/test-harness.sh <work folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
rm -rf "$work"
mkdir -p "$work"
cd "$work"
source "$here/../../scripts/lib/test-report.sh"
source "$here/../../scripts/lib/x-session.sh"
limit() { python3 "$here/time-limit.py" "$@"; }
status=0
fail() { echo "FAIL: $*"; status=1; }

# expect_status NAME EXPECTED COMMAND...
expect_status() {
    local name=$1 expected=$2 code=0
    shift 2
    "$@" >"$name.out" 2>&1 || code=$?
    [[ $code -eq $expected ]] || fail "$name: status $code, not $expected: $(head -c 400 "$name.out")"
}

expect_status passes-status 3 limit 20 passes-status -- bash -c 'exit 3'

# A test that hangs, with a child that ignores SIGTERM; its marker names its processes.
marker="kiv-harness-$$-hang"
expect_status hangs 124 limit 2 hangs -- bash -c "bash -c 'trap \"\" TERM; exec -a $marker-stubborn sleep 1000' & exec -a $marker-main sleep 1000"
grep -q "^TIMEOUT: hangs ran past its time limit of 2 s" hangs.out || fail "no TIMEOUT line: $(head -c 400 hangs.out)"
# Each sleeping thread, by its kernel wait channel or by its stack (whichever the machine lets
# a process read).
[[ $(grep -c "^  waiting: .*nanosleep" hangs.out) -ge 2 ]] || fail "not every thread's wait shown: $(grep waiting hangs.out)"
pgrep -f "$marker" >/dev/null && fail "processes of a timed-out test are still running: $(pgrep -af "$marker")"
summary=$(first_report_line <hangs.out)
[[ $summary == "TIMEOUT: hangs"* && $(grep -c "waiting:" <<<"$summary") -ge 2 ]] || fail "the summary of a timeout: $summary"

marker="kiv-harness-$$-leftover"
expect_status leaves 0 limit 20 leaves -- bash -c "exec -a $marker sleep 1000 & true"
grep -q "^time-limit: leaves ended with 1 processes still running; ended them: .*$marker" leaves.out || fail "the leftover was not named: $(cat leaves.out)"
pgrep -f "$marker" >/dev/null && fail "a test's leftover is still running"

# GoogleTest's line for an exception names no place; what was thrown is on the next line.
summary=$(printf '[ RUN      ] A.B\nunknown file: Failure\nC++ exception with description "boom" thrown in the test body.\n' | first_report_line)
[[ $summary == 'unknown file: Failure: C++ exception with description "boom" thrown in the test body.' ]] || fail "the summary of an exception: $summary"

# The X session.
trap x_session_stop EXIT
x_session_start 800x600 >/dev/null
XAUTHORITY=/dev/null timeout 10 xdpyinfo >/dev/null 2>&1 && fail "a client without the session's key was let in"
x_window_manager_start
xlogo >/dev/null 2>&1 &
logo=$!
x_wait_for_window xlogo >/dev/null || fail "twm did not map a window that asks for no position"
timeout 10 xdpyinfo >/dev/null || fail "the server did not answer another client while a window was placed"
kill "$logo"
wait "$logo" 2>/dev/null || true
bash -c 'trap "" TERM; while :; do sleep 0.1; done' &
stubborn=$!
start=$SECONDS
stop_process "$stubborn" "$x_session_grace_seconds"
kill -0 "$stubborn" 2>/dev/null && fail "a process that ignores SIGTERM was not stopped"
((SECONDS - start <= x_session_grace_seconds + 2)) || fail "stopping took $((SECONDS - start)) s"

x_session_stop
trap - EXIT

# JACK servers killed (as a crash or a run killed from outside kills them) leave their entries
# in the machine's registry, which holds eight: nine test scripts in a row, each of which has
# its server killed, must all get one.
jack_lib=$here/../../scripts/lib/jack-session.sh
for round in $(seq 9); do
    if ! bash -c 'source "$1"; trap - EXIT; jack_session_start && kill -KILL "$jack_pid"' killed "$jack_lib" >"jack-$round.out" 2>&1; then
        fail "JACK session $round did not start after $((round - 1)) killed servers: $(head -n 1 "jack-$round.out")"
        break
    fi
done
# One more, stopped as the sessions are: its entry leaves with it.
bash -c 'source "$1"; jack_session_start >/dev/null' stopped "$jack_lib" || fail "the last JACK session did not start"

[[ $status -eq 0 ]] && echo "the time limit, the summary, the X session and the JACK sessions hold"
exit $status
