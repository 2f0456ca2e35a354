#!/usr/bin/env bash
# Fuzzes the processor for a bounded time, starting from the committed seed corpus; new inputs
# go to a working corpus under build-fuzz, never into the repository. A crash or a broken
# invariant leaves its input as crash-* in the working folder and fails the run.
#   scripts/fuzz.sh <kiv_fuzz> [seconds, default 60]
# For a long run on its own: bash scripts/fuzz-long.sh [seconds]
set -euo pipefail
fuzzer=$(realpath "$1") seconds=${2:-60}
here="$(cd "$(dirname "$0")" && pwd)"
work="$(dirname "$fuzzer")/fuzz-work"
mkdir -p "$work/corpus"
cd "$work"
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -max_len=16384 -timeout=20 \
    corpus "$here/../tests/fuzz-corpus"
