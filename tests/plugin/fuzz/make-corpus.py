#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus (tests/plugin/fuzz/corpus): one input per kind of host
behaviour, in the byte layout that tests/plugin/fuzz/ProcessorFuzz.cpp reads. Rerun after changing it. Inputs that
once broke an invariant (negative-denormal-peak) are kept beside these as they were found."""
import os
import random
import struct

here = os.path.join(os.path.dirname(__file__), "corpus")
rng = random.Random(7)

STEREO, MONO = 0, 1
RATE = {"8k": 0, "44.1k": 5, "48k": 6, "192k": 11, "384k": 15, "zero": 12, "negative": 13, "huge": 14}


def block(length, samples_mode, channels, fewer=False, values=None):
    out = bytes([0]) + struct.pack("<H", length) + bytes([0 if fewer else 1, samples_mode])
    count = length * (channels - 1 if fewer else channels)
    if samples_mode == 0:
        values = values or [rng.uniform(-1, 1) for _ in range(count)]
        out += b"".join(struct.pack("<f", v) for v in values[:count])
    elif samples_mode == 1:
        out += bytes(rng.randrange(256) for _ in range(count))
    return out


def prepare(rate_byte, raw=None):
    return bytes([1, rate_byte]) + (struct.pack("<d", raw) if raw is not None else b"")


def state(blob):
    return bytes([2, len(blob)]) + blob


seeds = {
    "stereo-48k-music": bytes([STEREO, RATE["48k"]]) + block(512, 1, 2) + block(512, 1, 2),
    "mono-44k-specials": bytes([MONO, RATE["44.1k"]]) + block(
        16, 0, 1, values=[float("nan"), float("inf"), -float("inf"), 1e-40, -1e-45, 3e38, -3e38, 0.5] * 2),
    "reprepare-sequence": bytes([STEREO, RATE["48k"]]) + block(256, 1, 2) + bytes([1, 0xFE]) + block(64, 1, 2)
    + prepare(0xFF, 96000.0) + block(300, 1, 2) + prepare(RATE["192k"]) + block(1, 1, 2),
    "unusable-rates": bytes([STEREO, RATE["zero"]]) + block(128, 1, 2) + prepare(RATE["negative"]) + block(128, 1, 2)
    + prepare(RATE["huge"]) + block(16, 1, 2),
    "state-blobs": bytes([STEREO, RATE["48k"]]) + state(bytes(range(40))) + bytes([3]) + block(32, 1, 2) + state(b""),
    "cleared-and-empty": bytes([STEREO, RATE["8k"]]) + block(512, 3, 2) + block(0, 1, 2) + block(200, 2, 2),
    "fewer-channels": bytes([STEREO, RATE["48k"]]) + block(100, 1, 2, fewer=True) + block(100, 1, 2),
    "mono-384k-long": bytes([MONO, RATE["384k"]]) + block(4096, 1, 1),
}

os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
print(f"wrote {len(seeds)} seeds to {os.path.normpath(here)}")
