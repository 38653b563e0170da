// SFZ instruments written as published libraries write them: defines and includes, missing samples,
// built-in sources, keyswitches, controllers, crossfades, the region filter and envelopes. What a player
// hears is measured at the processor's output, with MIDI going in through processBlock.

#include "core/DebugLog.h"
#include "engine/EngineTestSupport.h"
#include "sfz/SfzParser.h"
#include "sfz/SfzPreprocessor.h"
#include "sfz/SfzState.h"
#include "sfz/SfzVoiceDsp.h"
#include "support/ProcessorRig.h"
#include "support/SfzFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace sfzfixtures;
using juce::MidiMessage;
using proctest::ProcessorRig;

namespace
{
// The velocity defaults to 100 here, not full; steadyLevel and most of the measurements use it.
MidiMessage on(int note, int velocity = 100)
{
    return MidiMessage::noteOn(1, note, (juce::uint8)velocity);
}
MidiMessage off(int note)
{
    return MidiMessage::noteOff(1, note);
}
MidiMessage cc(int controller, int value)
{
    return MidiMessage::controllerEvent(1, controller, value);
}

// A folder with looping one-second sines (whole cycles, so the loop is seamless) and the SFZ files a test
// writes next to them.
struct Library
{
    // The samples and the SFZ files share this folder, so the bare sample names in each region are
    // found beside the instrument.
    TempFolder temp;

    Library()
    {
        // The 1000 Hz sine is the source for the filter tests. At 44100 frames, every one of these
        // rates again ends on whole cycles.
        for (const int hz : {440, 660, 880, 1000})
            EXPECT_TRUE(writeWav(temp.file("s" + juce::String(hz) + ".wav"), sine(hz, 44100.0, 44100)));
    }

    juce::File sfz(const juce::String& name, const juce::String& text) const
    {
        return writeText(temp.file(name), text);
    }
};

// A looping sine region at key 60 (key centre 60), with more opcodes appended.
juce::String sineRegion(int hz, const juce::String& more = {})
{
    // key=60 with loop_end=44099, the last frame, makes a seamless loop that sounds as long as the
    // key is held.
    return "<region> sample=s" + juce::String(hz) +
           ".wav key=60 loop_mode=loop_continuous loop_start=0 loop_end=44099 " + more + "\n";
}

ParsedSfzDocument parseOk(const juce::File& file)
{
    ParsedSfzDocument doc;
    juce::String error;
    EXPECT_TRUE(parseSfzFile(file, doc, error)) << error;
    return doc;
}

// Level and frequency of the last `seconds` recorded, left channel.
double recentRms(const ProcessorRig& rig, double seconds)
{
    // Reads the end of the recording, n frames back from the last one, so `seconds` must not
    // exceed what has been recorded.
    const int n = (int)rig.seconds(seconds);
    return enginetest::rms(rig.recorded.getReadPointer(0) + rig.recorded.getNumSamples() - n, n);
}
double recentFrequency(const ProcessorRig& rig, double seconds)
{
    const int n = (int)rig.seconds(seconds);
    // measureFrequency takes the buffer, the start frame, the length in frames and the rate.
    return enginetest::measureFrequency(rig.recorded.getReadPointer(0), rig.recorded.getNumSamples() - n, n,
                                        rig.rate);
}

// A failed load is an EXPECT, so the test goes on with the rig and the failure also shows up in
// its measurements.
std::unique_ptr<ProcessorRig> loaded(const juce::File& file)
{
    auto rig = std::make_unique<ProcessorRig>();
    juce::String error;
    EXPECT_TRUE(rig->load(file, error)) << error;
    return rig;
}

// Plays one note past the default user envelope's attack and decay; returns the level of its steady part.
double steadyLevel(ProcessorRig& rig, int key = 60, int velocity = 100)
{
    // The note-off and the 0.4 s after it let the release finish, so the same rig can play the
    // next steadyLevel call from silence.
    rig.play((int)rig.seconds(0.4), {on(key, velocity)});
    const double level = recentRms(rig, 0.2);
    rig.play((int)rig.seconds(0.4), {off(key)});
    return level;
}
} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Loading

TEST(SfzLibraries, DefinesReachKeysPathsAndIncludesAndEachInclusionKeepsItsOwn)
{
    Library lib;
    // The regions need these files to exist under samples/piano; their sound is never measured.
    writeShortWav(lib.temp.file("samples/piano/c4.wav"));
    writeShortWav(lib.temp.file("samples/piano/e4.wav"));
    // Written in parts/, but its include names a path from the instrument's own folder.
    const auto outer = lib.sfz("parts/outer.sfzh", "#include \"parts/art.sfzh\"\n");
    // art.sfzh holds only defined names. Each inclusion substitutes them with the values in force
    // at that point.
    const auto art = lib.sfz("parts/art.sfzh", "<region> sample=$DIR/$NAME.wav key=$KEY\n");
    // art.sfzh is included twice: first through outer.sfzh with NAME c4 and KEY 60, then directly
    // on a group line after NAME and KEY are redefined to e4 and E4.
    const auto root = lib.sfz("lib.sfz", "#define $DIR samples/piano\n"
                                         "#define $PARTS parts\n"
                                         "#define $NAME c4\n"
                                         "#define $KEY 60\n"
                                         "#include \"$PARTS/outer.sfzh\"\n"
                                         "#define $NAME e4\n"
                                         "#define $KEY E4 // a note name, and a comment\n"
                                         "<group> lovel=20 #include \"parts/art.sfzh\" hivel=90\n");
    const auto doc = parseOk(root);
    ASSERT_EQ(doc.regions.size(), 2u);
    EXPECT_EQ(doc.regions[0].sample, lib.temp.file("samples/piano/c4.wav"));
    EXPECT_EQ(doc.regions[0].loKey, 60);
    EXPECT_EQ(doc.regions[0].hiKey, 60);
    EXPECT_EQ(doc.regions[1].sample, lib.temp.file("samples/piano/e4.wav"));
    // E4 is read as a note name, key 64 with C4 at 60. The // comment after it is not part of the
    // value.
    EXPECT_EQ(doc.regions[1].loKey, 64);
    EXPECT_EQ(doc.regions[1].loVel, 20); // the group's opcode before the include on the same line
    EXPECT_EQ(doc.regions[1].hiVel, 90); // ... and the one after it belongs to the included region
    // requiredFiles lists the instrument, then each included file in the order first reached, then
    // the samples. art.sfzh is included twice yet appears once.
    const std::vector<juce::File> required{root, outer, art, lib.temp.file("samples/piano/c4.wav"),
                                           lib.temp.file("samples/piano/e4.wav")};
    EXPECT_EQ(doc.requiredFiles, required);
}

