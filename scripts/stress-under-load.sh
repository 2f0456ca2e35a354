#!/usr/bin/env bash
# Runs one CTest test again and again in built trees while every core is kept busy by spinning
# processes, and reports the runs and the failures, with the first report line of each failure.
# For the tests that race the audio thread, the message thread and the X server: a pass on an
# idle machine proves little about a busy one.
#
#   scripts/stress-under-load.sh [--runs N] [--test NAME] [--filter GTEST_FILTER] [--no-load] TREE...
#
# N defaults to 20, NAME to host-stress; a filter runs only those GoogleTest cases of it. The
# trees must be built (scripts/test.sh builds build/, build-asan/ and build-tsan/). Each failing
# run's whole output is kept in TREE/stress-under-load/run-K.log. Exits non-zero if any run
# failed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/load.sh
source scripts/lib/test-report.sh

runs=20 test=host-stress load=1 trees=()
value() {
    (($# > 1)) || { echo "stress-under-load: $1 takes a value" >&2; exit 2; }
    echo "$2"
}
while (($#)); do
    case $1 in
        --runs) runs=$(value "$@"); shift 2 ;;
        --test) test=$(value "$@"); shift 2 ;;
        --filter) GTEST_FILTER=$(value "$@"); export GTEST_FILTER; shift 2 ;;
        --no-load) load=0; shift ;;
        -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
        -*) echo "stress-under-load: unknown option $1" >&2; exit 2 ;;
        *) trees+=("$1"); shift ;;
    esac
done
((${#trees[@]})) || { echo "stress-under-load: name at least one built tree" >&2; exit 2; }
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "stress-under-load: --runs takes a positive number" >&2; exit 2; }
for tree in "${trees[@]}"; do
    [[ -f $tree/CTestTestfile.cmake ]] || { echo "stress-under-load: $tree is not a built tree" >&2; exit 2; }
done

trap load_stop EXIT
((load)) && load_start

status=0
for tree in "${trees[@]}"; do
    logs=$tree/stress-under-load
    rm -rf "$logs"
    mkdir -p "$logs"
    failures=0
    for run in $(seq "$runs"); do
        start=$SECONDS
        if ctest --test-dir "$tree" -R "^${test}\$" --no-tests=error --output-on-failure >"$logs/run-$run.log" 2>&1; then
            echo "$tree $test run $run of $runs: passed in $((SECONDS - start)) s"
            rm -f "$logs/run-$run.log"
        else
            failures=$((failures + 1))
            echo "$tree $test run $run of $runs: FAILED in $((SECONDS - start)) s: $(first_report_line <"$logs/run-$run.log")"
        fi
    done
    echo "$tree $test${GTEST_FILTER:+ ($GTEST_FILTER)}: $runs runs, $failures failed$( ((load)) && echo ", with $(nproc) cores kept busy")"
    ((failures == 0)) || status=1
done
exit "$status"
