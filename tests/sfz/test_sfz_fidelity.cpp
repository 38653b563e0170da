// SFZ instruments as their makers voiced them: directives anywhere in a line, envelopes falling in dB, the
// sustain pedal, controller modulation through curves and smoothing, high-resolution controller defaults,
// round robin per region and the constant-power pan. Heard at the processor's output, MIDI through
// processBlock.

#include "core/DebugLog.h"
#include "engine/EngineTestSupport.h"
#include "sfz/SfzParser.h"
#include "support/ProcessorRig.h"
#include "support/SfzFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace sfzfixtures;
using juce::MidiMessage;
using proctest::frequencyAt;
using proctest::levelAt;
using proctest::ProcessorRig;

namespace
{
// Note-on on MIDI channel 1. The velocity defaults to 127 here, so a plain note matches the
// full-velocity reference level.
MidiMessage on(int note, int velocity = 127)
{
    return MidiMessage::noteOn(1, note, (juce::uint8)velocity);
}
// Note-off on channel 1 for the same key. It starts the release, unless the sustain pedal holds
// the note.
MidiMessage off(int note)
{
    return MidiMessage::noteOff(1, note);
}
// A controller change on channel 1. Sent before a note, it sets the value a region reads when the
// voice starts; sent during a note, it moves that value.
MidiMessage cc(int controller, int value)
{
    return MidiMessage::controllerEvent(1, controller, value);
}

// One-second looping sines and a stereo one (440 Hz left, 660 Hz right), with the SFZ files a test writes.
struct Library
{
    // The samples and every SFZ file share this folder, so the bare sample names a region writes
    // are found beside the instrument.
    TempFolder temp;

    Library()
    {
        // Each sine is 44100 frames at 44100 Hz, one second long. So 440, 660 and 880 Hz all end
        // on whole cycles, and a loop from 0 to 44099 joins without a step.
        for (const int hz : {440, 660, 880})
            EXPECT_TRUE(writeWav(temp.file("s" + juce::String(hz) + ".wav"), sine(hz, 44100.0, 44100)));
        // Two channels with different pitches let a test tell which source channel reaches which
        // output: 440 Hz on the left, 660 Hz on the right.
        juce::AudioBuffer<float> stereo(2, 44100);
        stereo.copyFrom(0, 0, sine(440.0, 44100.0, 44100), 0, 0, 44100);
        stereo.copyFrom(1, 0, sine(660.0, 44100.0, 44100), 0, 0, 44100);
        EXPECT_TRUE(writeWav(temp.file("st.wav"), stereo));
    }

    // Writing the same name again replaces the earlier text. The case loops rely on this when they
    // reuse one file name for every case.
    juce::File sfz(const juce::String& name, const juce::String& text) const
    {
        return writeText(temp.file(name), text);
    }
};

// A looping region of `sample` on `key` (its own key centre), with more opcodes appended.
juce::String region(const juce::String& more, const juce::String& sample = "s440.wav", int key = 60)
{
    // loop_end=44099 is the last frame of the one-second samples, so the loop covers the whole
    // file and the note sounds as long as it is held.
    return "<region> sample=" + sample + " key=" + juce::String(key) +
           " loop_mode=loop_continuous loop_start=0 loop_end=44099 " + more + "\n";
}

// A failed load is an EXPECT, not an ASSERT: the test goes on with the rig, and the failure also
// shows up in its measurements.
std::unique_ptr<ProcessorRig> loaded(const juce::File& file)
{
    auto rig = std::make_unique<ProcessorRig>();
    juce::String error;
    EXPECT_TRUE(rig->load(file, error)) << error;
    return rig;
}

// Parses without a processor. The document is returned even when parsing failed, once the failure
// has been recorded.
ParsedSfzDocument parseOk(const juce::File& file)
{
    ParsedSfzDocument doc;
    juce::String error;
    EXPECT_TRUE(parseSfzFile(file, doc, error)) << error;
    return doc;
}

// The level of a centred plain region of the 440 Hz sine at full velocity, left channel.
double referenceLevel(const Library& lib)
{
    // Plays 0.3 s and measures the last 0.1 s, past the note's onset. Every level test divides by
    // this value, so the default volume, pan and gain cancel out of each expected dB.
    auto rig = loaded(lib.sfz("reference.sfz", region("")));
    rig->play((int)rig->seconds(0.3), {on(60)});
    return levelAt(*rig, 0.1);
}
} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Directives and instrument-wide opcodes