TEST(SfzLibraries, ALongerDefineWinsAndUndefinedNamesStay)
{
    const std::vector<std::pair<std::string, std::string>> defines{{"$KEY", "60"}, {"$KEY_HI", "72"}};
    // $KEY_HI matches the longer name and gives 72, not 60_HI. $KEYS has no define of its own, so
    // $KEY is taken and the S stays, giving 60S. $OTHER is left as written.
    EXPECT_EQ(sfz::detail::substituteDefines("lokey=$KEY hikey=$KEY_HI x=$KEYS y=$OTHER", defines),
              "lokey=60 hikey=72 x=60S y=$OTHER");
}

TEST(SfzLibraries, AMissingSampleDropsItsRegionsAndTheStatusSaysHowMany)
{
    Library lib;
    // Three regions name two missing files, gone.wav twice and lost.wav. missingSamples counts
    // files, not regions, so it holds 2.
    const auto kit = lib.sfz("kit.sfz", sineRegion(440) + "<region> sample=gone.wav key=62\n"
                                                          "<region> sample=gone.wav key=63\n"
                                                          "<region> sample=lost.wav key=64\n");
    const auto doc = parseOk(kit);
    EXPECT_EQ(doc.regions.size(), 1u);
    EXPECT_EQ(doc.missingSamples.size(), 2u);

    auto rig = loaded(kit);
    juce::String loadError;
    // Loading through the rig's processor sets the status text read next.
    ASSERT_TRUE(proctest::loadInstrument(rig->processor, kit, loadError)) << loadError;
    EXPECT_EQ(rig->processor.getStatusText(), "Loaded kit.sfz; 2 samples are missing.");
    rig->play((int)rig->seconds(0.3), {on(60)}); // the present region still plays
    EXPECT_NEAR(recentFrequency(*rig, 0.2), 440.0, 2.0);

    // With nothing left to play, the first missing sample is named.
    ParsedSfzDocument none;
    juce::String error;
    EXPECT_FALSE(parseSfzFile(lib.sfz("none.sfz", "<region> sample=gone.wav\n"), none, error));
    // With no region left, parsing fails and the error names the missing file by its full path in
    // the instrument's folder.
    EXPECT_EQ(error, "Missing sample referenced by none.sfz: " + lib.temp.file("gone.wav").getFullPathName());
}

TEST(SfzLibraries, BuiltInSourcesFollowTheKeyboard)
{
    // Each expected frequency is the played key's equal-tempered pitch with A4 at 440 Hz. Key 72
    // over centre 60 gives 523.25 and key 60 over centre 48 gives 261.63, an octave above each
    // centre.
    const struct
    {
        const char* opcodes;
        int key;
        double hz;
    } cases[] = {{"sample=*sine", 69, 440.0},
                 {"sample=*sine", 57, 220.0},
                 {"sample=*square pitch_keycenter=60", 72, 523.25},
                 {"sample=*saw pitch_keycenter=48", 60, 261.63},
                 {"sample=*triangle", 81, 880.0}};
    Library lib;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.opcodes);
        auto rig = loaded(lib.sfz("gen.sfz", "<region> " + juce::String(c.opcodes) + "\n"));
        rig->play((int)rig->seconds(0.3), {on(c.key)});
        // The tolerance is 0.3% of the expected frequency, about 5 cents.
        EXPECT_NEAR(recentFrequency(*rig, 0.2), c.hz, c.hz * 0.003);
    }
}

TEST(SfzLibraries, TheOpcodeTableDefaultsAreTheModelDefaults)
{
    // Every row of the opcode table carries both values, and each pair must agree within 1e-7.
    for (const auto& row : sfz::opcodeDefaults())
        EXPECT_NEAR(row.defaultValue, row.modelValue, 1e-7) << row.name;
}

