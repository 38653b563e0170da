#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UndefinedBehaviorSanitizer in their own folder and
# runs each for a bounded time on a seed corpus generated at run time. Exits non-zero when any target
# crashes, trips a sanitizer, leaks, times out or runs out of memory, or when a saved regression input fails.
#
# Environment:
#   SONDREL_FUZZ_SECONDS   total fuzzing time shared by the targets (default 60)
#   SONDREL_FUZZ_TARGETS   space-separated subset of targets to run (default: all)
#   SONDREL_FUZZ_BUILD     build folder (default: <repo>/build-fuzz)
#   SONDREL_FUZZ_NO_LOCK   set to 1 to skip the shared build lock (the script takes it itself for builds;
#                          do not wrap the script in flock)
#   JUCE_MODULES           JUCE module folder (default /usr/share/juce/modules)
#   CXX                    compiler (default clang++)
#
# Adding a target: write build_<name> (produces $OUT/bin/<name>) and seed_<name> (fills its corpus folder
# given as $1), and add <name> to ALL_TARGETS. Inputs that once crashed go to fuzz/regressions/<name>/.

set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${SONDREL_FUZZ_BUILD:-$ROOT/build-fuzz}"
TOTAL_SECONDS="${SONDREL_FUZZ_SECONDS:-150}"
JUCE_MODULES="${JUCE_MODULES:-/usr/share/juce/modules}"
CXX="${CXX:-clang++}"
ALL_TARGETS=(sf2_load sf2_scan sfz_parse update_answer state_blob)
read -r -a TARGETS <<< "${SONDREL_FUZZ_TARGETS:-${ALL_TARGETS[*]}}"

LAUNCHER=""
if command -v ccache > /dev/null; then LAUNCHER="ccache"; fi

SANITIZERS="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
COMMON_FLAGS="-std=c++17 -g -O1 -fno-omit-frame-pointer $SANITIZERS -I$ROOT -I$ROOT/tests"
JUCE_FLAGS="-I$JUCE_MODULES -DJUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 -DJUCE_STANDALONE_APPLICATION=1 \
 -DJUCE_USE_CURL=0 -DJUCE_WEB_BROWSER=0 -DJUCE_MODAL_LOOPS_PERMITTED=0 -DNDEBUG=1"
# Our sources get coverage feedback; the fuzz entry points also link the libFuzzer driver.
LIB_FLAGS="$COMMON_FLAGS -fsanitize=fuzzer-no-link"
SF2_SOURCES=(sf2/tsf_reader.cpp sf2/tsf_presets.cpp sf2/tsf_voice.cpp sf2/tsf_channel.cpp sf2/tsf_modulators.cpp)
# Compressed samples are decoded with the framework's Ogg Vorbis reader.
SF2_JUCE_MODULES=(juce_core juce_audio_basics juce_audio_formats)
SF2_JUCE_LIBS="$(pkg-config --libs flac vorbis vorbisenc vorbisfile ogg zlib) -lpthread -ldl -lrt"

mkdir -p "$OUT/obj" "$OUT/bin" "$OUT/tmp"