TEST(SfzFidelity, ADefineMidLineInAnIncludedFileReachesTheFileItIncludes)
{
    Library lib;
    // The control header's default path leads to the samples.
    ASSERT_TRUE(writeShortWav(lib.temp.file("Samples/take#define.wav")));
    ASSERT_TRUE(writeShortWav(lib.temp.file("Samples/short.wav")));
    ASSERT_TRUE(writeWav(lib.temp.file("Samples/s880.wav"), sine(880.0, 44100.0, 44100)));
    // sample.txt holds only opcodes and no header. Included mid-line, they join the region opened
    // before the include, so $HZ and $KEY must already be defined by then.
    lib.sfz("Data/sample.txt", "sample=s$HZ.wav pitch_keycenter=$KEY\n");
    // One line holds a header, two defines, an include and a trailing opcode. Both defines come
    // earlier on the line than the include that uses them.
    lib.sfz("Data/keys.sfzh", "<region> #define $KEY 60 lokey=$KEY hikey=61 #define $HZ 880 #include "
                              "\"Data/sample.txt\" volume=-3\n");
    // The control header mixes label opcodes, which the document keeps, with hint_ opcodes, which
    // the parser must accept without a warning.
    const auto file = lib.sfz("mid.sfz", "<control> default_path=Samples/ label_cc1=Vibrato "
                                         "label_cc64=\"Sustain pedal\" "
                                         "hint_ram_based=1 hint_stealing=fast\n"
                                         "#include \"Data/keys.sfzh\"\n"
                                         "<region> sample=short.wav key=30 sw_last=24 sw_label=Sustained\n"
                                         "<region> sample=short.wav key=31 sw_last=25 sw_label=Staccato\n"
                                         "<region> sample=take#define.wav key=32\n");
    const auto doc = parseOk(file);
    // One region comes from keys.sfzh and three from mid.sfz itself. The included one is first
    // because the include comes first.
    ASSERT_EQ(doc.regions.size(), 4u);
    EXPECT_EQ(doc.regions[3].sample,
              lib.temp.file("Samples/take#define.wav")); // a '#' in a name: no directive
    // $HZ is 880, so sample=s$HZ.wav becomes s880.wav, found through default_path.
    EXPECT_EQ(doc.regions[0].sample, lib.temp.file("Samples/s880.wav"));
    EXPECT_EQ(doc.regions[0].loKey, 60);
    EXPECT_EQ(doc.regions[0].hiKey, 61);
    EXPECT_EQ(doc.regions[0].pitchKeycenter, 60);
    // volume=-3 comes after the include on its line, yet it still lands on the same region:
    // 10^(-3/20) ≈ 0.708.
    EXPECT_NEAR(doc.regions[0].volumeGain, std::pow(10.0, -3.0 / 20.0), 1e-5); // after the include
    // Names for the window, and no warning for the hints.
    const std::vector<std::pair<int, juce::String>> controllers{{1, "Vibrato"}, {64, "Sustain pedal"}};
    const std::vector<std::pair<int, juce::String>> switches{{24, "Sustained"}, {25, "Staccato"}};
    EXPECT_EQ(doc.controllerLabels, controllers);
    EXPECT_EQ(doc.keyswitchLabels, switches);
    // The debug log is read as a whole file, so any hint_ warning logged by this load would be
    // found here.
    EXPECT_FALSE(getDebugLogFile().loadFileAsString().contains("hint_"));

    auto rig = loaded(file);
    // The region's key centre of 60 equals the played key, so the 880 Hz sample plays at its own
    // pitch. Hearing 880 rather than 440 shows the define reached the included file.
    rig->play((int)rig->seconds(0.3), {on(60)});
    EXPECT_NEAR(frequencyAt(*rig, 0.2), 880.0, 2.0);
}

// ---------------------------------------------------------------------------------------------------------------
// Envelopes