TEST(SfzLibraries, ControlHeaderSetsControllersAndShiftsKeys)
{
    Library lib;
    const auto doc = parseOk(lib.sfz(
        "c.sfz", "<control> set_cc11=64 set_cc300=1 note_offset=2 octave_offset=-1\n" + sineRegion(440)));
    EXPECT_FLOAT_EQ(doc.initialControllers[11], 64.0f);
    EXPECT_FLOAT_EQ(doc.initialControllers[12], -1.0f);
    // note_offset 2 and octave_offset -1 combine into one key offset: 2 + (-1 × 12) = -10.
    EXPECT_EQ(doc.keyOffset, 2 - 12);

    // Key 70 arrives as 60, the region's only key.
    auto rig = loaded(lib.sfz("c.sfz", "<control> note_offset=-10\n" + sineRegion(440)));
    rig->play((int)rig->seconds(0.3), {on(70)});
    EXPECT_NEAR(recentFrequency(*rig, 0.2), 440.0, 2.0);
}

TEST(SfzLibraries, OlderSpellingsAreReadAndUnknownOpcodesLoggedByKind)
{
    Library lib;
    // loopmode, loopstart and loopend are older spellings of loop_mode, loop_start and loop_end.
    // one_shot is read as loopMode 1.
    const auto file = lib.sfz("old.sfz", "<region> sample=s440.wav loopmode=one_shot loopstart=5 loopend=99 "
                                         "region_label=Soft sw_label=Legato mystery=1 mystery_cc7=1 "
                                         "mystery_cc8=2 amp_keytrack=-6 amp_keycenter=C4\n");
    const auto doc = parseOk(file);
    ASSERT_EQ(doc.regions.size(), 1u);
    EXPECT_EQ(doc.regions[0].loopMode, 1);
    EXPECT_EQ(doc.regions[0].loopStart, 5);
    EXPECT_EQ(doc.regions[0].loopEnd, 99);
    EXPECT_FLOAT_EQ(doc.regions[0].model.ampKeytrack, -6.0f);
    // amp_keycenter=C4 is read as a note name, key 60.
    EXPECT_EQ(doc.regions[0].model.ampKeycenter, 60);
    // mystery_cc7 and mystery_cc8 fold into one kind, mystery_ccN, so the log counts 2 kinds
    // rather than 3.
    EXPECT_TRUE(getDebugLogFile().loadFileAsString().contains(
        "SFZ old.sfz: ignored 2 unknown opcode kinds: mystery, mystery_ccN"));
}

// ---------------------------------------------------------------------------------------------------------------
// Playing

TEST(SfzLibraries, VelocityFollowsTheSquaredCurve)
{
    Library lib;
    auto rig = loaded(lib.sfz("v.sfz", sineRegion(440)));
    const double full = steadyLevel(*rig, 60, 127);
    const double half = steadyLevel(*rig, 60, 64);
    // About 6 dB below the linear law's level, which would be 20 log10(64/127) = -5.95 dB.
    EXPECT_NEAR(enginetest::toDb(half / full), 40.0 * std::log10(64.0 / 127.0), 0.2);

    // The velocity curve has points at 64 and 100, so velocity 127 lies past the last point.
    // Velocity 64 giving 0.8 of the 127 level shows the curve holds at 1 after 100.
    auto curve = loaded(lib.sfz("c.sfz", sineRegion(440, "amp_velcurve_64=0.8 amp_velcurve_100=1")));
    const double top = steadyLevel(*curve, 60, 127);
    EXPECT_NEAR(steadyLevel(*curve, 60, 64) / top, 0.8, 0.01);
    EXPECT_NEAR(steadyLevel(*curve, 60, 32) / top, 0.4, 0.01); // linear from (0, 0) to the first point
}

TEST(SfzLibraries, RoundRobinWithoutAPositionPlaysTheFirstTurn)
{
    Library lib;
    // The first region has no seq_position yet plays turn 1. It alternates with the 880 Hz region
    // at position 2 as seq_length=2 cycles.
    auto rig = loaded(lib.sfz("rr.sfz", "<group> group=1 seq_length=2\n" + sineRegion(440) +
                                            sineRegion(880, "seq_position=2")));
    for (const double expected : {440.0, 880.0, 440.0, 880.0})
    {
        rig->play((int)rig->seconds(0.2), {on(60)});
        EXPECT_NEAR(recentFrequency(*rig, 0.1), expected, 2.0);
        rig->play((int)rig->seconds(0.3), {off(60)});
    }
}

TEST(SfzLibraries, AKeyswitchSelectsTheArticulationAndMakesNoSound)
{
    Library lib;
    // sw_default=24 selects the 440 Hz articulation before any switch is pressed.
    auto rig = loaded(lib.sfz("ks.sfz", "<global> sw_lokey=24 sw_hikey=25 sw_default=24\n" +
                                            sineRegion(440, "sw_last=24") + sineRegion(880, "sw_last=25")));
    rig->play((int)rig->seconds(0.3), {on(60)});
    EXPECT_NEAR(recentFrequency(*rig, 0.2), 440.0, 2.0);
    rig->play((int)rig->seconds(0.3), {off(60)});

    // Key 25 lies in the keyswitch range. It makes no sound (below 1e-6) and selects the 880 Hz
    // region for later notes.
    rig->play((int)rig->seconds(0.3), {on(25)});
    EXPECT_LT(recentRms(*rig, 0.2), 1.0e-6);
    rig->play((int)rig->seconds(0.1), {off(25)});

    rig->play((int)rig->seconds(0.3), {on(60)});
    EXPECT_NEAR(recentFrequency(*rig, 0.2), 880.0, 3.0);
    // Only the new note's region sounds; the key 25 press left no voice behind.
    EXPECT_EQ(rig->activeVoices(), 1);
}

