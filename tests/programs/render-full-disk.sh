#!/usr/bin/env bash
# Runs kiv_render into small file systems that fill up at every stage of its output: each run
# must fail with a one-line reason, and every file it leaves under its final name must be
# whole. Needs to mount a tmpfs (root); skipped (status 77) where that is not allowed.
#
#   tests/programs/render-full-disk.sh <kiv_render> <work folder>
set -euo pipefail
render=$1
work=$2
mkdir -p "$work"
mount_point=$(mktemp -d "$work/disk.XXXXXX")
if ! mount -t tmpfs -o size=64k tmpfs "$mount_point" 2>/dev/null; then
    echo "skipped: cannot mount a tmpfs here"
    rmdir "$mount_point"
    exit 77
fi
umount "$mount_point"
trap 'umount "$mount_point" 2>/dev/null || true; rmdir "$mount_point"' EXIT

status=0
# The demo writes about 190 KB; these sizes run out during each picture, the table and the plot.
for size in 40 80 100 120 130 140 150 160 170; do
    mount -t tmpfs -o size=${size}k tmpfs "$mount_point"
    code=0
    output=$("$render" --out "$mount_point/out" 2>&1) || code=$?
    last=$(tail -1 <<<"$output")
    echo "${size} KB: exit $code: $last"
    if [[ $code -ne 1 || $last != *"cannot write"* ]]; then
        echo "FAIL: ${size} KB: expected exit 1 and why it could not write"
        status=1
    fi
    for file in "$mount_point"/out/*; do
        [[ -e $file ]] || continue
        case $file in
        # A whole PNG ends with its IEND chunk's name and checksum.
        *.png) [[ $(tail -c 8 "$file" | od -An -tx1 | tr -d ' \n') == "49454e44ae426082" ]] ||
            { echo "FAIL: ${size} KB: $(basename "$file") is cut off"; status=1; } ;;
        *.csv) [[ $(tail -c 1 "$file" | od -An -c | tr -d ' ') == '\n' ]] ||
            { echo "FAIL: ${size} KB: $(basename "$file") is cut off"; status=1; } ;;
        esac
    done
    umount "$mount_point"
done
exit $status
