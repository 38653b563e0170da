#!/usr/bin/env python3
"""Prints the peak level in dBFS ("-inf" for silence) of a 16-bit WAV recording, for the host checks.

  wav-peaks.py FILE           one figure for the whole recording
  wav-peaks.py --pairs FILE   one figure per pair of channels (1-2, 3-4, ...), in order
"""
import array
import math
import sys
import wave


def dbfs(peak: int) -> str:
    return f"{20 * math.log10(peak / 32768.0):.1f}" if peak > 0 else "-inf"


if __name__ == "__main__":
    pairs = sys.argv[1] == "--pairs"
    with wave.open(sys.argv[-1]) as w:
        assert w.getsampwidth() == 2, "expected 16-bit samples"
        channels = w.getnchannels()
        samples = array.array("h", w.readframes(w.getnframes()))
    if not pairs:
        print(dbfs(max((abs(s) for s in samples), default=0)))
    else:
        print(*(dbfs(max((abs(samples[i]) for side in (0, 1) for i in range(2 * pair + side, len(samples), channels)),
                         default=0)) for pair in range(channels // 2)))