TEST(SfzLibraries, AKeyswitchInsideALegatoPhraseNeitherGlidesNorEndsIt)
{
    Library lib;
    auto rig = loaded(lib.sfz("ks.sfz", "<global> sw_lokey=24 sw_hikey=25 sw_default=24\n" +
                                            sineRegion(440, "sw_last=24 lokey=48 hikey=72") +
                                            sineRegion(880, "sw_last=25 lokey=48 hikey=72")));
    // The glide settings are processor parameters set by name; a value of 2 selects legato.
    rig->set("glideMode", 2.0f); // legato
    rig->set("glissandoTimeMs", 50.0f);
    rig->play((int)rig->seconds(0.3), {on(60)});
    // Key 25 is pressed while key 60 is held. As a keyswitch it is not a new legato note, so the
    // held note keeps 440 Hz.
    rig->play((int)rig->seconds(0.3), {on(25)});
    EXPECT_NEAR(recentFrequency(*rig, 0.2), 440.0, 2.0); // still the held note, not gliding to key 25
    // Releasing the switch does not release the held note: 440 Hz still sounds in the last 80 ms.
    rig->play((int)rig->seconds(0.1), {off(25)});
    EXPECT_NEAR(recentFrequency(*rig, 0.08), 440.0, 2.0);
    rig->play((int)rig->seconds(0.3), {off(60)});
    // The next note after the release takes the articulation key 25 chose, 880 Hz.
    rig->play((int)rig->seconds(0.3), {on(60)});
    EXPECT_NEAR(recentFrequency(*rig, 0.2), 880.0, 3.0);
}

TEST(SfzLibraries, HeldAndPreviousKeysAndFirstOrLegatoTriggersGateRegions)
{
    // sw_down needs the key held when key 60 starts; sw_up needs it up. sw_previous=62 needs 62 to
    // be the key played just before 60. trigger=first plays only when no other key is down;
    // trigger=legato plays only when one is.
    const struct
    {
        const char* opcodes;
        std::vector<int> before;   // keys pressed (and kept down) before key 60
        std::vector<int> released; // of those, released again before key 60
        bool sounds;
    } cases[] = {
        {"sw_down=36", {36}, {}, true},       {"sw_down=36", {36}, {36}, false},
        {"sw_up=36", {36}, {}, false},        {"sw_up=36", {36}, {36}, true},
        {"sw_previous=62", {62}, {62}, true}, {"sw_previous=62", {64}, {64}, false},
        {"trigger=first", {}, {}, true},      {"trigger=first", {50}, {}, false},
        {"trigger=legato", {50}, {}, true},   {"trigger=legato", {50}, {50}, false},
    };
    Library lib;
    for (const auto& c : cases)
    {
        // The region answers key 60 only; the other keys play nothing.
        auto rig = loaded(lib.sfz("g.sfz", sineRegion(440, c.opcodes)));
        for (const int key : c.before)
            rig->send({on(key)});
        for (const int key : c.released)
            rig->send({off(key)});
        rig->play((int)rig->seconds(0.2), {on(60)});
        // A level above 0.01 counts as sounding. The message names the opcodes and how many keys
        // came before.
        EXPECT_EQ(recentRms(*rig, 0.1) > 0.01, c.sounds) << c.opcodes << " after " << c.before.size();
    }
}

TEST(SfzLibraries, AnAmplitudeLfoMovesTheLevel)
{
    Library lib;
    // amplfo_depth=6 swings ±6 dB, 12 dB from trough to peak, a level factor of 10^(12/20) ≈ 3.98.
    auto rig = loaded(lib.sfz("lfo.sfz", sineRegion(440, "amplfo_freq=5 amplfo_depth=6")));
    rig->play((int)rig->seconds(1.0), {on(60)});
    // 10 ms windows over the last 0.4 s (two LFO cycles): +-6 dB apart is a factor of about 4.
    double lowest = 1e9, highest = 0.0;
    const int window = (int)rig->seconds(0.01), n = rig->recorded.getNumSamples();
    for (int start = n - (int)rig->seconds(0.4); start + window <= n; start += window)
    {
        const double level = enginetest::rms(rig->recorded.getReadPointer(0) + start, window);
        lowest = std::min(lowest, level);
        highest = std::max(highest, level);
    }
    // 10 ms windows average the curve, so the measured ratio can fall below 3.98; the bounds
    // accept 3.3 to 4.1.
    EXPECT_GT(highest / lowest, 3.3);
    EXPECT_LT(highest / lowest, 4.1);
}

TEST(SfzLibraries, ControllerWindowsChooseTheLayer)
{
    Library lib;
    // The two regions split cc1 at 63/64, so each note plays exactly one layer, chosen by the
    // controller's value at note-on.
    auto rig = loaded(
        lib.sfz("cc.sfz", sineRegion(440, "locc1=0 hicc1=63") + sineRegion(880, "locc1=64 hicc1=127")));
    // 64 is the upper layer's lowest value, which checks that locc1 is inclusive.
    for (const auto& [value, hz] : {std::pair{100, 880.0}, {10, 440.0}, {64, 880.0}})
    {
        rig->send({cc(1, value)});
        rig->play((int)rig->seconds(0.3), {on(60)});
        EXPECT_NEAR(recentFrequency(*rig, 0.2), hz, 3.0) << value;
        EXPECT_EQ(rig->activeVoices(), 1);
        rig->play((int)rig->seconds(0.3), {off(60)});
    }
}