# compile SOURCE OBJECT FLAGS...: rebuilds when the object is missing or older than the source.
# The newest of our headers: an object older than it may have been built against other record layouts.
NEWEST_HEADER=$(ls -t "$ROOT"/{core,sf2,sfz,engine,library,update}/*.h "$ROOT"/tests/support/*.h 2>/dev/null | head -n 1)

compile() {
    local source="$1" object="$2"
    shift 2
    if [[ ! -f "$object" || "$ROOT/$source" -nt "$object" || "$0" -nt "$object" ||
        ( -n "$NEWEST_HEADER" && "$NEWEST_HEADER" -nt "$object" ) ]]; then
        echo "  compile $source"
        # shellcheck disable=SC2086
        $LAUNCHER "$CXX" "$@" -c "$ROOT/$source" -o "$object"
    fi
}

# build_juce_modules NAME...: compiles each JUCE module once (they never change here) into $OUT/obj/NAME.o.
build_juce_modules() {
    local m
    for m in "$@"; do
        if [[ ! -f "$OUT/obj/$m.o" ]]; then
            echo "  compile $m (once; juce_core takes a minute or two)"
            # shellcheck disable=SC2086
            $LAUNCHER "$CXX" $COMMON_FLAGS $JUCE_FLAGS -w -c "$JUCE_MODULES/$m/$m.cpp" -o "$OUT/obj/$m.o"
        fi
    done
}
build_juce_core() { build_juce_modules juce_core; }

# objects_of PREFIX SOURCE...: the object file of each of our sources, for one target's build.
objects_of() {
    local prefix="$1" s
    shift
    for s in "$@"; do echo "$OUT/obj/$prefix$(basename "${s%.cpp}").o"; done
}
# build_sources PREFIX SOURCE...: compiles our sources with coverage feedback and the JUCE settings.
build_sources() {
    local prefix="$1" s
    shift
    for s in "$@"; do
        # shellcheck disable=SC2086
        compile "$s" "$(objects_of "$prefix" "$s")" $LIB_FLAGS $JUCE_FLAGS
    done
}

build_sf2_objects() {
    local s
    for s in "${SF2_SOURCES[@]}"; do
        # shellcheck disable=SC2086
        compile "$s" "$(objects_of "" "$s")" $LIB_FLAGS
    done
    build_juce_modules "${SF2_JUCE_MODULES[@]}"
    # shellcheck disable=SC2086
    compile sf2/tsf_compressed.cpp "$OUT/obj/tsf_compressed.o" $LIB_FLAGS $JUCE_FLAGS
}

sf2_objects() {
    objects_of "" "${SF2_SOURCES[@]}"
    echo "$OUT/obj/tsf_compressed.o"
    local m
    for m in "${SF2_JUCE_MODULES[@]}"; do echo "$OUT/obj/$m.o"; done
}

build_sf2_load() {
    build_sf2_objects
    # shellcheck disable=SC2086
    compile fuzz/fuzz_sf2.cpp "$OUT/obj/fuzz_sf2_load.o" $COMMON_FLAGS -fsanitize=fuzzer
    # shellcheck disable=SC2046,SC2086
    "$CXX" $COMMON_FLAGS -fsanitize=fuzzer "$OUT/obj/fuzz_sf2_load.o" $(sf2_objects) $SF2_JUCE_LIBS \
        -o "$OUT/bin/sf2_load"
}

build_sf2_scan() {
    build_sf2_objects
    build_juce_core
    # shellcheck disable=SC2086
    compile sf2/PresetScan.cpp "$OUT/obj/PresetScan.o" $LIB_FLAGS $JUCE_FLAGS
    # shellcheck disable=SC2086
    compile engine/LoadGuards.cpp "$OUT/obj/LoadGuards.o" $LIB_FLAGS $JUCE_FLAGS
    # shellcheck disable=SC2086
    compile core/RegularFile.cpp "$OUT/obj/RegularFile.o" $LIB_FLAGS $JUCE_FLAGS
    # shellcheck disable=SC2086
    compile fuzz/fuzz_sf2_support.cpp "$OUT/obj/fuzz_sf2_support.o" $COMMON_FLAGS $JUCE_FLAGS
    # shellcheck disable=SC2086
    compile fuzz/fuzz_sf2.cpp "$OUT/obj/fuzz_sf2_scan.o" $COMMON_FLAGS $JUCE_FLAGS -fsanitize=fuzzer \
        -DSONDREL_FUZZ_SF2_SCAN=1
    # shellcheck disable=SC2046,SC2086
    "$CXX" $COMMON_FLAGS -fsanitize=fuzzer "$OUT/obj/fuzz_sf2_scan.o" "$OUT/obj/PresetScan.o" \
        "$OUT/obj/LoadGuards.o" "$OUT/obj/RegularFile.o" "$OUT/obj/fuzz_sf2_support.o" $(sf2_objects) $SF2_JUCE_LIBS -o "$OUT/bin/sf2_scan"
}

build_sf2_seed_writer() {
    # shellcheck disable=SC2086
    compile tests/support/Sf2Writer.cpp "$OUT/obj/Sf2Writer.o" $COMMON_FLAGS
    # shellcheck disable=SC2086
    compile fuzz/make_sf2_seeds.cpp "$OUT/obj/make_sf2_seeds.o" $COMMON_FLAGS
    # shellcheck disable=SC2086
    "$CXX" $COMMON_FLAGS "$OUT/obj/make_sf2_seeds.o" "$OUT/obj/Sf2Writer.o" -o "$OUT/bin/make_sf2_seeds"
    build_juce_modules "${SF2_JUCE_MODULES[@]}"
    # shellcheck disable=SC2086
    compile fuzz/make_sf3_seeds.cpp "$OUT/obj/make_sf3_seeds.o" $COMMON_FLAGS $JUCE_FLAGS
    # shellcheck disable=SC2046,SC2086
    "$CXX" $COMMON_FLAGS "$OUT/obj/make_sf3_seeds.o" "$OUT/obj/Sf2Writer.o" \
        $(for m in "${SF2_JUCE_MODULES[@]}"; do echo "$OUT/obj/$m.o"; done) $SF2_JUCE_LIBS -o "$OUT/bin/make_sf3_seeds"
}

seed_sf2_load() { "$OUT/bin/make_sf2_seeds" "$1" && "$OUT/bin/make_sf3_seeds" "$1"; }
seed_sf2_scan() { "$OUT/bin/make_sf2_seeds" "$1" && "$OUT/bin/make_sf3_seeds" "$1"; }

# SFZ parser and sampler: SFZ text next to sample and include files, parsed and briefly played.
SFZ_SOURCES=(sfz/SfzParser.cpp sfz/SfzPreprocessor.cpp sfz/SfzText.cpp sfz/SfzOpcodes.cpp sfz/SfzControllers.cpp
    sfz/SfzSources.cpp sfz/SfzState.cpp sfz/SfzRegionIndex.cpp sfz/SfzSampleStore.cpp engine/LoadGuards.cpp engine/VisualEnvelope.cpp
    engine/VoiceFilter.cpp core/DebugLog.cpp core/RegularFile.cpp library/AppDataPaths.cpp)
build_sfz_parse() {
    build_juce_modules juce_core juce_audio_basics juce_audio_formats
    build_sources sfz_ "${SFZ_SOURCES[@]}"
    # shellcheck disable=SC2086
    compile fuzz/fuzz_sfz.cpp "$OUT/obj/fuzz_sfz.o" $COMMON_FLAGS $JUCE_FLAGS -fsanitize=fuzzer
    # shellcheck disable=SC2046,SC2086
    "$CXX" $COMMON_FLAGS -fsanitize=fuzzer "$OUT/obj/fuzz_sfz.o" $(objects_of sfz_ "${SFZ_SOURCES[@]}") \
        "$OUT/obj/juce_audio_basics.o" "$OUT/obj/juce_audio_formats.o" "$OUT/obj/juce_core.o" \
        $(pkg-config --libs flac vorbis vorbisenc vorbisfile ogg zlib) -lpthread -ldl -lrt -o "$OUT/bin/sfz_parse"
}
seed_sfz_parse() {
    printf '<control> default_path=samples/\n<global> volume=-6\n<group> lokey=C#4 hikey=g9 group=2 seq_length=3\n<region> sample=b.wav seq_position=1 loop_mode=loop_sustain loop_start=10 loop_end=200\n<region> sample="drums\\kick.wav" pitch_keycenter=Bb3 trigger=release off_by=2 // comment\n' > "$1/groups.sfz"
    printf '#include "inc.sfzh"\n<region> sample=My Sample.wav lorand=0.5 pan=-150 ampeg_release=0\n#include "sub/inner.sfzh"\n' > "$1/includes.sfz"
    printf '<region> sample=a.wav transpose=2147483647 offset=99999999999 end=3 loop_mode=loop_continuous tune=1e99\n' > "$1/extremes.sfz"
    printf '<curve> sample=a.wav\n<master> key = 60\n<region> sample=c.flac\n<region> sample=notes.txt\n' > "$1/errors.sfz"
    printf '#define $KEY 60\n#define $S samples/b\n#define $INC inc.sfzh\n<control> set_cc1=64 note_offset=-2 octave_offset=1\n<group> key=$KEY #include "$INC" lovel=3\n<region> sample=$S.wav sw_lokey=24 sw_hikey=26 sw_last=25 sw_default=24 sw_down=30 sw_up=31 sw_previous=$KEY\n#define $KEY 62\n#include "sub/inner.sfzh"\n<region> sample=missing.wav key=$KEY\n' > "$1/defines.sfz"
    printf '<region> sample=*sine locc1=0 hicc1=63 amplitude_oncc1=50 volume_cc7=-6 pan_oncc10=100 tune_oncc2=100 pitch_oncc3=-50 cutoff_cc74=2400 offset_oncc5=100 ampeg_attack_oncc73=1 ampeg_sustain_oncc9=-50 xfin_locc1=0 xfin_hicc1=64 xfout_locc1=64 xfout_hicc1=127 xf_cccurve=gain\n<region> sample=*noise on_locc64=64 on_hicc64=127 cutoff=500 fil_type=brf_2p resonance=12\n<region> sample=*saw xfin_lovel=10 xfin_hivel=60 xfout_lovel=90 xfout_hivel=40 xf_velcurve=power amp_velcurve_1=0.2 amp_velcurve_64=0.9 amp_velcurve_999=1 amp_veltrack=-50\n' > "$1/controllers.sfz"
    printf '<region> sample=a.wav cutoff=19999 fil_type=hpf_1p fil_veltrack=9600 fil_keytrack=1200 fil_keycenter=C2 fileg_depth=-12000 fileg_attack=0.01 fileg_hold=1e9 fileg_vel2decay=-5 pitcheg_depth=2400 pitcheg_delay=0.001 pitcheg_start=50 ampeg_delay=0.002 ampeg_start=20 ampeg_hold=0.01 ampeg_vel2attack=-1 ampeg_vel2sustain=-200 amplfo_freq=100 amplfo_depth=48 amplfo_delay=0.001 amplfo_fade=0.01 pitchlfo_freq=7 pitchlfo_depth=1200 fillfo_freq=0.1 fillfo_depth=-12000\n<region> sample=*square offset_random=1e12 amp_random=144 pitch_random=12000 delay=0.001 rt_decay=200 trigger=release group_volume=-200 master_volume=60 global_volume=6 amplitude=150 width=-100 position=-150 pitch_veltrack=12000 bend_up=12000 bend_down=-12000 polyphony=1 note_polyphony=0 off_mode=time off_time=0 group=1 off_by=1\n' > "$1/shaping.sfz"
    printf '<control> set_hdcc22=0.5 set_cc41=63.5 set_hdcc300=2 label_cc1=Vibrato label_cc999=x hint_ram_based=1\n<curve> curve_index=9 v000=1 v064=0 v127=1 v200=5\n<curve> curve_index=999 v010=0.5\n<region> #define $KEY 60 lokey=$KEY hikey=61 #include "inc.sfzh" sample=*sine amplitude_oncc22=100 amplitude_curvecc22=9 amplitude_smoothcc22=50 amplitude_oncc7=100 width=0 width_oncc31=100 width_curvecc31=6 position_oncc10=-100 pan_smoothcc10=1e9 tune_cc41=1200 tune_curvecc41=1 amp_veltrack_oncc23=-300 amplfo_freq=5 amplfo_depthcc1=48 pitchlfo_freq=3 pitchlfo_depth_oncc1=1200 fillfo_freq=2 fillfo_depthcc1=-2400 ampeg_release=0 ampeg_release_oncc20=5 ampeg_releasecc21=-9 sw_last=24 sw_label=Long\n<region> sample=*saw seq_length=3 seq_position=2 lokey=0 hikey=127 on_locc64=64 on_hicc64=127 sw_down=25 sw_label=Held volume_curvecc5=3 volume_oncc5=-12 cutoff=800 cutoff_curvecc74=255 cutoff_oncc74=1200\n' > "$1/fidelity.sfz"
}

# The update check's reader of the version endpoint's answer (bytes from the network).
build_update_answer() {
    build_juce_core
    # shellcheck disable=SC2086
    compile update/VersionAnswer.cpp "$OUT/obj/VersionAnswer.o" $LIB_FLAGS $JUCE_FLAGS
    # shellcheck disable=SC2086
    compile fuzz/fuzz_update_answer.cpp "$OUT/obj/fuzz_update_answer.o" $COMMON_FLAGS $JUCE_FLAGS -fsanitize=fuzzer
    # shellcheck disable=SC2086
    "$CXX" $COMMON_FLAGS -fsanitize=fuzzer "$OUT/obj/fuzz_update_answer.o" "$OUT/obj/VersionAnswer.o" \
        "$OUT/obj/juce_core.o" -lz -lpthread -ldl -lrt -o "$OUT/bin/update_answer"
}
seed_update_answer() {
    printf '{"version":"0.6.0","notes":"Faster loading.\\nNew filter.","downloadUrl":"https://sondrel.example.com/get"}' > "$1/plain.json"
    printf '\xef\xbb\xbf\r\n{ "other": [1, -2.5e+3, {"a": [true, false, null]}], "version": " v1.2.3-rc1 " }\n' > "$1/bom.json"
    printf '{"version":"1","notes":"\\u00e9\\ud83c\\udfb9\\/\\b\\f\\n\\r\\t\\\\\\""}' > "$1/escapes.json"
}
# Plug-in state blobs: the envelope, the XML and the catalogue and favourites read from them.
STATE_SOURCES=(core/StateBlob.cpp library/LibraryCatalogue.cpp library/AppDataPaths.cpp)
build_state_blob() {
    build_juce_modules juce_core juce_events juce_data_structures juce_cryptography
    build_sources state_ "${STATE_SOURCES[@]}"
    # shellcheck disable=SC2086
    compile fuzz/fuzz_state.cpp "$OUT/obj/fuzz_state.o" $COMMON_FLAGS $JUCE_FLAGS -fsanitize=fuzzer
    # shellcheck disable=SC2046,SC2086
    "$CXX" $COMMON_FLAGS -fsanitize=fuzzer "$OUT/obj/fuzz_state.o" $(objects_of state_ "${STATE_SOURCES[@]}") \
        "$OUT/obj/juce_events.o" "$OUT/obj/juce_data_structures.o" "$OUT/obj/juce_cryptography.o" \
        "$OUT/obj/juce_core.o" -lz -lpthread -ldl -lrt -o "$OUT/bin/state_blob"
}
# Seeds: whole envelopes around small states, one of them with a legacy starter favourite.
seed_state_blob() {
    local xml
    local states=(
        '<CantrelState sf2Path="/a/b.sf2" selectedBank="0" selectedProgram="5"><PARAM id="filterType" value="1"/><ImportedLibraries><ImportedLibrary identifier="0123456789abcdef0123456789abcdef" displayName="b" storedFilePath="/a/b.sf2" isIncludedContent="0"><PresetList><Preset selectedBank="0" selectedProgram="5" presetIndex="0" presetName="Five"/></PresetList></ImportedLibrary></ImportedLibraries><FavoriteInstruments><FavoriteInstrument libraryIdentifier="0123456789abcdef0123456789abcdef" selectedBank="0" selectedProgram="5"/></FavoriteInstruments><SoundPresets/></CantrelState>'
        '<CantrelState sf2Path=""><FavoriteInstruments><FavoriteInstrument libraryIdentifier="included-000000000000000000000000" selectedBank="1" selectedProgram="2"/><Odd/></FavoriteInstruments><ImportedLibraries><X storedFilePath="IncludedSoundFonts/x.sf2"/></ImportedLibraries></CantrelState>'
    )
    local i=0 text
    for xml in "${states[@]}"; do
        text="<?xml version=\"1.0\" encoding=\"UTF-8\"?> $xml"
        { printf '\x56\x43\x32\x21'; le32 "${#text}"; printf '%s' "$text"; printf '\0'; } > "$1/state$i"
        i=$((i + 1))
    done
}
# le32 N: N as four little-endian bytes.
le32() {
    local v="$1" b
    for b in 0 8 16 24; do
        # shellcheck disable=SC2059
        printf "\\$(printf %03o $(((v >> b) & 255)))"
    done
}

# run_target NAME SECONDS: replays saved regressions, then fuzzes. Returns non-zero on any finding.
run_target() {
    local name="$1" seconds="$2"
    local corpus="$OUT/corpus/$name" artifacts="$OUT/artifacts/$name/"
    mkdir -p "$corpus" "$artifacts"
    "seed_$name" "$corpus"

    local regressions="$ROOT/fuzz/regressions/$name"
    if compgen -G "$regressions/*" > /dev/null; then
        echo "== $name: replaying $(find "$regressions" -type f | wc -l) regression inputs"
        if ! TMPDIR="$OUT/tmp" "$OUT/bin/$name" "$regressions"/* > "$OUT/$name-regressions.log" 2>&1; then
            echo "!! $name: a regression input failed; see $OUT/$name-regressions.log"
            return 1
        fi
    fi

    echo "== $name: fuzzing for ${seconds}s"
    if ! TMPDIR="$OUT/tmp" "$OUT/bin/$name" "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -timeout=25 -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts" \
        > "$OUT/$name.log" 2>&1; then
        echo "!! $name: finding; see $OUT/$name.log and $artifacts"
        grep -E "ERROR|SUMMARY|runtime error|deadly signal|Test unit written" "$OUT/$name.log" | head -20 || true
        return 1
    fi
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$OUT/$name.log" | sed "s/^/   /" || true
    echo "   $name: no findings"
}

echo "Building fuzzers in $OUT"
build_all() {
    build_sf2_seed_writer
    local t
    for t in "${TARGETS[@]}"; do "build_$t"; done
}
if [[ "${SONDREL_FUZZ_NO_LOCK:-0}" == "1" ]]; then
    build_all
else
    # One heavy build at a time on the shared machine.
    exec 9> /tmp/sondrel-build.lock
    flock 9
    build_all
    flock -u 9
    exec 9>&-
fi

per_target=$(( TOTAL_SECONDS / ${#TARGETS[@]} ))
(( per_target < 1 )) && per_target=1
status=0
for t in "${TARGETS[@]}"; do
    run_target "$t" "$per_target" || status=1
done
exit $status
