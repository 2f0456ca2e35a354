#!/usr/bin/env bash
# The recipe in docs/kiv_render.md for catalogues larger than one machine, run here with two local workers:
# GNU parallel runs kiv_render on each file (on more machines, add --sshlogin), every run
# prints one line of JSON, and the lines are merged into one file. Checks a line per file,
# each a JSON object with the file's figures, and a folder per file.
#
#   tests/programs/render-parallel.sh <kiv_render> <work folder>
set -euo pipefail
render=$(realpath "$1")
work=$2
rm -rf "$work"
mkdir -p "$work/masters" "$work/reports"

# Four short masters at different levels.
python3 - "$work/masters" <<'PY'
import math, struct, sys, wave
for k, level in enumerate((-14, -16, -23, -9)):
    with wave.open(f"{sys.argv[1]}/master-{k + 1}.wav", "wb") as w:
        w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)
        a = 10 ** (level / 20) * 32767
        frames = b"".join(struct.pack("<hh", int(a * math.sin(2 * math.pi * 997 * n / 48000)), int(a * math.sin(2 * math.pi * 997 * n / 48000))) for n in range(48000 * 4))
        w.writeframes(frames)
PY

# The recipe, as docs/kiv_render.md gives it, with two workers on this machine.
find "$work/masters" -name '*.wav' | sort |
    parallel --will-cite -j2 "$render" {} --json --target streaming --no-picture --no-plot --no-csv --out "$work/reports/{/.}" \
        >"$work/figures.jsonl" || true # a missed target exits 3; the lines say which

python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
lines = open(f"{work}/figures.jsonl").read().splitlines()
figures = [json.loads(line) for line in lines]
names = sorted(os.path.basename(f["file"]) for f in figures)
expected = [f"master-{k}.wav" for k in range(1, 5)]
assert names == expected, f"one line per file expected, got {names}"
for f in figures:
    assert isinstance(f["standard"]["integrated_lufs"], float), f
    assert os.path.isdir(f"{work}/reports/{os.path.basename(f['file'])[:-4]}"), f["file"]
passing = sorted(os.path.basename(f["file"]) for f in figures if f["target"]["passes"])
assert passing == ["master-1.wav"], f"only the -14 LUFS master meets the streaming target, not {passing}"
print(f"{len(figures)} files, merged into figures.jsonl; passing: {passing}")
PY
