#!/usr/bin/env bash
# A batch's reports as a browser shows them (report-pages.py): four files run with a target,
# one that passes, one with events at known times that fails on its true peak, one whose
# name is markup, and a 5.1 master with a silent LFE.
set -euo pipefail
renderer=$1 out=$2
here="$(dirname "$0")"
rm -rf "$out"
mkdir -p "$out/in"
/usr/bin/python3 - "$out/in" <<'PY'
import math, struct, sys
folder, rate = sys.argv[1], 48000
def write(name, seconds, sample):
    frames = b"".join(struct.pack("<ff", sample(0, n), sample(1, n)) for n in range(int(seconds * rate)))
    fmt = struct.pack("<HHIIHH", 3, 2, rate, rate * 8, 8, 32)
    with open(f"{folder}/{name}", "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(frames)) + frames)
tone = lambda n, dbfs=-23: 10 ** (dbfs / 20) * math.sin(2 * math.pi * 1000 * n / rate + 0.1)
write("pass.wav", 5, lambda ch, n: tone(n))
# Silence to 1 s, a sample at 1.5 on the left at 2 s, a dropout from 3 to 5.5 s, silence from 7 s;
# the tone 0.6 dB up, for the gate's blocks that reach into the silences.
def events(ch, n):
    t = n / rate
    if t < 1 or 3 <= t < 5.5 or t >= 7:
        return 0.0
    return 1.5 if (ch == 0 and n == 2 * rate) else tone(n, -22.4)
write("events.wav", 8, events)
write("<img src=x onerror=alert(1)>.wav", 5, lambda ch, n: tone(n))
# 5.1 as WAVE_FORMAT_EXTENSIBLE (mask 0x3F), float: L and R at -28 dBFS, C at -24, the LFE
# silent, the surrounds at -30: -23.0 LUFS by BS.1770.
levels = [-28, -28, -24, None, -30, -30]
frames = b"".join(struct.pack("<6f", *[0.0 if l is None else tone(n, l) for l in levels]) for n in range(5 * rate))
guid = bytes.fromhex("0300000000001000800000aa00389b71")
fmt = struct.pack("<HHIIHHHHI", 0xFFFE, 6, rate, rate * 24, 24, 32, 22, 32, 0x3F) + guid
with open(f"{folder}/surround.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 20 + len(fmt) + len(frames)) + b"WAVEfmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(frames)) + frames)
PY
status=0
"$renderer" "$out/in" --target ebu-r128 --json --no-picture --jobs 2 --out "$out/reports" > "$out/runs.jsonl" || status=$?
[[ $status -eq 3 ]] || { echo "the batch exited with $status, not 3 (a file missed the target)"; exit 1; }
/usr/bin/python3 "$here/report-pages.py" "$out/reports" "$out/runs.jsonl" "$(command -v chromium)"
