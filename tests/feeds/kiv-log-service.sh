#!/usr/bin/env bash
# kiv_log as a service: the unit template checked by systemd-analyze (every executable it names
# there, every directive understood), and the logger telling systemd, through the protocol's
# socket, that it is ready, alive every second, and stopping.
#
#   tests/feeds/kiv-log-service.sh <kiv_log> <work folder>
set -euo pipefail
log=$(realpath "$1")
work=$2
source=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$work"
mkdir -p "$work/units" "$work/etc"
cd "$work"

# The template as shipped, with this tree's kiv_log and configuration folder.
sed "s|/usr/local/bin/kiv_log|$log|; s|/etc/kiv-log/%i.conf|$work/etc/%i.conf|" "$source/service/kiv-log@.service" >units/kiv-log@.service
cp "$source/service/example.conf" etc/radio1.conf
if ! verified=$(systemd-analyze verify --man=no units/kiv-log@radio1.service 2>&1) || [[ -n $verified ]]; then
    echo "kiv-log-service: systemd-analyze finds fault with the unit:" >&2
    echo "$verified" >&2
    exit 1
fi

python3 - "$log" <<'PY'
import os, socket, struct, subprocess, sys, time

log = sys.argv[1]
listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
listener.bind(os.path.abspath("notify.sock"))
listener.settimeout(0.2)
env = dict(os.environ, NOTIFY_SOCKET=os.path.abspath("notify.sock"))
os.mkfifo("feed.wav")
body = struct.pack("<HHIIHH", 1, 2, 48000, 48000 * 4, 4, 16)
header = b"RIFF\xff\xff\xff\xffWAVEfmt " + struct.pack("<I", len(body)) + body + b"data\xff\xff\xff\xff"
logger = subprocess.Popen([log, "feed.wav", "--start", "2026-12-15T00:00:00", "--out", "log", "--name", "Radio 1\nMAINPID=1"], env=env)
told = []
with open("feed.wav", "wb") as writer:
    writer.write(header + b"\0\0\0\0" * 48000 * 2)
    writer.flush()
    deadline = time.monotonic() + 120  # a deadline for a failure to show, not a measure of speed
    while not any(m.startswith("WATCHDOG=1") for m in told) and time.monotonic() < deadline:
        try:
            told.append(listener.recv(4096).decode())
        except socket.timeout:
            pass
assert logger.wait() == 0
while True:
    try:
        told.append(listener.recv(4096).decode())
    except socket.timeout:
        break
assert told[0] == "READY=1", told
alive = [m for m in told if m.startswith("WATCHDOG=1")]
assert alive and all(m.count("\n") == 1 and m.split("\n")[1].startswith("STATUS=Radio 1 MAINPID=1: ") for m in alive), alive
assert told[-1] == "STOPPING=1", told
print("kiv_log service: the unit verified, ready, alive and stopping told")
PY
