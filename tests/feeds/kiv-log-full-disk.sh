#!/usr/bin/env bash
# kiv_log on a disk that fills up while it logs: the disk-full alarm raised, the measurement
# going on, the rows waiting; then space freed: every row written after all, none torn, none
# lost or doubled, the alarm cleared. Needs to mount a tmpfs (root); skipped (status 77) where
# that is not allowed.
#
#   tests/feeds/kiv-log-full-disk.sh <kiv_log> <work folder>
set -euo pipefail
log=$(realpath "$1")
work=$2
rm -rf "$work"
mkdir -p "$work/disk"
cd "$work"
if ! mount -t tmpfs -o size=4m tmpfs disk 2>/dev/null; then
    echo "skipped: cannot mount a tmpfs here"
    exit 77
fi
trap 'umount "$work/disk" 2>/dev/null || true' EXIT

python3 - "$log" <<'PY'
import csv, os, struct, subprocess, sys, threading, time

log = sys.argv[1]
def wait_for(what, check, seconds=180):
    # A deadline for a failure to show, not a measure of speed.
    deadline = time.monotonic() + seconds
    while not check():
        assert time.monotonic() < deadline, f"gave up waiting for {what}"
        time.sleep(0.05)

# A filler that leaves the log some 150 KB: about 50 s of its rows.
with open("disk/filler", "wb") as f:
    f.write(b"\0" * (4 * 1024 * 1024 - 150 * 1024))
os.mkfifo("feed.wav")
body = struct.pack("<HHIIHH", 1, 2, 48000, 48000 * 4, 4, 16)
header = b"RIFF\xff\xff\xff\xffWAVEfmt " + struct.pack("<I", len(body)) + body + b"data\xff\xff\xff\xff"
tone = b"".join(struct.pack("<hh", v, v) for v in (0, 6000, 0, -6000)) * 12000  # 1 s at 12 kHz
logger = subprocess.Popen([log, "feed.wav", "--start", "2026-12-15T00:00:00", "--out", "disk/log"], stderr=subprocess.PIPE, text=True)
told = []
threading.Thread(target=lambda: told.extend(logger.stderr), daemon=True).start()
with open("feed.wav", "wb") as writer:
    writer.write(header)
    seconds = 0
    while not any("alarm disk_full raised" in line for line in told):
        assert seconds < 3000, "the disk never filled"
        # A write returns once the logger has taken most of it (a pipe holds 64 KB).
        writer.write(tone * 10)
        writer.flush()
        seconds += 10
        time.sleep(0.2)
    # Measuring goes on while nothing can be written.
    writer.write(tone * 20)
    writer.flush()
    seconds += 20
    os.remove("disk/filler")
    wait_for("the disk-full alarm cleared", lambda: any("alarm disk_full cleared" in line for line in told))
    writer.write(tone * 5)
    seconds += 5
assert logger.wait() == 0, told
with open("disk/log/2026-12-15/seconds.csv", "rb") as f:
    data = f.read()
assert data.endswith(b"\n"), "seconds.csv ends torn"
times = [r["time"] for r in csv.DictReader(data.decode().splitlines())]
assert len(times) == seconds and len(set(times)) == seconds, (len(times), len(set(times)), seconds)
alarms = [(r["alarm"], r["state"]) for r in csv.DictReader(open("disk/log/2026-12-15/alarms.csv"))]
assert ("disk_full", "raised") in alarms and ("disk_full", "cleared") in alarms, alarms
print(f"kiv_log on a full disk: {seconds} s logged, every row written once, the alarm raised and cleared")
PY
