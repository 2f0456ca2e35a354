#!/usr/bin/env bash
# Builds and runs every benchmark and prints the figures and their ratios. The editor's
# window figure needs a display: the run gets a private Xvfb with twm, since the framework's
# windows need a window manager on a bare X server. Extra arguments go to the benchmark
# program (e.g. --benchmark_filter=process_block).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/build.sh
kiv_build build Release kiv_bench

source scripts/x-session.sh
cleanup() {
    if [[ -n "${wm_pid:-}" ]] && kill "$wm_pid" 2>/dev/null; then wait "$wm_pid" 2>/dev/null || true; fi
    x_session_stop
}
trap cleanup EXIT
x_session_start >/dev/null
twm >/dev/null 2>&1 &
wm_pid=$!
build/kiv_bench "$@"
