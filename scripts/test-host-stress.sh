#!/usr/bin/env bash
# Runs the host stress test on a private Xvfb with twm, so that the editors open in real
# windows. Usage: scripts/test-host-stress.sh <kiv_host_stress_tests>
set -euo pipefail
here="$(dirname "$0")"
source "$here/x-session.sh"
cleanup() {
    if [[ -n "${wm_pid:-}" ]] && kill "$wm_pid" 2>/dev/null; then wait "$wm_pid" 2>/dev/null || true; fi
    x_session_stop
}
trap cleanup EXIT
x_session_start
twm >/dev/null 2>&1 &
wm_pid=$!
"$1"