// A fall of e^-9 over the stated time, and the voice ends 80 dB down.
TEST(SfzFidelity, DecayAndReleaseFall78DbOverTheirTime)
{
    // Each case gives the opcodes, the messages sent between note-on and note-off, which segment
    // is measured, and that segment's stated time. For the controller case, the 0.1 s release plus
    // 0.3 s from cc20 at 127 gives 0.4 s.
    const struct
    {
        const char* name;
        const char* opcodes;
        std::vector<MidiMessage> beforeRelease;
        bool measureRelease; // else the decay, from the note's start
        double seconds;      // the stated time
    } cases[] = {
        {"release", "ampeg_release=0.4", {}, true, 0.4},
        {"short release", "ampeg_release=0.25", {}, true, 0.25},
        {"decay", "ampeg_attack=0 ampeg_decay=0.4 ampeg_sustain=0", {}, false, 0.4},
        // A release time on a controller is read when the release starts.
        {"release on a controller", "ampeg_release=0.1 ampeg_release_oncc20=0.3", {cc(20, 127)}, true, 0.4},
    };
    Library lib;
    // The plain region's level at full velocity. Each case's level is taken in dB against it.
    const double full = referenceLevel(lib);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto rig = loaded(lib.sfz("env.sfz", region(c.opcodes)));
        // A 4 ms window is short against the fall. At a 0.25 s release the level drops about 1.25
        // dB across it, and centring the window keeps the error well inside the 1 dB tolerance.
        const double window = 0.004;
        if (c.measureRelease)
        {
            // The note sounds for 0.3 s, reaching full level, before the controller messages and
            // the note-off. The controller arrives after note-on, so the release time must be read
            // when the release starts, not when the note starts.
            rig->play((int)rig->seconds(0.3), {on(60)});
            rig->send(c.beforeRelease);
            // Playing 0.2 s plus half the window puts the window's centre 0.2 s after the note-off
            // (for the decay case, after the note-on).
            rig->play((int)rig->seconds(0.2 + window / 2), {off(60)});
        }
        else
            rig->play((int)rig->seconds(0.2 + window / 2), {on(60)});
        // 0.2 s in, the level is 78.2 dB x 0.2 / time down.
        const double fallDb = 20.0 * 9.0 / std::log(10.0);
        // fallDb is 20 × 9 / ln 10 ≈ 78.17 dB. For a 0.4 s release, the level 0.2 s in should be
        // 78.17 × 0.2 / 0.4 ≈ 39.1 dB below full, within 1 dB.
        EXPECT_NEAR(enginetest::toDb(levelAt(*rig, window) / full), -fallDb * 0.2 / c.seconds, 1.0);
        if (c.measureRelease)
        {
            // Falling 80 dB takes seconds × 80 / 78.17, which is 0.409 s for a 0.4 s release. 0.2
            // s and half a window have already played, and 10 ms more leaves room for the voice to
            // be freed.
            rig->play((int)rig->seconds(c.seconds * 80.0 / fallDb - 0.2 + 0.01));
            EXPECT_EQ(rig->activeVoices(), 0);
        }
    }
}

TEST(SfzFidelity, PedalUpReleasesWhatThePedalHeld)
{
    Library lib;
    // A note and a pedal-down layer that the pedal itself starts.
    auto rig = loaded(lib.sfz(
        "pedal.sfz", region("ampeg_release=0.1") +
                         region("on_locc64=64 on_hicc64=127 ampeg_release=0.1 volume=-6", "s660.wav", 100)));
    const double full = referenceLevel(lib);
    // Pressing the pedal in the same block as the note gives two voices: the note on key 60 and
    // the pedal layer.
    rig->play((int)rig->seconds(0.2), {on(60), cc(64, 127)});
    // 0.5 s after the note-off is far past the 0.1 s release, so any voice still counted here is
    // one the pedal holds.
    rig->play((int)rig->seconds(0.5), {off(60)});
    EXPECT_EQ(rig->activeVoices(), 2);
    // The left channel carries the 440 Hz note plus the quieter pedal layer. A level within 1 dB
    // of the reference shows the note was not released.
    EXPECT_GT(enginetest::toDb(levelAt(*rig, 0.1) / full), -1.0); // still sounding under the pedal

    // Pedal up releases both held voices. 0.2 s is twice the 0.1 s release, and the last 50 ms
    // must be below -90 dB.
    rig->play((int)rig->seconds(0.2), {cc(64, 0)});
    EXPECT_LT(enginetest::toDb(levelAt(*rig, 0.05) / full), -90.0);
    EXPECT_EQ(rig->activeVoices(), 0);

    // Without the pedal the note-off releases at once.
    rig->play((int)rig->seconds(0.2), {on(60)});
    rig->play((int)rig->seconds(0.15), {off(60)});
    EXPECT_EQ(rig->activeVoices(), 0);
}

