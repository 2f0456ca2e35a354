#!/usr/bin/env python3
"""Compares the DAW test's bounces and exports, sample by sample.

    compare.py <session folder> <export folder>

Every track with the plug-in must give exactly what the same track without it gives, in
its bounce before the fader and in its export through the master bus. The reference must
hold the test signal, not silence, and a stereo reference two different channels. Prints a
table and exits 1 when any case differs.
"""
import glob
import os
import struct
import sys


def read_float_wav(path):
    """The samples of a 32-bit float WAV, as raw little-endian words per channel."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    channels = None
    pos = 12
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if kind == b"fmt ":
            tag, channels = struct.unpack_from("<HH", body)
            bits = struct.unpack_from("<H", body, 14)[0]
            if bits != 32 or tag not in (3, 0xFFFE):
                raise ValueError(f"{path}: not 32-bit float")
        elif kind == b"data":
            words = struct.unpack(f"<{len(body) // 4}I", body[:len(body) // 4 * 4])
            return [words[c::channels] for c in range(channels)]
        pos += 8 + size + (size & 1)
    raise ValueError(f"{path}: no audio data")


def as_float(word):
    return struct.unpack("<f", struct.pack("<I", word))[0]


def bounce(session, track):
    """A bounce is one mono file per channel, named after the track."""
    files = sorted(glob.glob(os.path.join(session, "interchange", "*", "audiofiles", f"bounce-{track}*.wav")))
    if not files:
        raise ValueError(f"no bounce of {track}")
    return [read_float_wav(f)[0] for f in files]


def export(folder, track):
    return read_float_wav(os.path.join(folder, f"export-{track}.wav"))


def differing(reference, candidate):
    """How many samples differ, counting missing and extra ones."""
    count = abs(len(reference) - len(candidate))
    count += sum(1 for a, b in zip(reference, candidate) if a != b)
    return count


def lag(reference, candidate, most=64, length=4096):
    """The shift in samples at which the candidate's channel matches the reference's over a
    stretch in the middle (positive: the candidate is early), or None: a plug-in that changes
    the audio is told apart from a DAW that moved it."""
    middle = len(reference) // 2
    stretch = reference[middle:middle + length]
    for shift in range(-most, most + 1):
        if candidate[middle - shift:middle - shift + length] == stretch:
            return shift
    return None


def check_reference(name, channels, stereo):
    """The reference must carry the signal, and a stereo track two different channels, or
    a silent or channel-swapping plug-in could pass."""
    peak = max((abs(as_float(w)) for w in channels[0]), default=0.0)
    if peak < 0.1:
        return f"{name}: reference is silent (peak {peak:.3g})"
    if stereo and channels[0] == channels[1]:
        return f"{name}: reference channels are identical"
    return None


def main():
    session, exports = sys.argv[1], sys.argv[2]
    failures = []
    print(f"{'case':<26}{'channels':>9}{'samples':>10}{'differing':>11}")
    for layout in ("stereo", "mono"):
        for what, read, where in (("bounce", bounce, session), ("export", export, exports)):
            reference = read(where, f"{layout}-none")
            problem = check_reference(f"{layout} {what}", reference, layout == "stereo")
            if problem:
                failures.append(problem)
            for fmt in ("vst3", "lv2"):
                name = f"{layout} {fmt} {what}"
                try:
                    candidate = read(where, f"{layout}-{fmt}")
                except (OSError, ValueError) as error:
                    failures.append(f"{name}: {error}")
                    continue
                diff = sum(differing(r, c) for r, c in zip(reference, candidate))
                diff += sum(len(c) for c in reference[len(candidate):] + candidate[len(reference):])
                total = sum(len(c) for c in reference)
                print(f"{name:<26}{len(candidate):>9}{total:>10}{diff:>11}")
                if diff:
                    shift = lag(reference[0], candidate[0])
                    how = f" (the same audio {abs(shift)} samples {'early' if shift > 0 else 'late'})" if shift else ""
                    failures.append(f"{name}: {diff} of {total} samples differ from the track without the plug-in{how}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
