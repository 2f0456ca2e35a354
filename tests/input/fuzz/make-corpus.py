#!/usr/bin/env python3
"""Writes the seed corpus of tests/input/fuzz/ContainerCheckFuzz.cpp (tests/input/fuzz/corpus): the
start of each container the header checks read, as its writers lay it out, in the byte layout the
target reads (a byte for how large the file is, then its first bytes). Rerun after changing it."""
import os
import struct

here = os.path.join(os.path.dirname(__file__), "corpus")
EXACT, LONGER, LARGEST = 0, 1, 2
AUDIO = bytes(range(256)) * 4  # 1 KiB of sample data
ALL_ONES_32 = 0xFFFFFFFF


def riff_chunk(cid, body, big_endian=False):
    pad = b"\0" if len(body) % 2 else b""
    return cid + struct.pack(">I" if big_endian else "<I", len(body)) + body + pad


FMT = struct.pack("<HHIIHH", 1, 2, 48000, 192000, 4, 16)
# WAVE_FORMAT_EXTENSIBLE of a 5.1 (mask 0x3F), whose mask the checks read.
FMT_51 = struct.pack("<HHIIHHHHI", 0xFFFE, 6, 48000, 576000, 12, 16, 22, 16, 0x3F) + bytes.fromhex("0100000000001000800000aa00389b71")


def wav(riff_size=None, data_size=None, extra_chunks=b""):
    chunks = riff_chunk(b"fmt ", FMT) + extra_chunks
    data = b"data" + struct.pack("<I", len(AUDIO) if data_size is None else data_size) + AUDIO
    body = b"WAVE" + chunks + data
    return b"RIFF" + struct.pack("<I", len(body) if riff_size is None else riff_size) + body


def rifx():
    fmt = struct.pack(">HHIIHH", 1, 2, 48000, 192000, 4, 16)
    body = b"WAVE" + riff_chunk(b"fmt ", fmt, True) + riff_chunk(b"data", AUDIO, True)
    return b"RIFX" + struct.pack(">I", len(body)) + body


def rf64(cid=b"RF64", riff64=None, data64=None):
    ds64_size = 28
    fmt = riff_chunk(b"fmt ", FMT)
    total = 4 + 8 + ds64_size + len(fmt) + 8 + len(AUDIO)
    ds64 = b"ds64" + struct.pack("<IQQQI", ds64_size, total if riff64 is None else riff64,
                                 len(AUDIO) if data64 is None else data64, len(AUDIO) // 4, 0)
    return cid + struct.pack("<I", ALL_ONES_32) + b"WAVE" + ds64 + fmt + b"data" + struct.pack("<I", ALL_ONES_32) + AUDIO


GUID_TAIL = bytes([0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A])
W64_RIFF = b"riff" + bytes([0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00])


def w64(riff_size=None, data_size=None, fmt_body=FMT):
    fmt = b"fmt " + GUID_TAIL + struct.pack("<Q", 24 + len(fmt_body)) + fmt_body
    fmt += b"\0" * (-len(fmt) % 8)
    data = b"data" + GUID_TAIL + struct.pack("<Q", 24 + len(AUDIO) if data_size is None else data_size) + AUDIO
    total = 24 + 16 + len(fmt) + len(data)
    return W64_RIFF + struct.pack("<Q", total if riff_size is None else riff_size) + b"wave" + GUID_TAIL + fmt + data


def aiff(form_type=b"AIFF"):
    rate_80bit = bytes([0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0])
    comm = struct.pack(">hIh", 2, len(AUDIO) // 4, 16) + rate_80bit
    if form_type == b"AIFC":
        comm += b"NONE" + bytes([14]) + b"not compressed" + b"\0"
    ssnd = struct.pack(">II", 0, 0) + AUDIO
    body = form_type + riff_chunk(b"COMM", comm, True) + riff_chunk(b"SSND", ssnd, True)
    return b"FORM" + struct.pack(">I", len(body)) + body


def flac():
    streaminfo = struct.pack(">HH", 4096, 4096) + b"\0" * 6 + bytes([0x0B, 0xB8, 0x01, 0x70]) + b"\0" * 4 + b"\0" * 16
    return b"fLaC" + bytes([0x80]) + struct.pack(">I", len(streaminfo))[1:] + streaminfo + AUDIO[:64]


def seed(mode, header, extra=None):
    return bytes([mode]) + (struct.pack("<Q", extra) if mode == LONGER else b"") + header


seeds = {
    "wav-whole": seed(EXACT, wav()),
    "wav-cut": seed(EXACT, wav()[:300]),
    "wav-piped": seed(LONGER, wav(ALL_ONES_32, ALL_ONES_32), 1 << 20),
    "wav-odd-chunk": seed(EXACT, wav(extra_chunks=riff_chunk(b"LIST", b"INFOISFT\x05\0\0\0kiv\0\0"))),
    "rifx-whole": seed(EXACT, rifx()),
    "rf64-whole": seed(EXACT, rf64()),
    "rf64-streamed": seed(LONGER, rf64(riff64=0, data64=0), 1 << 33),
    "bw64-cut": seed(EXACT, rf64(b"BW64")[:200]),
    "w64-whole": seed(EXACT, w64()),
    "w64-huge": seed(LARGEST, w64(riff_size=0, data_size=(1 << 64) - 2)),
    "w64-extensible": seed(EXACT, w64(fmt_body=FMT_51)),
    "aiff-whole": seed(EXACT, aiff()),
    "aifc-cut": seed(EXACT, aiff(b"AIFC")[:120]),
    "flac": seed(EXACT, flac()),
}

os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
print(f"wrote {len(seeds)} seeds to {os.path.normpath(here)}")