// ---------------------------------------------------------------------------------------------------------------
// Controllers: modulation, curves, defaults, smoothing

TEST(SfzFidelity, ControllersScaleTheLevelThroughTheirCurves)
{
    // The -200 dB sentinel marks cases expected to be silent. They are checked as below -100 dB,
    // since silence has no finite dB to compare against.
    const double silent = -200.0;
    // Amplitudes multiply: 100% × 50% = 0.5, which is -6.02 dB. The reference follows the default
    // MIDI volume of 100 on the squared law, 40 log10(100/127) ≈ -4.15 dB. A region with
    // amplitude_oncc7 follows cc7 linearly instead, 20 log10(100/127) ≈ -2.08 dB, so it sits +2.08
    // dB above the reference; at cc7 64 it is -5.95 + 4.15 ≈ -1.80 dB. Curve 2 inverts: -12 dB at
    // 0, nothing at 127.
    const struct
    {
        const char* name;
        juce::String opcodes;
        std::vector<MidiMessage> messages;
        int velocity;
        double expectedDb; // against a plain region at full velocity
    } cases[] = {
        {"amplitude at its default 0 is silent", "amplitude_oncc20=100", {}, 127, silent},
        {"amplitude at full", "amplitude_oncc20=100", {cc(20, 127)}, 127, 0.0},
        {"amplitudes multiply",
         "amplitude_oncc20=100 amplitude_oncc21=50",
         {cc(20, 127), cc(21, 127)},
         127,
         -6.02},
        // The plain reference follows the MIDI volume at its default 100 on the squared law; a region with
        // its own volume control follows only that.
        {"volume control at its MIDI default 100",
         "amplitude_oncc7=100",
         {},
         127,
         20.0 * std::log10(100.0 / 127.0) - 40.0 * std::log10(100.0 / 127.0)},
        {"volume control counted once",
         "amplitude_oncc7=100",
         {cc(7, 64)},
         127,
         20.0 * std::log10(64.0 / 127.0) - 40.0 * std::log10(100.0 / 127.0)},
        {"volume in dB", "volume_oncc20=-12", {cc(20, 127)}, 127, -12.0},
        {"inverted curve at 127", "volume_oncc20=-12 volume_curvecc20=2", {cc(20, 127)}, 127, 0.0},
        {"inverted curve at its default", "volume_oncc20=-12 volume_curvecc20=2", {}, 127, -12.0},
        {"squared curve",
         "amplitude_oncc20=100 amplitude_curvecc20=4",
         {cc(20, 64)},
         127,
         40.0 * std::log10(64.0 / 127.0)},
        {"a defined curve", "amplitude_oncc20=100 amplitude_curvecc20=9", {cc(20, 32)}, 127, -6.02},
        {"a defined curve at its zero",
         "amplitude_oncc20=100 amplitude_curvecc20=9",
         {cc(20, 64)},
         127,
         silent},
        {"high-resolution default", "amplitude_oncc22=100", {}, 127, -6.02},
        {"velocity tracking on a controller",
         "amp_veltrack=0 amp_veltrack_oncc23=100",
         {},
         64,
         40.0 * std::log10(64.0 / 127.0)},
    };
    // Curve 9 runs from 1 at 0 to 0 at 64 to 1 at 127, so controller 32 is half way down (0.5, or
    // -6.02 dB) and 64 is its zero. set_hdcc22=0.5 starts cc22 at half, giving -6.02 dB with no
    // message. set_hdcc23=1 turns amp_veltrack_oncc23 fully on over amp_veltrack=0, so velocity 64
    // gives 40 log10(64/127) ≈ -11.9 dB.
    Library lib;
    const double full = referenceLevel(lib);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The control and curve headers go into every case's file. They matter only to the cases
        // whose opcodes read cc22, cc23 or curve 9.
        auto rig = loaded(lib.sfz("cc.sfz", "<control> set_hdcc22=0.5 set_hdcc23=1\n"
                                            "<curve> curve_index=9 v000=1 v064=0 v127=1\n" +
                                                region(c.opcodes)));
        // Controller messages go in before the note-on, so they set the values the region reads
        // when the voice starts.
        rig->send(c.messages);
        rig->play((int)rig->seconds(0.3), {on(60, c.velocity)});
        const double db = enginetest::toDb(levelAt(*rig, 0.1) / full);
        if (c.expectedDb == silent)
            EXPECT_LT(db, -100.0);
        else
            EXPECT_NEAR(db, c.expectedDb, 0.1);
    }
}

