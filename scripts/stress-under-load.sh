#!/usr/bin/env bash
# Runs CTest tests again and again in built trees while the machine is as busy as a shared one
# (scripts/lib/load.sh: spinning processes, short-lived processes by the hundred, disk writes,
# other programs' windows on the tests' displays), and reports the runs and the failures, with
# the first report line of each failure. For the tests that race the audio thread, the message
# thread, the X server and other processes: a pass on an idle machine proves little about a
# busy one. Every run is held to the test's own time limit, so a hang is a failure with where
# it waited.
#
#   scripts/stress-under-load.sh [--runs N] [--test NAME]... [--filter GTEST_FILTER] [--no-load] TREE...
#
# N defaults to 20, NAME to host-stress; with several --test options each run runs them all in
# turn. A filter runs only those GoogleTest cases. The trees must be built (scripts/test.sh
# builds build/, build-asan/ and build-tsan/). Each failing run's whole output is kept in
# TREE/stress-under-load/NAME-K.log. Exits non-zero if any run failed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/load.sh
source scripts/lib/test-report.sh

runs=20 tests=() load=1 trees=()
value() {
    (($# > 1)) || { echo "stress-under-load: $1 takes a value" >&2; exit 2; }
    echo "$2"
}
while (($#)); do
    case $1 in
        --runs) runs=$(value "$@"); shift 2 ;;
        --test) tests+=("$(value "$@")"); shift 2 ;;
        --filter) GTEST_FILTER=$(value "$@"); export GTEST_FILTER; shift 2 ;;
        --no-load) load=0; shift ;;
        -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
        -*) echo "stress-under-load: unknown option $1" >&2; exit 2 ;;
        *) trees+=("$1"); shift ;;
    esac
done
((${#trees[@]})) || { echo "stress-under-load: name at least one built tree" >&2; exit 2; }
((${#tests[@]})) || tests=(host-stress)
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "stress-under-load: --runs takes a positive number" >&2; exit 2; }
for tree in "${trees[@]}"; do
    [[ -f $tree/CTestTestfile.cmake ]] || { echo "stress-under-load: $tree is not a built tree" >&2; exit 2; }
done

mkdir -p "${trees[0]}/stress-under-load"
load_dir=$(mktemp -d "${trees[0]}/stress-under-load/load.XXXXXX")
trap 'load_stop; rm -rf "$load_dir"' EXIT
((load)) && load_start "$load_dir"

status=0
for tree in "${trees[@]}"; do
    logs=$tree/stress-under-load
    mkdir -p "$logs"
    for test in "${tests[@]}"; do rm -f "$logs/$test"-*.log; done
    declare -A failures=()
    for run in $(seq "$runs"); do
        for test in "${tests[@]}"; do
            start=$SECONDS
            log=$logs/$test-$run.log
            if ctest --test-dir "$tree" -R "^${test}\$" --no-tests=error --output-on-failure >"$log" 2>&1; then
                echo "$tree $test run $run of $runs: passed in $((SECONDS - start)) s"
                rm -f "$log"
            else
                failures[$test]=$((${failures[$test]:-0} + 1))
                echo "$tree $test run $run of $runs: FAILED in $((SECONDS - start)) s: $(first_report_line <"$log")"
            fi
        done
    done
    for test in "${tests[@]}"; do
        echo "$tree $test${GTEST_FILTER:+ ($GTEST_FILTER)}: $runs runs, ${failures[$test]:-0} failed$( ((load)) && echo ", under load")"
        ((${failures[$test]:-0} == 0)) || status=1
    done
    unset failures
done
exit "$status"