TEST(SfzLibraries, SetCcGivesTheStartLevelAndControllerChangesGlide)
{
    Library lib;
    const double reference = steadyLevel(*loaded(lib.sfz("ref.sfz", sineRegion(440))));
    // set_cc11=64 starts cc11 at 64, so amplitude_oncc11=100 plays at 64/127 ≈ 0.504 of the
    // reference with no message sent.
    auto rig =
        loaded(lib.sfz("lvl.sfz", "<control> set_cc11=64\n" + sineRegion(440, "amplitude_oncc11=100")));
    rig->play((int)rig->seconds(0.4), {on(60)});
    EXPECT_NEAR(recentRms(*rig, 0.2) / reference, 64.0 / 127.0, 0.01);

    // Full controller: full level, reached without a step.
    const int before = rig->recorded.getNumSamples();
    rig->play((int)rig->seconds(0.2), {cc(11, 127)});
    EXPECT_NEAR(recentRms(*rig, 0.1) / reference, 1.0, 0.01);
    float largestStep = 0.0f;
    const float* x = rig->recorded.getReadPointer(0);
    // Finds the largest step between neighbouring samples over the first 20 ms after the change.
    for (int i = before; i < before + (int)rig->seconds(0.02); ++i)
        largestStep = std::max(largestStep, std::abs(x[i + 1] - x[i]));
    // A 440 Hz sine of this level moves at most about 2 pi 440 / 44100 x its peak per sample.
    EXPECT_LT(largestStep, 0.5f * 0.85f * 2.0f * 3.1416f * 440.0f / 44100.0f * 1.2f);
}

TEST(SfzLibraries, VelocityCrossfadeLayersSumToTheSingleLayerLevel)
{
    Library lib;
    // The single-layer level at velocity 64 is kept so it can be reused when the loop reaches 64.
    const double single = steadyLevel(*loaded(lib.sfz("one.sfz", sineRegion(440))), 60, 64);
    // The 440 Hz layer fades out and the 660 Hz layer fades in across velocities 1–127. Their
    // frequencies differ, so their powers add; the sum matching one layer means the fades keep
    // constant power.
    auto rig = loaded(lib.sfz("xf.sfz", sineRegion(440, "xfout_lovel=1 xfout_hivel=127") +
                                            sineRegion(660, "xfin_lovel=1 xfin_hivel=127")));
    for (const int velocity : {20, 64, 110})
    {
        const double layered = steadyLevel(*rig, 60, velocity);
        // Other velocities need their own single-layer reference, since velocity itself changes
        // the level.
        const double alone =
            velocity == 64 ? single : steadyLevel(*loaded(lib.sfz("one.sfz", sineRegion(440))), 60, velocity);
        EXPECT_NEAR(enginetest::toDb(layered / alone), 0.0, 0.2) << velocity;
    }
}

TEST(SfzLibraries, ControllerCrossfadeKeepsThePowerAndFollowsTheController)
{
    Library lib;
    const double single = steadyLevel(*loaded(lib.sfz("one.sfz", sineRegion(440))));
    // The same crossfade, run over cc1 0–127 instead of velocity.
    auto rig = loaded(lib.sfz("xfcc.sfz", sineRegion(440, "xfout_locc1=0 xfout_hicc1=127") +
                                              sineRegion(660, "xfin_locc1=0 xfin_hicc1=127")));
    // At cc1 32, about a quarter of the way across, the fading-out 440 Hz layer is the louder one,
    // so the measured frequency stays within 5 Hz of 440.
    rig->send({cc(1, 32)});
    rig->play((int)rig->seconds(0.4), {on(60)});
    EXPECT_NEAR(enginetest::toDb(recentRms(*rig, 0.2) / single), 0.0, 0.2);
    EXPECT_NEAR(recentFrequency(*rig, 0.2), 440.0, 5.0); // mostly the fading-out layer

    // Moving the controller while the note sounds hands it to the other layer.
    rig->play((int)rig->seconds(0.3), {cc(1, 127)});
    EXPECT_NEAR(recentFrequency(*rig, 0.2), 660.0, 2.0);
    EXPECT_NEAR(enginetest::toDb(recentRms(*rig, 0.2) / single), 0.0, 0.2);
}

TEST(SfzLibraries, RegionFilterTypesAtTheirCutoff)
{
    // At the cutoff, the 1-pole and 2-pole low-pass and high-pass types are about 3 dB down, the
    // band-pass passes the tone at its peak, and the band-reject notch takes it at least 40 dB
    // down.
    const struct
    {
        const char* type;
        double lowDb, highDb; // response at the cutoff
    } cases[] = {{"lpf_2p", -3.3, -2.7}, {"hpf_2p", -3.3, -2.7}, {"lpf_1p", -3.3, -2.7},
                 {"hpf_1p", -3.3, -2.7}, {"bpf_2p", -0.3, 0.3},  {"brf_2p", -300.0, -40.0}};
    Library lib;
    // The unfiltered level of the 1000 Hz sine; every filter case is taken as a ratio to it.
    const double open = steadyLevel(*loaded(lib.sfz("open.sfz", sineRegion(1000))));
    for (const auto& c : cases)
    {
        auto rig = loaded(lib.sfz("f.sfz", sineRegion(1000, "cutoff=1000 fil_type=" + juce::String(c.type))));
        const double db = enginetest::toDb(steadyLevel(*rig) / open);
        EXPECT_GE(db, c.lowDb) << c.type;
        EXPECT_LE(db, c.highDb) << c.type;
    }
}