TEST(SfzFidelity, PanAndPositionFollowControllersWithConstantPower)
{
    // The same kind of sentinel: -200 marks a channel expected to be empty, checked as below -60
    // dB.
    const double gone = -200.0;
    // The pan law is constant-power. Centred, each channel gets cos(π/4) ≈ 0.707; hard left puts 1
    // on the left (+3.01 dB over centre) and nothing on the right. For pan_oncc20=100 at cc 64 the
    // pan is 64/127 ≈ 0.504 and the angle is (1 + 0.504)π/4: left is its cosine and right its
    // sine, each divided by 0.707.
    const struct
    {
        const char* name;
        const char* opcodes;
        std::vector<MidiMessage> messages;
        double leftDb, rightDb; // against the left channel of a centred plain region
    } cases[] = {
        {"centre", "", {}, 0.0, 0.0},
        {"hard left", "pan=-100", {}, 3.01, gone},
        {"pan on a controller", "pan_oncc20=100", {cc(20, 127)}, gone, 3.01},
        {"position on a controller", "position_oncc20=-100", {cc(20, 127)}, 3.01, gone},
        {"half right",
         "pan_oncc20=100",
         {cc(20, 64)},
         20.0 * std::log10(std::cos((1.0 + 64.0 / 127.0) * M_PI / 4) / M_SQRT1_2),
         20.0 * std::log10(std::sin((1.0 + 64.0 / 127.0) * M_PI / 4) / M_SQRT1_2)},
    };
    Library lib;
    const double centre = referenceLevel(lib);
    // A centred mono region plays at unity in each channel, here under the default MIDI volume of 100.
    EXPECT_NEAR(enginetest::toDb(centre / (0.5 / M_SQRT2 * 0.85)), 40.0 * std::log10(100.0 / 127.0), 0.05);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto rig = loaded(lib.sfz("pan.sfz", region(c.opcodes)));
        rig->send(c.messages);
        rig->play((int)rig->seconds(0.3), {on(60)});
        // Both output channels are measured against the centred reference's left channel, so each
        // case checks both halves of the pan law.
        for (const auto& [channel, expected] : {std::pair{0, c.leftDb}, std::pair{1, c.rightDb}})
        {
            const double db = enginetest::toDb(levelAt(*rig, 0.1, channel) / centre);
            if (expected == gone)
                EXPECT_LT(db, -60.0) << channel;
            else
                EXPECT_NEAR(db, expected, 0.1) << channel;
        }
    }
}

TEST(SfzFidelity, WidthOnAControllerSpreadsOrNarrowsAStereoSample)
{
    Library lib;
    // set_cc31=127 starts cc31 at full, so width_oncc31=100 adds 100 to width=0. The note
    // therefore begins at full width with no message sent.
    auto rig = loaded(
        lib.sfz("width.sfz", "<control> set_cc31=127\n" + region("width=0 width_oncc31=100", "st.wav")));
    rig->play((int)rig->seconds(0.3), {on(60)});
    EXPECT_NEAR(frequencyAt(*rig, 0.2, 0), 440.0, 2.0); // full width: each channel as recorded
    EXPECT_NEAR(frequencyAt(*rig, 0.2, 1), 660.0, 2.0);

    // cc31 at 0 leaves width=0, so the last 1000 frames must be equal in both channels.
    rig->play((int)rig->seconds(0.3), {cc(31, 0)}); // width 0: both channels the same
    const int n = rig->recorded.getNumSamples();
    for (int i = n - 1000; i < n; ++i)
        ASSERT_NEAR(rig->recorded.getSample(0, i), rig->recorded.getSample(1, i), 1e-5f);
    // A level above 0.05 shows the two channels were merged at width 0 rather than cancelled.
    EXPECT_GT(levelAt(*rig, 0.1), 0.05);
}

