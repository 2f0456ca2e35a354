#!/usr/bin/env bash
# Runs kiv_render into small file systems that fill up at every stage of its output: each run
# must fail with a one-line reason, and every file it leaves under its final name must be
# whole. Needs to mount a tmpfs (root); skipped (status 77) where that is not allowed.
#
#   tests/programs/render-full-disk.sh <kiv_render> <work folder>
set -euo pipefail
shopt -s extglob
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
    if [[ $code -ne 1 || $last != *"cannot write"*": No space left on device" ]]; then
        echo "FAIL: ${size} KB: expected exit 1 and why it could not write, in the system's words"
        status=1
    fi
    # The audio was measured whole when a report failed: its figures are still given.
    if [[ $last == *"cannot write"*@(readings.csv|events.csv|loudness.png|report.html)* && $output != *"integrated:"* ]]; then
        echo "FAIL: ${size} KB: the summary was lost with the files"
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

# An endless stream on standard input is copied to TMPDIR before it is measured: the copy
# stops while a tenth of that disk is still free, with its reason, and leaves nothing behind.
mount -t tmpfs -o size=32m tmpfs "$mount_point"
code=0
output=$(TMPDIR=$mount_point timeout 120 "$render" --out "$work/endless" - </dev/zero 2>&1) || code=$?
echo "endless standard input: exit $code: $(tail -1 <<<"$output")"
if [[ $code -ne 1 || $output != *"standard input: stopped after"*"keeps its last 3.4 MB free"* ]]; then
    echo "FAIL: an endless stream must stop with its reason before the temporary disk is full"
    status=1
fi
if compgen -G "$mount_point/kiv-render-input-*" >/dev/null; then
    echo "FAIL: the copy of the stream was left behind"
    status=1
fi
umount "$mount_point"

# A batch into a folder that cannot be written fails before it measures anything, with the
# system's reason, and says it wrote nothing.
masters=$work/masters
mkdir -p "$masters"
python3 - "$masters" <<'PY'
import math, struct, sys, wave
for name in ("one", "two"):
    with wave.open(f"{sys.argv[1]}/{name}.wav", "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(48000)
        w.writeframes(b"".join(struct.pack("<h", int(6000 * math.sin(2 * math.pi * 997 * n / 48000))) for n in range(48000)))
PY
mount -t tmpfs -o ro,size=64k tmpfs "$mount_point"
code=0
stdout=$("$render" "$masters" --out "$mount_point/reports" 2>"$work/batch-stderr") || code=$?
echo "batch into a read-only disk: exit $code: $(tail -1 "$work/batch-stderr")"
if [[ $code -ne 1 || $stdout == *"wrote:"* || $stdout == *"int LUFS"* ]] || ! grep -q "cannot .*$mount_point.*: Read-only file system" "$work/batch-stderr"; then
    echo "FAIL: expected exit 1 before any run, the system's reason, and no \"wrote:\" (stdout: $stdout)"
    status=1
fi
umount "$mount_point"
exit $status