TEST(SfzLibraries, TrackingEnvelopeAndControllersMoveTheCutoff)
{
    // Each case puts a 2-pole low-pass at 1000 Hz for a 1000 Hz sine: 3 dB down.
    const struct
    {
        // Each case sums to 1000 Hz: 500 Hz + 1200 cents of velocity tracking at 127; 250 Hz +
        // 2400 cents of filter envelope at 100% sustain; 4000 Hz − 2400 cents after the 50 ms
        // attack; 2000 Hz − 1200 cents from cc74 at 127, either sent as a message or set by
        // set_cc74 under the spelling cutoff_cc74.
        const char* header;
        const char* opcodes;
        int velocity;
        std::vector<MidiMessage> before;
    } cases[] = {{"", "cutoff=500 fil_veltrack=1200", 127, {}},
                 {"", "cutoff=250 fileg_depth=2400 fileg_sustain=100", 100, {}},
                 {"", "cutoff=4000 fileg_depth=-2400 fileg_attack=0.05 fileg_sustain=100", 100, {}},
                 {"", "cutoff=2000 cutoff_oncc74=-1200", 100, {cc(74, 127)}},
                 {"<control> set_cc74=127\n", "cutoff=2000 cutoff_cc74=-1200", 100, {}}};
    Library lib;
    const auto openFile = lib.sfz("open.sfz", sineRegion(1000));
    for (const auto& c : cases)
    {
        // The open reference is played at the case's velocity, since velocity changes the level
        // too.
        const double open = steadyLevel(*loaded(openFile), 60, c.velocity);
        auto rig = loaded(lib.sfz("f.sfz", juce::String(c.header) + sineRegion(1000, c.opcodes)));
        rig->send(c.before);
        EXPECT_NEAR(enginetest::toDb(steadyLevel(*rig, 60, c.velocity) / open), -3.01, 0.3) << c.opcodes;
    }
}

TEST(SfzLibraries, OffModeDecidesHowAGroupIsCut)
{
    const struct
    {
        // A voice cut by off_mode=fast or by a 10 ms off_time is gone within 20 ms, leaving one
        // voice. off_mode=normal or a 1 s off_time leaves the cut voice still sounding, so two
        // voices remain.
        const char* mode;
        int voicesAfter20ms;
    } cases[] = {{"off_mode=fast", 1},
                 {"off_mode=time off_time=0.01", 1},
                 {"off_mode=normal", 2},
                 {"off_mode=time off_time=1", 2}};
    Library lib;
    for (const auto& c : cases)
    {
        // off_by=1 stops the key 60 region (group 2) when a group 1 region starts, as the key 62
        // region does.
        auto rig = loaded(lib.sfz("hat.sfz", "<region> sample=s440.wav key=60 group=2 off_by=1 " +
                                                 juce::String(c.mode) +
                                                 "\n<region> sample=s880.wav key=62 group=1\n"));
        rig->play((int)rig->seconds(0.05), {on(60)});
        rig->play((int)rig->seconds(0.02), {on(62)});
        EXPECT_EQ(rig->activeVoices(), c.voicesAfter20ms) << c.mode;
    }
}

TEST(SfzLibraries, PolyphonyLimitsAGroup)
{
    Library lib;
    // One region covers every key and sits in group 3, limited to two voices.
    auto rig =
        loaded(lib.sfz("p.sfz", "<group> group=3 polyphony=2\n<region> sample=s440.wav lokey=0 hikey=127\n"));
    // Three notes in one block against polyphony 2 leave two voices once 20 ms more have played.
    rig->play((int)rig->seconds(0.05), {on(60), on(62), on(64)});
    rig->play((int)rig->seconds(0.02));
    EXPECT_EQ(rig->activeVoices(), 2);
}

TEST(SfzLibraries, ARegionDelayStartsTheVoiceLater)
{
    Library lib;
    auto rig = loaded(lib.sfz("d.sfz", sineRegion(440, "delay=0.1")));
    // The processor's own attack is set to 0, so the region's delay is the only wait before sound.
    rig->set("ampAttackSeconds", 0.0f);
    rig->play((int)rig->seconds(0.09), {on(60)});
    // The 90 ms before the 100 ms delay ends must be silent.
    EXPECT_LT(recentRms(*rig, 0.09), 1.0e-6);
    rig->play((int)rig->seconds(0.05));
    // By 140 ms, the last 30 ms lie entirely after the delay.
    EXPECT_GT(recentRms(*rig, 0.03), 0.1);
}

// ---------------------------------------------------------------------------------------------------------------
// The envelope

TEST(SfzEnvelopeTest, AttackRisesLinearlyDecayAndReleaseFallLinearlyInDb)
{
    constexpr double rate = 44100.0;
    // Attack 10 ms, decay 100 ms to a sustain of -20 dB, release 0.5 s: decay and release fall by e^-9
    // (78.2 dB) over their time.
    SfzEnvelope e;
    // setup takes the rate, then delay, start level, attack, hold, decay, sustain level and
    // release. Here there is no delay, the start level is 0 and the sustain is 0.1 (-20 dB).
    e.setup(rate, 0.0f, 0.0f, 0.01f, 0.0f, 0.1f, 0.1f, 0.5f);
    e.noteOn();
    std::vector<float> v;
    for (int i = 0; i < (int)(0.2 * rate); ++i)
        v.push_back(e.next());
    EXPECT_NEAR(v[(size_t)(0.005 * rate)], 0.5f, 0.002f);               // half way up the attack
    const double fallDb = 20.0 * 9.0 / std::log(10.0);
    // 10 ms into a 100 ms decay is a tenth of the 78.17 dB fall, about -7.8 dB.
    EXPECT_NEAR(enginetest::toDb(v[(size_t)(0.02 * rate)]), -fallDb / 10.0, 0.1); // 10 ms into the decay
    // After 0.19 s of decay the fall has long passed -20 dB, so the level rests exactly on the
    // sustain.
    EXPECT_FLOAT_EQ(v.back(), 0.1f);                                    // sustain
    e.noteOff();
    std::vector<float> release;
    // Samples are collected until the envelope goes inactive, capped at one second.
    while (e.isActive() && release.size() < (size_t)rate)
        release.push_back(e.next());
    // Half way through the 0.5 s release the level is 39.1 dB below the -20 dB sustain, about
    // -59.1 dB.
    EXPECT_NEAR(enginetest::toDb(release[(size_t)(0.25 * rate) - 1]), -20.0 - fallDb / 2.0, 0.1);
    // It ends 80 dB down: from -20 dB that takes 60 / 78.2 of the release time.
    EXPECT_NEAR((double)release.size() / rate, 0.5 * 60.0 / fallDb, 0.001);
}

