#!/usr/bin/env python3
"""Peak levels of a 16-bit WAV recording, in dBFS ("-inf" for silence), for the host checks.

  wav-peaks.py FILE                     one figure for the whole recording
  wav-peaks.py --pairs FILE             one figure per pair of channels (1-2, 3-4, ...), in order
  wav-peaks.py --only N,M... PAIRS FILE prints the figure of each pair (0 the first) and checks that
                                        the recording has PAIRS pairs, that pairs N, M... peak above
                                        -50 dBFS and that every other pair is silent; exit 1 otherwise,
                                        naming what is wrong
"""
import array
import math
import sys
import wave


def dbfs(peak: int) -> str:
    return f"{20 * math.log10(peak / 32768.0):.1f}" if peak > 0 else "-inf"


def read(path):
    with wave.open(path) as w:
        assert w.getsampwidth() == 2, "expected 16-bit samples"
        return w.getnchannels(), array.array("h", w.readframes(w.getnframes()))


def pair_peaks(path):
    channels, samples = read(path)
    return [max((abs(samples[i]) for side in (0, 1) for i in range(2 * pair + side, len(samples), channels)), default=0)
            for pair in range(channels // 2)]


if __name__ == "__main__":
    if sys.argv[1] == "--only":
        sounding = {int(n) for n in sys.argv[2].split(",")}
        expected = int(sys.argv[3])
        peaks = pair_peaks(sys.argv[4])
        print("    peaks of the output pairs, main first:", *(dbfs(p) for p in peaks))
        wrong = [f"{len(peaks)} pairs recorded, not {expected}"] if len(peaks) != expected else []
        for pair, peak in enumerate(peaks):
            if pair in sounding and (peak == 0 or 20 * math.log10(peak / 32768.0) <= -50):
                wrong.append(f"pair {pair} is silent")
            elif pair not in sounding and peak > 0:
                wrong.append(f"pair {pair} sounds ({dbfs(peak)} dBFS)")
        if wrong:
            print("    wrong:", "; ".join(wrong))
        sys.exit(1 if wrong else 0)
    if sys.argv[1] == "--pairs":
        print(*(dbfs(p) for p in pair_peaks(sys.argv[2])))
    else:
        _, samples = read(sys.argv[1])
        print(dbfs(max((abs(s) for s in samples), default=0)))
