#!/usr/bin/env bash
# Runs the host stress test on a private Xvfb with twm, so that the editors open in real
# windows, on a screen that holds the editor at twice its size. Usage: tests/formats/host-stress.sh <kiv_host_stress_tests>
set -euo pipefail
here="$(dirname "$0")"
source "$here/../../scripts/lib/x-session.sh"
trap x_session_stop EXIT
x_session_start 1920x1200
x_window_manager_start
"$1"
