#!/usr/bin/env python3
"""How far one render is from another: the error's RMS relative to the reference signal's RMS, in dB.

    bench/compare_renders.py REFERENCE.wav OTHER.wav [...more pairs]

Both files must have the same format (16/24-bit integer or 32-bit float WAV, as sondrel-render writes). A
length difference counts the missing samples as silence. Prints one line per pair and the worst figure.
"""
import array
import math
import struct
import sys


def samples(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a WAV file")
    at, fmt, bits, body = 12, None, None, None
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        chunk = data[at + 8:at + 8 + size]
        if cid == b"fmt ":
            fmt, bits = struct.unpack("<H", chunk[:2])[0], struct.unpack("<H", chunk[14:16])[0]
        elif cid == b"data":
            body = chunk
        at += 8 + size + (size & 1)
    if body is None or fmt is None:
        raise SystemExit(f"{path}: no fmt or data chunk")
    if fmt == 3 or (fmt == 0xFFFE and bits == 32):
        values = array.array("f")
        values.frombytes(body[: len(body) // 4 * 4])
        return values
    if bits == 16:
        values = array.array("h")
        values.frombytes(body[: len(body) // 2 * 2])
        return values
    if bits == 24:
        return [int.from_bytes(body[i:i + 3], "little", signed=True) for i in range(0, len(body) - 2, 3)]
    raise SystemExit(f"{path}: unsupported format {fmt}/{bits}")


def relative_error_db(reference, other):
    signal = math.fsum(v * v for v in reference)
    n = max(len(reference), len(other))
    error = math.fsum(((reference[i] if i < len(reference) else 0.0) - (other[i] if i < len(other) else 0.0)) ** 2
                      for i in range(n))
    if signal == 0.0:
        return -math.inf if error == 0.0 else math.inf
    return -math.inf if error == 0.0 else 10.0 * math.log10(error / signal)


def main(argv):
    if len(argv) < 2 or len(argv) % 2:
        raise SystemExit(__doc__)
    worst = -math.inf
    for reference, other in zip(argv[0::2], argv[1::2]):
        db = relative_error_db(samples(reference), samples(other))
        worst = max(worst, db)
        print(f"{other}: error {db:.1f} dB relative to {reference}")
    print(f"worst: {worst:.1f} dB")


if __name__ == "__main__":
    main(sys.argv[1:])
