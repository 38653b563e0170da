#!/usr/bin/env bash
# Level check of the starter bank by numbers: each program plays one note per key (velocity 100, held 1 s)
# through build/sondrel-render, and sox reports the RMS level of the note's first half second. The four
# programs' averages should lie within about 3 dB of each other. Needs a built tree and sox.
#   bash tools/starter-sounds/measure-levels.sh          (keys 36 48 60 72 84; KEYS="..." to change)
set -euo pipefail
cd "$(dirname "$0")/../.."
bank="build/IncludedSoundFonts/Starter Sounds.sf2"
read -r -a keys <<<"${KEYS:-36 48 60 72 84}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A one-track MIDI file: 480 ticks per beat at 120 bpm, note on at 0, note off 960 ticks (1 s) later.
write_note() {
    local key
    key=$(printf '\\x%02x' "$1")
    printf 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0MTrk\x00\x00\x00\x0d' >"$2"
    printf "\\x00\\x90${key}\\x64\\x87\\x40\\x80${key}\\x00\\x00\\xff\\x2f\\x00" >>"$2"
}

for program in 0 16 71 118; do
    line="program $program:"
    sum=0
    for key in "${keys[@]}"; do
        write_note "$key" "$work/note.mid"
        build/sondrel-render --bank 0 --program "$program" --tail 0.5 "$bank" "$work/note.mid" "$work/note.wav" \
            >/dev/null
        rms=$(sox "$work/note.wav" -n remix - trim 0 0.5 stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
        db=$(awk -v r="$rms" 'BEGIN {printf "%.1f", 20 * log(r) / log(10)}')
        line+=" $key:${db}"
        sum=$(awk -v s="$sum" -v d="$db" 'BEGIN {print s + d}')
    done
    printf '%s  mean %.1f dB\n' "$line" "$(awk -v s="$sum" -v n="${#keys[@]}" 'BEGIN {print s / n}')"
done
