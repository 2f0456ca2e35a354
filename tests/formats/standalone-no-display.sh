#!/usr/bin/env bash
# Starts the Standalone app where no display can be reached, DISPLAY unset and DISPLAY naming
# a server that does not exist: each time it must say in one line that it needs a display and
# exit with an error, not crash.
#
#   tests/formats/standalone-no-display.sh <standalone executable>
set -euo pipefail
app=$1
status=0

run() {
    local what=$1
    shift
    local code=0 output
    output=$(timeout 20 env "$@" "$app" 2>&1 </dev/null) || code=$?
    echo "$what: exit $code: $output"
    if [[ $code -eq 0 || $code -ge 124 ]]; then
        echo "FAIL: $what: expected an error exit, got $code"
        status=1
    fi
    if [[ $(grep -c . <<<"$output") -ne 1 || $output != *"needs a display"* ]]; then
        echo "FAIL: $what: expected one line saying that it needs a display"
        status=1
    fi
}

run "DISPLAY unset" -u DISPLAY
run "DISPLAY :97 with no server" DISPLAY=:97
exit $status