TEST(SfzFidelity, ABipolarCurveAtItsCentreLeavesThePitch)
{
    // Curve 1 is bipolar: controller 0 gives -1200 cents (220 Hz), 127 gives +1200 cents (880 Hz),
    // and its centre gives 0. That centre is 63.5 of 127, reachable only as a fractional set_cc or
    // as set_hdcc41=0.5.
    const struct
    {
        const char* control;
        std::vector<MidiMessage> messages;
        double hz;
    } cases[] = {
        {"set_cc41=63.5", {}, 440.0},
        {"set_hdcc41=0.5", {}, 440.0},
        {"", {cc(41, 127)}, 880.0},
        {"", {cc(41, 0)}, 220.0},
    };
    Library lib;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.control);
        // When the case's control string is empty, the header is empty too and the value comes
        // from the message instead.
        auto rig = loaded(lib.sfz("tune.sfz", "<control> " + juce::String(c.control) + "\n" +
                                                  region("tune_cc41=1200 tune_curvecc41=1")));
        rig->send(c.messages);
        rig->play((int)rig->seconds(0.3), {on(60)});
        // The tolerance is 0.2% of the expected frequency, about 3.5 cents.
        EXPECT_NEAR(frequencyAt(*rig, 0.2), c.hz, c.hz * 0.002);
    }
}

TEST(SfzFidelity, HighResolutionDefaultsOpenControllerWindows)
{
    Library lib;
    // set_hdcc74=1 starts cc74 at 127, inside locc74=1, so the 440 Hz region plays.
    // set_hdcc77=0.004 becomes 0.004 × 127 = 0.508, below locc77=1, so the 880 Hz region stays
    // shut.
    const auto file = lib.sfz("mics.sfz", "<control> set_hdcc74=1 set_hdcc77=0.004\n" + region("locc74=1") +
                                              region("locc77=1", "s880.wav"));
    auto rig = loaded(file);
    rig->play((int)rig->seconds(0.3), {on(60)});
    EXPECT_EQ(rig->activeVoices(), 1);
    EXPECT_NEAR(frequencyAt(*rig, 0.2), 440.0, 2.0); // 0.004 x 127 is below 1
}

TEST(SfzFidelity, LfoDepthsFollowTheirControllers)
{
    // The level's swing over the last 0.4 s (two cycles of a 5 Hz LFO), in 10 ms windows.
    const auto swingDb = [](const ProcessorRig& rig)
    {
        // lowest starts above any possible level and highest at zero, so the first window sets
        // both.
        double lowest = 1e9, highest = 0.0;
        const int window = (int)rig.seconds(0.01), n = rig.recorded.getNumSamples();
        // Windows step by 10 ms from 0.4 s before the end. A window that would run past the end is
        // left out.
        for (int start = n - (int)rig.seconds(0.4); start + window <= n; start += window)
        {
            const double level = enginetest::rms(rig.recorded.getReadPointer(0) + start, window);
            lowest = std::min(lowest, level);
            highest = std::max(highest, level);
        }
        return enginetest::toDb(highest / lowest);
    };
    // The pitch's swing in cents, in 25 ms windows.
    const auto pitchSwing = [](const ProcessorRig& rig)
    {
        double lowest = 1e9, highest = 0.0;
        const int window = (int)rig.seconds(0.025), n = rig.recorded.getNumSamples();
        for (int start = n - (int)rig.seconds(0.5); start + window <= n; start += window)
        {
            // Frequency of the left channel over 25 ms windows across the last 0.5 s, two cycles
            // of the 4 Hz vibrato.
            const double hz =
                enginetest::measureFrequency(rig.recorded.getReadPointer(0), start, window, rig.rate);
            lowest = std::min(lowest, hz);
            highest = std::max(highest, hz);
        }
        return 1200.0 * std::log2(highest / lowest);
    };
    Library lib;
    // amplfo_depthcc1=6 gives the LFO depth only through cc1, which starts at 0. So a note with no
    // message should barely swing.
    auto amp = loaded(lib.sfz("tremolo.sfz", region("amplfo_freq=5 amplfo_depthcc1=6")));
    amp->play((int)amp->seconds(1.0), {on(60)});
    EXPECT_LT(swingDb(*amp), 0.2);
    // cc1 at 127 during the same note sets the depth to 6 dB. swingDb reads only the last 0.4 s,
    // all of it after the change.
    amp->play((int)amp->seconds(1.0), {cc(1, 127)});
    EXPECT_GT(swingDb(*amp), 10.3); // +-6 dB, seen through 10 ms windows
    EXPECT_LT(swingDb(*amp), 12.3);

    // 50 cents of depth at cc1 127 swings the pitch from -50 to +50 cents, 100 cents from trough
    // to peak. The 25 ms windows average across the peaks, so the bounds accept 70 to 105.
    auto pitch = loaded(lib.sfz("vibrato.sfz", region("pitchlfo_freq=4 pitchlfo_depth_oncc1=50")));
    pitch->play((int)pitch->seconds(1.0), {on(60)});
    EXPECT_LT(pitchSwing(*pitch), 5.0);
    pitch->play((int)pitch->seconds(1.0), {cc(1, 127)});
    EXPECT_GT(pitchSwing(*pitch), 70.0);
    EXPECT_LT(pitchSwing(*pitch), 105.0);
}

