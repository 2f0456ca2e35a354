# Sourced by the test command and the stress script: runs CTest on a tree, and when tests fail
# remembers each failing test with the first line of its output that says why (a sanitizer's
# report, a framework assertion, a failed expectation), so that the last lines of a long CI log
# name the cause without a search through the output.

# What a report line looks like: a test past its time limit, the sanitizers' and the
# framework's, Xlib's when a test lost its X server, GoogleTest's failures and our scripts' own.
test_report_pattern='^TIMEOUT:|JUCE Assertion failure|Leaked objects detected|runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|XIO: +fatal IO error|X connection to .* broken|: Failure$|^FAIL:|Segmentation fault|Aborted'

# The first report line on standard input, or a line that says there is none. CTest's own line
# that quotes the pattern it matched is not a report. GoogleTest puts what failed on the lines
# after its "Failure" line; when that line names no place ("unknown file: Failure", an
# exception), the next line, which says what was thrown, is joined to it. A timeout's line is
# followed by where each of the test's threads was waiting. Reads to the end, so that no writer
# into it is cut off.
first_report_line() {
    awk -v pattern="$test_report_pattern" '
        state == "waits" { if (/^  waiting: /) { print "  " $0; next } state = "done" }
        state == "exception" { print held ": " $0; state = "done"; next }
        state == "" && !/Regex=\[/ && $0 ~ pattern {
            if (/^unknown file: Failure$/) { held = $0; state = "exception"; next }
            print
            state = /^TIMEOUT:/ ? "waits" : "done"
        }
        END {
            if (state == "exception") print held
            if (state == "") print "(no report line in its output: it ended with a failing status)"
        }'
}

test_failures=()

# kiv_ctest TREE [ctest options...]: runs the tree's tests; on failure adds one line per failing
# test to test_failures and returns 0, so that the other trees still run.
kiv_ctest() {
    local tree=$1
    shift
    local failed=$tree/Testing/Temporary/LastTestsFailed.log log=$tree/Testing/Temporary/LastTest.log name
    # An earlier run's list must not stand for this one's.
    rm -f "$failed"
    if ctest --test-dir "$tree" --no-tests=error --output-on-failure "$@"; then
        return 0
    fi
    if [[ ! -s $failed ]]; then
        test_failures+=("$tree: ctest failed before naming a test (no test matched, or none could start)")
        return 0
    fi
    while IFS=: read -r _ name; do
        test_failures+=("$tree: $name: $(test_output "$log" "$name" | first_report_line)")
    done <"$failed"
}

# The output that CTest's log holds for one test.
test_output() {
    awk -v name="$2" '
        $0 ~ "^[0-9]+/[0-9]+ Test: " { current = substr($0, index($0, "Test: ") + 6); next }
        current == name && /^Output:$/ { getline; inside = 1; next }
        /^<end of output>$/ { inside = 0 }
        inside { print }' "$1"
}

# Prints what failed and returns non-zero if anything did.
test_summary() {
    if ((${#test_failures[@]} == 0)); then
        echo "tests: all passed"
        return 0
    fi
    echo
    echo "tests: ${#test_failures[@]} FAILED (tree: test: first report line)"
    printf '  %s\n' "${test_failures[@]}"
    return 1
}
