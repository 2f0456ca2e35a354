#!/usr/bin/env bash
# A long fuzzing run on its own (default one hour for each target): builds the fuzz tree if
# needed and runs the processor's fuzz target, then the header checks', each from its seed
# corpus, keeping what they find in build-fuzz/fuzz-work-<target>/corpus.
#   bash scripts/fuzz-long.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/lib/build.sh
CC=clang CXX=clang++ KIV_CMAKE_ARGS="-DKIV_FUZZ=ON -DKIV_SANITIZE=address,undefined" \
    kiv_build build-fuzz RelWithDebInfo kiv_fuzz kiv_container_fuzz
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$PWD/sanitizers/ubsan.supp
bash tests/plugin/fuzz/fuzz.sh build-fuzz/kiv_fuzz tests/plugin/fuzz/corpus "${1:-3600}"
bash tests/plugin/fuzz/fuzz.sh build-fuzz/kiv_container_fuzz tests/input/fuzz/corpus "${1:-3600}"
