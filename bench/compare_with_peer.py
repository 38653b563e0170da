#!/usr/bin/env python3
"""Compares sondrel-render with the fluidsynth binary (run as a black box, effects off in both).

  bench/compare_with_peer.py list BANK
      the preset list of `sondrel-render --list` against fluidsynth's `inst 1`; prints the lines that differ.
  bench/compare_with_peer.py levels BANK PROGRAMS [--velocity V] [--volume CC7] [--key K] [--bank B]
      one note per program (PROGRAMS: 0-127 or 0,48,95), 3 s; prints both levels (RMS over the note, dB
      full scale) and ours minus the peer's. The difference holds a constant offset (the peer's own gain);
      the summary gives its median and how far each program lies from it.

Set SONDREL_RENDER to the sondrel-render to use (default: build/sondrel-render beside this folder).
"""

import argparse
import array
import math
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RENDER = os.environ.get("SONDREL_RENDER", os.path.join(ROOT, "build", "sondrel-render"))


def peer_list(bank):
    commands = b"inst 1\nquit\n"
    out = subprocess.run(["fluidsynth", "-n", "-a", "file", "-o", "audio.file.name=/dev/null", bank],
                         input=commands, capture_output=True, check=True).stdout.decode("latin-1")
    return [line for line in out.splitlines() if len(line) > 8 and line[3] == "-" and line[:3].isdigit()]


def our_list(bank):
    out = subprocess.run([RENDER, "--list", bank], capture_output=True, check=True).stdout.decode("utf-8")
    lines = []
    for row in out.splitlines():
        bank_number, program, _, name = row.split("\t", 3)
        lines.append("%03d-%03d %s" % (int(bank_number), int(program), name))
    return lines


def variable_length(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    return bytes(reversed(out))


def write_note_midi(path, bank, program, key, velocity, volume, seconds=3.0):
    """One note at 120 bpm, 480 ticks a beat (960 ticks a second)."""
    events = [(0, [0xB0, 0, bank]), (0, [0xC0, program])]
    if volume is not None:
        events.append((0, [0xB0, 7, volume]))
    events += [(0, [0x90, key, velocity]), (int(seconds * 960), [0x80, key, 0])]
    track, last = b"", 0
    for tick, message in events:
        track += variable_length(tick - last) + bytes(message)
        last = tick
    track += b"\x00\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track)


def level_db(path, seconds):
    """RMS of both channels over the first `seconds`, in dB full scale (16 or 24-bit integer WAV)."""
    with wave.open(path, "rb") as w:
        width, channels, rate = w.getsampwidth(), w.getnchannels(), w.getframerate()
        raw = w.readframes(min(w.getnframes(), int(seconds * rate)))
    if width == 3:
        raw = b"".join(b"\0" + raw[i:i + 3] for i in range(0, len(raw), 3))
        width = 4
    samples = array.array({2: "h", 4: "i"}[width])
    samples.frombytes(raw)
    full = float(1 << (8 * width - 1))
    energy = sum(float(s) * s for s in samples) / max(1, len(samples)) / (full * full)
    return 10.0 * math.log10(energy) if energy > 0 else -300.0


def programs_from(text):
    if "-" in text:
        first, last = text.split("-")
        return list(range(int(first), int(last) + 1))
    return [int(p) for p in text.split(",")]


def compare_levels(args):
    work = tempfile.mkdtemp()
    midi, theirs, ours = (os.path.join(work, n) for n in ("note.mid", "peer.wav", "ours.wav"))
    differences = {}
    for program in programs_from(args.programs):
        write_note_midi(midi, args.bank, program, args.key, args.velocity, args.volume)
        subprocess.run(["fluidsynth", "-ni", "-q", "-F", theirs, "-r", "44100", "-R", "0", "-C", "0", args.sf2,
                        midi], check=True, capture_output=True)
        subprocess.run([RENDER, "--tail", "1", "--bits", "24", "--set", "reverbLevel=0", "--set",
                        "chorusLevel=0", args.sf2, midi, ours], check=True, capture_output=True)
        peer, own = level_db(theirs, 3.0), level_db(ours, 3.0)
        print("program %3d  peer %7.2f dB  ours %7.2f dB  ours - peer %6.2f dB" % (program, peer, own, own - peer),
              flush=True)
        if peer > -200 and own > -200:
            differences[program] = own - peer
    if len(differences) > 1:
        offset = statistics.median(differences.values())
        print("constant offset (median) %.2f dB" % offset)
        for program, d in sorted(differences.items(), key=lambda item: -abs(item[1] - offset)):
            if abs(d - offset) > args.report_above:
                print("  program %3d lies %+.2f dB from it" % (program, d - offset))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", required=True)
    listing = sub.add_parser("list")
    listing.add_argument("sf2")
    levels = sub.add_parser("levels")
    levels.add_argument("sf2")
    levels.add_argument("programs")
    levels.add_argument("--velocity", type=int, default=100)
    levels.add_argument("--volume", type=int, default=None, help="CC 7 sent before the note (default: none)")
    levels.add_argument("--key", type=int, default=60)
    levels.add_argument("--bank", type=int, default=0)
    levels.add_argument("--report-above", type=float, default=0.3)
    args = parser.parse_args()
    if args.mode == "list":
        theirs, ours = peer_list(args.sf2), our_list(args.sf2)
        print("%s: peer %d presets, ours %d" % (os.path.basename(args.sf2), len(theirs), len(ours)))
        differing = [(a, b) for a, b in zip(theirs, ours) if a != b]
        for a, b in differing:
            print("  peer: %s\n  ours: %s" % (a, b))
        same = not differing and len(theirs) == len(ours)
        print("identical" if same else "different")
        return 0 if same else 1
    compare_levels(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