TEST(SfzEnvelopeTest, DelayStartHoldAndDecayShapeTheLevel)
{
    SfzEnvelope e;
    // 10 frames of delay, attack from 0.5 over 10 frames, 5 frames of hold, decay to 0.2 over 100 frames.
    e.setup(1000.0, 0.01f, 0.5f, 0.01f, 0.005f, 0.1f, 0.2f, 0.01f);
    e.noteOn();
    std::vector<float> v;
    for (int i = 0; i < 60; ++i)
        v.push_back(e.next());
    EXPECT_EQ(v[8], 0.0f);            // still delayed
    // The first attack frame adds a tenth of the way from 0.5 to 1, giving 0.55.
    EXPECT_NEAR(v[10], 0.55f, 1e-5f); // attack from the start level
    // Ten attack frames starting at index 10 reach the peak at index 19.
    EXPECT_NEAR(v[19], 1.0f, 1e-5f);  // peak
    EXPECT_NEAR(v[22], 1.0f, 1e-5f);  // held
    // After 5 frames of hold, the first frame below 1 must come before index 30.
    const auto decayStart =
        (size_t)(std::find_if(v.begin() + 19, v.end(), [](float x) { return x < 1.0f; }) - v.begin());
    ASSERT_LT(decayStart, 30u);
    // 78.17 dB over 100 frames, so 5 frames fall 3.91 dB.
    EXPECT_NEAR(enginetest::toDb(v[decayStart + 5] / v[decayStart]), -5.0 * 0.78173, 0.01); // 0.78 dB a frame
    EXPECT_NEAR(v[59], 0.2f, 1e-5f);                                              // sustain
    e.noteOff();
    // A 0.01 s release is 10 frames at 1000 Hz, so after 10 steps the envelope must be inactive.
    for (int i = 0; i < 10; ++i)
        e.next();
    EXPECT_FALSE(e.isActive());
}

// ---------------------------------------------------------------------------------------------------------------
// Pitch, stereo and release-trigger level

TEST(SfzLibraries, PitchOpcodesMoveTheNote)
{
    // Each expected frequency starts from 440 Hz: +1200 cents doubles it to 880 and -1200 halves
    // it to 220. The falling pitch envelope returns to 440 after its 50 ms decay to 0 sustain. The
    // pitch wheel's ends, 16383 and 0, apply bend_up and bend_down in full.
    const struct
    {
        const char* opcodes;
        std::vector<MidiMessage> before; // sent before the note
        int velocity;
        double hz;
    } cases[] = {
        {"pitcheg_depth=1200 pitcheg_sustain=100", {}, 100, 880.0},
        {"pitcheg_depth=-1200 pitcheg_decay=0.05 pitcheg_sustain=0", {}, 100, 440.0}, // back at rest
        {"pitch_veltrack=1200", {}, 127, 880.0},
        {"tune_oncc20=1200", {cc(20, 127)}, 100, 880.0},
        {"pitch_oncc20=-1200", {cc(20, 127)}, 100, 220.0},
        {"bend_up=1200", {MidiMessage::pitchWheel(1, 16383)}, 100, 880.0},
        {"bend_down=-1200", {MidiMessage::pitchWheel(1, 0)}, 100, 220.0},
    };
    Library lib;
    for (const auto& c : cases)
    {
        auto rig = loaded(lib.sfz("p.sfz", sineRegion(440, c.opcodes)));
        rig->send(c.before);
        rig->play((int)rig->seconds(0.3), {on(60, c.velocity)});
        // The tolerance is 0.5% of the expected frequency, about 8.6 cents, over the last 150 ms.
        EXPECT_NEAR(recentFrequency(*rig, 0.15), c.hz, c.hz * 0.005) << c.opcodes;
    }
}

TEST(SfzLibraries, WidthZeroPlaysAStereoSampleInTheMiddle)
{
    Library lib;
    // The left channel is 440 Hz and the right 660 Hz, so any difference between the output
    // channels would show.
    juce::AudioBuffer<float> stereo(2, 44100);
    const auto left = sine(440.0, 44100.0, 44100), right = sine(660.0, 44100.0, 44100);
    stereo.copyFrom(0, 0, left, 0, 0, 44100);
    stereo.copyFrom(1, 0, right, 0, 0, 44100);
    ASSERT_TRUE(writeWav(lib.temp.file("st.wav"), stereo));
    auto rig = loaded(lib.sfz("w.sfz", "<region> sample=st.wav key=60 width=0 loop_mode=loop_continuous\n"));
    rig->play((int)rig->seconds(0.3), {on(60)});
    const int n = rig->recorded.getNumSamples();
    // Over the last 1000 frames, the two output channels must agree within 1e-6.
    for (int i = n - 1000; i < n; ++i)
        ASSERT_NEAR(rig->recorded.getSample(0, i), rig->recorded.getSample(1, i), 1e-6f);
}

