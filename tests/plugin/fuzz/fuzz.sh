#!/usr/bin/env bash
# Runs a fuzz target from its committed seed corpus; new inputs go to a working corpus beside
# the fuzz target, never into the repository. A crash or a broken invariant leaves its input
# as crash-* in that folder and fails the run.
#   tests/plugin/fuzz/fuzz.sh <target> <seed corpus>            the test command's run: 8,000
#                                                               inputs from seed 1, the same
#                                                               inputs on every machine
#   tests/plugin/fuzz/fuzz.sh <target> <seed corpus> <seconds>  a time-bounded run from a
#                                                               random seed
# For a long run on its own: bash scripts/fuzz-long.sh [seconds]
set -euo pipefail
fuzzer=$(realpath "$1")
seeds=$(realpath "$2")
if [[ $# -ge 3 ]]; then
    bound=(-max_total_time="$3")
else
    bound=(-runs=8000 -seed=1)
fi
work="$(dirname "$fuzzer")/fuzz-work-$(basename "$fuzzer")"
mkdir -p "$work/corpus"
cd "$work"
"$fuzzer" "${bound[@]}" -print_final_stats=1 -max_len=16384 -timeout=20 corpus "$seeds"
