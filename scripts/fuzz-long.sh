#!/usr/bin/env bash
# A long fuzzing run on its own (default one hour): builds the fuzz tree if needed and runs the
# fuzz target from the seed corpus, keeping what it finds in build-fuzz/fuzz-work/corpus.
#   bash scripts/fuzz-long.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/lib/build.sh
CC=clang CXX=clang++ KIV_CMAKE_ARGS="-DKIV_FUZZ=ON -DKIV_SANITIZE=address,undefined" \
    kiv_build build-fuzz RelWithDebInfo kiv_fuzz
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$PWD/sanitizers/ubsan.supp
bash tests/plugin/fuzz/fuzz.sh build-fuzz/kiv_fuzz "${1:-3600}"