TEST(SfzFidelity, SmoothingSlowsAControllerChange)
{
    Library lib;
    const double full = referenceLevel(lib);
    for (const auto& [opcodes, slow] : {std::pair{"amplitude_oncc20=100", false},
                                        std::pair{"amplitude_oncc20=100 amplitude_smoothcc20=300", true}})
    {
        SCOPED_TRACE(opcodes);
        auto rig = loaded(lib.sfz("smooth.sfz", region(opcodes)));
        // cc20 sits at its default of 0, so amplitude_oncc20=100 keeps the note silent for its
        // first 0.1 s.
        rig->play((int)rig->seconds(0.1), {on(60)});
        // 60 ms after cc20 goes to 127, the last 10 ms show how far the level has climbed: full at
        // once without smoothing, more than 3 dB short with 300 ms of smoothing.
        rig->play((int)rig->seconds(0.06), {cc(20, 127)});
        const double soon = enginetest::toDb(levelAt(*rig, 0.01) / full);
        if (slow)
            EXPECT_LT(soon, -3.0);
        else
            EXPECT_NEAR(soon, 0.0, 0.1);
        // After 2 s more, both versions have reached full level.
        rig->play((int)rig->seconds(2.0));
        EXPECT_NEAR(enginetest::toDb(levelAt(*rig, 0.05) / full), 0.0, 0.1);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Round robin

TEST(SfzFidelity, EachKeyKeepsItsOwnRoundRobinAndKeyswitchesAreNoTurn)
{
    Library lib;
    // The group gives every region the keyswitch range 24–25, the articulation of key 24 (also the
    // default), and a cycle of three turns.
    juce::String text = "<group> sw_lokey=24 sw_hikey=25 sw_last=24 sw_default=24 seq_length=3\n";
    // Keys 60 and 62 each get three regions: turn 1 at 440 Hz, turn 2 at 660 Hz and turn 3 at 880
    // Hz.
    for (const int key : {60, 62})
        for (const auto& [position, hz] : {std::pair{1, 440}, std::pair{2, 660}, std::pair{3, 880}})
            text << "<region> sample=s" << hz << ".wav key=" << key
                 << " loop_mode=loop_continuous loop_start=0 loop_end=44099 seq_position=" << position
                 << "\n";
    auto rig = loaded(lib.sfz("rr.sfz", text));
    // Plays, measures and releases one note. The frequency is rounded to the nearest 10 Hz (437.6
    // becomes 440), so the turns compare exactly.
    const auto played = [&](int key)
    {
        rig->play((int)rig->seconds(0.15), {on(key)});
        const double hz = frequencyAt(*rig, 0.1);
        rig->play((int)rig->seconds(0.15), {off(key)});
        return (int)std::lround(hz / 10.0) * 10;
    };
    EXPECT_EQ(played(60), 440);
    // Key 62's first note is turn 1 even though key 60 has already played, so each key counts its
    // own turns.
    EXPECT_EQ(played(62), 440);
    EXPECT_EQ(played(60), 660);
    rig->send({on(24), off(24)}); // the same articulation again: no note, no turn
    EXPECT_EQ(played(62), 660);
    EXPECT_EQ(played(60), 880);
    EXPECT_EQ(played(62), 880);
    // After turn 3, key 60 wraps back to turn 1.
    EXPECT_EQ(played(60), 440);
}