TEST(SfzLibraries, ReleaseSamplesFadeWithHowLongTheKeyWasHeld)
{
    Library lib;
    // rt_decay=10: 10 dB quieter for every second the key was down.
    const auto file = lib.sfz("rt.sfz", "<region> sample=s440.wav key=60 trigger=release rt_decay=10 "
                                        "loop_mode=loop_continuous loop_start=0 loop_end=44099\n");
    // Each call loads a fresh rig, holds key 60 for `held` seconds, then measures the release
    // sample over the last 40 ms of the 50 ms after the note-off.
    const auto releaseLevel = [&](double held)
    {
        auto rig = loaded(file);
        rig->set("ampAttackSeconds", 0.0f);
        rig->play((int)rig->seconds(held), {on(60)});
        rig->play((int)rig->seconds(0.05), {off(60)});
        return recentRms(*rig, 0.04);
    };
    // 1.1 s against 0.1 s is one second longer held, so 10 dB quieter.
    EXPECT_NEAR(enginetest::toDb(releaseLevel(1.1) / releaseLevel(0.1)), -10.0, 0.3);
}

TEST(SfzLibraries, VolumesOfEveryHeaderAdd)
{
    Library lib;
    const auto doc =
        parseOk(lib.sfz("v.sfz", "<global> global_volume=-6\n<master> master_volume=-3\n"
                                 "<group> group_volume=-2\n<region> sample=s440.wav volume=-1\n"));
    ASSERT_EQ(doc.regions.size(), 1u);
    EXPECT_NEAR(enginetest::toDb(doc.regions[0].volumeGain), -12.0, 1e-4);
}

TEST(SfzLibraries, RandomOffsetPitchAndLevelStayWithinTheirRanges)
{
    using State = SoundFontEngine::SfzState;
    // offset 100 plus up to 500 random frames gives starts from 100 to 600. pitch_random 50 gives
    // ±50 cents, and amp_random 6 lowers the gain by up to 6 dB.
    ParsedSfzRegion parsed;
    parsed.pitchKeycenter = 60;
    parsed.offset = 100;
    parsed.model.offsetRandom = 500.0f;
    parsed.model.pitchRandom = 50.0f;
    parsed.model.ampRandom = 6.0f;
    parsed.ampVeltrack = 0.0f;
    parsed.pan = 0.0f; // unity in each channel
    State state;
    state.setSampleRate(44100.0);
    state.setVoiceLimit(1);
    // The source is 44100 frames of a constant 0.5; only the voice fields set at the start are
    // read.
    state.setRegions({std::make_shared<const State::Region>(
        State::Region::fromParsed(parsed, share(constant(44100, 0.5f)), 44100.0))});
    double lowestOffset = 1e9, highestOffset = 0, lowestCents = 1e9, highestCents = -1e9, lowestDb = 0;
    // 400 starts, reading voices[0] after each one, with the limit at one voice.
    for (int i = 0; i < 400; ++i)
    {
        state.startVoicesForNote(0, 60, 100, SfzTriggerMode::attack);
        const auto& voice = state.voices[0];
        lowestOffset = std::min(lowestOffset, voice.position);
        highestOffset = std::max(highestOffset, voice.position);
        // voice.step is the playback rate; 1200 log2 turns it into cents, so a step of 1 is 0
        // cents.
        const double cents = 1200.0 * std::log2(voice.step);
        lowestCents = std::min(lowestCents, cents);
        highestCents = std::max(highestCents, cents);
        lowestDb = std::min(lowestDb, enginetest::toDb(voice.gainLeft));
        // No start may raise the gain above 1: the random level only lowers it.
        ASSERT_LE(voice.gainLeft, 1.0f);
    }
    EXPECT_GE(lowestOffset, 100.0);
    EXPECT_LE(highestOffset, 600.0);
    // A span of more than 400 of the 500 frames shows the draws spread across the range.
    EXPECT_GT(highestOffset - lowestOffset, 400.0); // the range is used, not one value
    EXPECT_GE(lowestCents, -50.0);
    EXPECT_LE(highestCents, 50.0);
    EXPECT_GT(highestCents - lowestCents, 80.0);
    EXPECT_GE(lowestDb, -6.0001);
    // The lowest gain must lie between -6 and -5 dB: close to the 6 dB limit but not past it.
    EXPECT_LT(lowestDb, -5.0);
}

TEST(SfzLibraries, NotePolyphonyLimitsRepeatsOfAKey)
{
    Library lib;
    // note_polyphony=1 allows one voice per key for this region.
    auto rig = loaded(lib.sfz("np.sfz", "<region> sample=s440.wav lokey=0 hikey=127 note_polyphony=1\n"));
    rig->play((int)rig->seconds(0.05), {on(60), on(62)});
    // A second note on key 60 replaces the first, while the note on 62 keeps sounding.
    rig->play((int)rig->seconds(0.05), {on(60)});
    rig->play((int)rig->seconds(0.02));
    EXPECT_EQ(rig->activeVoices(), 2); // one 60 and the 62
}
