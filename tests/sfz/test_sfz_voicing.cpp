// SFZ libraries as their makers voiced them: choke groups, instruments of several programs, the controllers
// a MIDI device follows by default, the unity-centre pan, key-up samples, releases and the v2 modulators.
// Heard at the processor's output, MIDI through processBlock.

#include "core/DebugLog.h"
#include "engine/EngineTestSupport.h"
#include "engine/SoundFontEngine.h"
#include "sfz/SfzParser.h"
#include "sfz/SfzVoiceDsp.h"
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
MidiMessage on(int note, int velocity = 127, int channel = 1)
{
    return MidiMessage::noteOn(channel, note, (juce::uint8)velocity);
}
MidiMessage off(int note, int channel = 1)
{
    return MidiMessage::noteOff(channel, note, (juce::uint8)0);
}
MidiMessage cc(int controller, int value, int channel = 1)
{
    return MidiMessage::controllerEvent(channel, controller, value);
}

// One-second looping sines, a stereo sine with the same tone in both channels, and a short one.
struct Library
{
    TempFolder temp;

    Library()
    {
        for (const int hz : {440, 660, 880})
            EXPECT_TRUE(writeWav(temp.file("s" + juce::String(hz) + ".wav"), sine(hz, 44100.0, 44100)));
        EXPECT_TRUE(writeWav(temp.file("st440.wav"), sine(440.0, 44100.0, 44100, 2)));
        EXPECT_TRUE(writeWav(temp.file("short.wav"), sine(441.0, 44100.0, 4400)));
    }

    juce::File sfz(const juce::String& name, const juce::String& text) const
    {
        return writeText(temp.file(name), text);
    }
};

// A looping region of `sample` on `key` (its own key centre), with more opcodes appended.
juce::String region(const juce::String& more, const juce::String& sample = "s440.wav", int key = 60)
{
    return "<region> sample=" + sample + " key=" + juce::String(key) +
           " loop_mode=loop_continuous loop_start=0 loop_end=44099 " + more + "\n";
}

std::unique_ptr<ProcessorRig> loaded(const juce::File& file, int program = 0)
{
    auto rig = std::make_unique<ProcessorRig>();
    juce::String error;
    EXPECT_TRUE(proctest::loadInstrument(rig->processor, file, error, 0, program)) << error;
    return rig;
}

double db(double level, double reference)
{
    return enginetest::toDb(level / reference);
}

// The left channel's frequency in consecutive windows over the last `seconds`.
std::vector<double> frequencyTrack(const ProcessorRig& rig, double seconds, double window)
{
    std::vector<double> track;
    const int n = (int)rig.seconds(window);
    for (int start = rig.recorded.getNumSamples() - (int)rig.seconds(seconds);
         start + n <= rig.recorded.getNumSamples(); start += n)
        track.push_back(enginetest::measureFrequency(rig.recorded.getReadPointer(0), start, n, rig.rate));
    return track;
}

// The same for the level, in dB.
std::vector<double> levelTrack(const ProcessorRig& rig, double seconds, double window)
{
    std::vector<double> track;
    const int n = (int)rig.seconds(window);
    for (int start = rig.recorded.getNumSamples() - (int)rig.seconds(seconds);
         start + n <= rig.recorded.getNumSamples(); start += n)
        track.push_back(enginetest::toDb(enginetest::rms(rig.recorded.getReadPointer(0) + start, n)));
    return track;
}

// How many times a track rises through its middle value: cycles of a modulation.
int risingCrossings(const std::vector<double>& track)
{
    const auto [lo, hi] = std::minmax_element(track.begin(), track.end());
    const double middle = 0.5 * (*lo + *hi);
    int count = 0;
    for (size_t i = 1; i < track.size(); ++i)
        count += track[i - 1] < middle && track[i] >= middle ? 1 : 0;
    return count;
}

double spread(const std::vector<double>& track)
{
    const auto [lo, hi] = std::minmax_element(track.begin(), track.end());
    return *hi - *lo;
}
} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Choke groups

TEST(SfzVoicing, TheRegionCarryingOffByIsTheOneSilenced)
{
    Library lib;
    // A ride (group 2) choked by key 60 (group 1); an open hat (one-shot) cut by the pedal hat.
    auto rig = loaded(lib.sfz("kit.sfz", region("group=2 off_by=1 off_mode=fast", "s440.wav", 51) +
                                             region("group=1", "s880.wav", 60) +
                                             region("group=3 off_by=4 loop_mode=one_shot", "s660.wav", 46) +
                                             region("group=4", "s880.wav", 44)));
    rig->play((int)rig->seconds(0.1), {on(51)});
    rig->play((int)rig->seconds(0.1), {on(60)});
    EXPECT_EQ(rig->activeVoices(), 1); // the ride is gone, key 60 rings
    EXPECT_NEAR(frequencyAt(*rig, 0.05), 880.0, 2.0);

    // The other way round chokes nothing: key 60 carries no off_by.
    rig->play((int)rig->seconds(0.1), {off(60), cc(120, 0)});
    rig->play((int)rig->seconds(0.1), {on(60)});
    rig->play((int)rig->seconds(0.1), {on(51)});
    EXPECT_EQ(rig->activeVoices(), 2);

    rig->play((int)rig->seconds(0.1), {cc(120, 0)});
    rig->play((int)rig->seconds(0.1), {on(46)});
    rig->play((int)rig->seconds(0.1), {on(44)});
    EXPECT_EQ(rig->activeVoices(), 1); // the open hat is cut by the pedal hat
    rig->play((int)rig->seconds(0.1), {on(46)});
    EXPECT_EQ(rig->activeVoices(), 2); // and does not cut it in turn
}

TEST(SfzVoicing, AGroupThatIsItsOwnOffByIsMonophonicButKeepsItsLayers)
{
    Library lib;
    // Two layers on key 60 and one on key 62, all in group 5 and off by 5.
    auto rig =
        loaded(lib.sfz("mono.sfz", "<group> group=5 off_by=5 off_mode=fast\n" + region("", "s440.wav", 60) +
                                       region("", "s660.wav", 60) + region("", "s880.wav", 62)));
    rig->play((int)rig->seconds(0.1), {on(60)});
    EXPECT_EQ(rig->activeVoices(), 2); // the layers of one note-on never cut each other
    rig->play((int)rig->seconds(0.1), {on(62)});
    EXPECT_EQ(rig->activeVoices(), 1);
    rig->play((int)rig->seconds(0.1), {on(60)});
    EXPECT_EQ(rig->activeVoices(), 2);
}

TEST(SfzVoicing, OffTimeWithoutAModeFadesOverThatTime)
{
    Library lib;
    auto rig = loaded(lib.sfz("t.sfz", region("group=2 off_by=1 off_time=0.5", "s440.wav", 51) +
                                           region("group=1", "s880.wav", 60)));
    rig->play((int)rig->seconds(0.1), {on(51)});
    rig->play((int)rig->seconds(0.2), {on(60)});
    EXPECT_EQ(rig->activeVoices(), 2); // still fading
    rig->play((int)rig->seconds(0.4));
    EXPECT_EQ(rig->activeVoices(), 1);

    // off_shape bends the fade: a fifth of the way through, straight is 80% of the level, bent (x^5) 33%. The
    // region that chokes is silent, so only the fading one is heard.
    for (const auto& [shape, expectedDb] :
         {std::pair{"0", 20.0 * std::log10(0.8)}, std::pair{"4", 20.0 * std::log10(std::pow(0.8, 5.0))}})
    {
        SCOPED_TRACE(shape);
        auto shaped =
            loaded(lib.sfz("s.sfz", region(juce::String("group=2 off_by=1 off_time=0.5 off_shape=") + shape) +
                                        region("group=1 amplitude=0", "s880.wav", 61)));
        shaped->play((int)shaped->seconds(0.2), {on(60)});
        const double before = levelAt(*shaped, 0.01);
        shaped->play((int)shaped->seconds(0.105), {on(61)});
        EXPECT_NEAR(db(levelAt(*shaped, 0.01), before), expectedDb, 0.5);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Instruments of several programs

TEST(SfzVoicing, EachProgramIsAPresetAndAProgramChangeSwitchesOneChannel)
{
    Library lib;
    const auto file = lib.sfz("gm.sfz", "<master> loprog=0 hiprog=0 master_label=Sine Piano\n"
                                        "<region> sample=s440.wav lokey=0 hikey=127 pitch_keycenter=60\n"
                                        "<master> loprog=5 hiprog=5\n"
                                        "<region> sample=s880.wav lokey=0 hikey=127 pitch_keycenter=60\n");
    std::vector<SoundFontEngine::PresetInfo> presets;
    juce::String error;
    ASSERT_TRUE(SoundFontEngine::scanSoundFontPresets(file, presets, error)) << error;
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].program, 0);
    EXPECT_EQ(presets[0].name, "Sine Piano");
    EXPECT_EQ(presets[1].program, 5);
    EXPECT_EQ(presets[1].name, "Program 5");

    auto rig = loaded(file);
    rig->play((int)rig->seconds(0.2), {on(60)});
    EXPECT_EQ(rig->activeVoices(), 1); // one program sounds, not both
    EXPECT_NEAR(frequencyAt(*rig, 0.1), 440.0, 2.0);
    rig->play((int)rig->seconds(0.1), {cc(120, 0)});

    rig->play((int)rig->seconds(0.2), {MidiMessage::programChange(1, 5), on(60)});
    EXPECT_EQ(rig->activeVoices(), 1);
    EXPECT_NEAR(frequencyAt(*rig, 0.1), 880.0, 2.0);
    rig->play((int)rig->seconds(0.1), {cc(120, 0)});

    // Channel 2 stays on the program it had; a program the file lacks changes nothing.
    rig->play((int)rig->seconds(0.2), {MidiMessage::programChange(2, 7), on(60, 127, 2)});
    EXPECT_NEAR(frequencyAt(*rig, 0.1), 440.0, 2.0);

    // Chosen as a preset, the program plays on every channel.
    auto second = loaded(file, 5);
    second->play((int)second->seconds(0.2), {on(60, 127, 3)});
    EXPECT_NEAR(frequencyAt(*second, 0.1), 880.0, 2.0);
}

// ---------------------------------------------------------------------------------------------------------------
// Volume, expression and pan as a MIDI device follows them

TEST(SfzVoicing, VolumeExpressionAndPanFollowTheMidiLawUnlessTheInstrumentBindsThem)
{
    const struct
    {
        const char* name;
        const char* opcodes;
        std::vector<MidiMessage> messages;
        double leftDb, rightDb; // against the same region at CC 7 = 127
    } cases[] = {
        {"volume at its default 100",
         "",
         {},
         40.0 * std::log10(100.0 / 127.0),
         40.0 * std::log10(100.0 / 127.0)},
        {"volume 64", "", {cc(7, 64)}, 40.0 * std::log10(64.0 / 127.0), 40.0 * std::log10(64.0 / 127.0)},
        {"expression 64",
         "",
         {cc(7, 127), cc(11, 64)},
         40.0 * std::log10(64.0 / 127.0),
         40.0 * std::log10(64.0 / 127.0)},
        {"pan hard left", "", {cc(7, 127), cc(10, 0)}, 3.01, -200.0},
        {"the instrument's own volume control, counted once",
         "amplitude_oncc7=100",
         {cc(7, 64)},
         20.0 * std::log10(64.0 / 127.0),
         20.0 * std::log10(64.0 / 127.0)},
        {"a controller window on expression keeps its meaning",
         "locc11=0 hicc11=127",
         {cc(7, 127), cc(11, 64)},
         0.0,
         0.0},
    };
    Library lib;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto rig = loaded(lib.sfz("cc.sfz", region(c.opcodes)));
        rig->play((int)rig->seconds(0.3), {cc(7, 127), on(60)});
        const double full[2] = {levelAt(*rig, 0.1, 0), levelAt(*rig, 0.1, 1)};
        rig->play((int)rig->seconds(0.2), {off(60)});
        rig->play((int)rig->seconds(0.3), {cc(7, 100)});
        rig->play((int)rig->seconds(0.3), c.messages);
        rig->play((int)rig->seconds(0.3), {on(60)});
        for (const int channel : {0, 1})
        {
            const double expected = channel == 0 ? c.leftDb : c.rightDb;
            const double measured = db(levelAt(*rig, 0.1, channel), full[channel]);
            if (expected < -100.0)
                EXPECT_LT(measured, -60.0) << channel;
            else
                EXPECT_NEAR(measured, expected, 0.1) << channel;
        }
    }
}

TEST(SfzVoicing, ResettingControllersKeepsVolumeAndPanButNotExpression)
{
    Library lib;
    auto rig = loaded(lib.sfz("reset.sfz", region("")));
    rig->play((int)rig->seconds(0.3), {cc(7, 127), on(60)});
    const double full = levelAt(*rig, 0.1);
    rig->play((int)rig->seconds(0.3), {cc(7, 64), cc(11, 64), cc(121, 0)});
    EXPECT_NEAR(db(levelAt(*rig, 0.1), full), 40.0 * std::log10(64.0 / 127.0), 0.1);
}

// The same note at the same velocity and pan comes out at one level whether the sample is mono or stereo and
// whether the instrument makes its own volume control of CC 7.
TEST(SfzVoicing, MonoAndStereoRegionsWithOrWithoutTheirOwnVolumeControlPlayAtOneLevel)
{
    const struct
    {
        const char* name;
        const char* sample;
        const char* opcodes;
    } cases[] = {
        {"mono", "s440.wav", ""},
        {"stereo", "st440.wav", ""},
        {"mono, own CC 7", "s440.wav", "amplitude_oncc7=100 amplitude_curvecc7=4"},
        {"stereo, own CC 7", "st440.wav", "amplitude_oncc7=100 amplitude_curvecc7=4"},
    };
    Library lib;
    for (const char* pan : {"pan=0", "pan=-50", "pan=100"})
        for (const int volume : {127, 100, 64})
        {
            std::vector<double> levels;
            for (const auto& c : cases)
            {
                SCOPED_TRACE(juce::String(c.name) + " " + pan + " CC 7 = " + juce::String(volume));
                auto rig =
                    loaded(lib.sfz("level.sfz", region(juce::String(c.opcodes) + " " + pan, c.sample)));
                rig->play((int)rig->seconds(0.3), {cc(7, volume), on(60, 100)});
                const double level = levelAt(*rig, 0.1, 0) + levelAt(*rig, 0.1, 1);
                levels.push_back(level);
                ::testing::Test::RecordProperty(
                    (juce::String(c.name) + " " + pan + " cc7=" + juce::String(volume)).toStdString(),
                    juce::String(enginetest::toDb(level), 2).toStdString());
            }
            for (const double level : levels)
                EXPECT_NEAR(db(level, levels.front()), 0.0, 0.5) << pan << " " << volume;
        }
}

TEST(SfzVoicing, ACentredMonoRegionPlaysAtUnityInEachChannel)
{
    Library lib;
    auto rig = loaded(lib.sfz("u.sfz", region("")));
    rig->play((int)rig->seconds(0.3), {cc(7, 127), on(60)});
    const double sampleRms = 0.5 / M_SQRT2, masterGain = 0.85;
    EXPECT_NEAR(db(levelAt(*rig, 0.1, 0), sampleRms * masterGain), 0.0, 0.05);
    EXPECT_NEAR(db(levelAt(*rig, 0.1, 1), sampleRms * masterGain), 0.0, 0.05);
}

// ---------------------------------------------------------------------------------------------------------------
// Opcode order

TEST(SfzVoicing, AnOpcodeAfterKeyOverridesItsPart)
{
    Library lib;
    const auto file =
        lib.sfz("k.sfz", "<region> sample=s440.wav key=36 lokey=35\n"
                         "<group> key=50\n<region> sample=s880.wav hikey=52 pitch_keycenter=52\n");
    ParsedSfzDocument doc;
    juce::String error;
    ASSERT_TRUE(parseSfzFile(file, doc, error)) << error;
    ASSERT_EQ(doc.regions.size(), 2u);
    EXPECT_EQ(doc.regions[0].loKey, 35);
    EXPECT_EQ(doc.regions[0].hiKey, 36);
    EXPECT_EQ(doc.regions[0].pitchKeycenter, 36);
    EXPECT_EQ(doc.regions[1].loKey, 50); // the group's key, the region's own upper key and centre
    EXPECT_EQ(doc.regions[1].hiKey, 52);
    EXPECT_EQ(doc.regions[1].pitchKeycenter, 52);

    auto rig = loaded(file);
    rig->play((int)rig->seconds(0.2), {on(35)}); // the kit's bass drum sounds
    EXPECT_EQ(rig->activeVoices(), 1);
}

// ---------------------------------------------------------------------------------------------------------------
// Key-up samples and releases

TEST(SfzVoicing, AKeyUpSamplePlaysAtTheNoteOnVelocityLessItsDecay)
{
    Library lib;
    auto rig = loaded(lib.sfz("rt.sfz", region("trigger=release lovel=20", "s440.wav", 60) +
                                            region("trigger=release rt_decay=6", "s440.wav", 64)));
    // The same region as an ordinary note at velocity 100, for its level.
    auto plain = loaded(lib.sfz("plain.sfz", region("")));
    plain->play((int)plain->seconds(0.2), {on(60, 100)});
    const double expected = levelAt(*plain, 0.05);

    rig->play((int)rig->seconds(0.1), {on(60, 100)});
    rig->play((int)rig->seconds(0.1), {off(60)}); // note-off velocity 0, as most files send
    EXPECT_EQ(rig->activeVoices(), 1);
    EXPECT_NEAR(db(levelAt(*rig, 0.05), expected), 0.0, 0.2);
    rig->play((int)rig->seconds(1.2), {cc(120, 0)});

    // Held one second at 6 dB per second: 6 dB down.
    rig->play((int)rig->seconds(1.0), {on(64, 100)});
    rig->play((int)rig->seconds(0.1), {off(64)});
    EXPECT_NEAR(db(levelAt(*rig, 0.05), expected), -6.0, 0.3);
}

TEST(SfzVoicing, GeneratorsAndContinuousLoopsSoundThroughTheirRelease)
{
    Library lib;
    const struct
    {
        const char* name;
        juce::String text;
    } cases[] = {
        {"sine generator", "<region> sample=*sine key=69 ampeg_release=1\n"},
        {"short continuous loop",
         "<region> sample=short.wav key=69 loop_mode=loop_continuous loop_start=0 loop_end=4399 "
         "ampeg_release=1\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto rig = loaded(lib.sfz("r.sfz", c.text));
        rig->play((int)rig->seconds(0.3), {on(69)});
        const double held = levelAt(*rig, 0.1);
        EXPECT_GT(held, 0.05);
        rig->play((int)rig->seconds(0.3), {off(69)});
        // Still sounding a third of the way into a one-second release, well below where it was held.
        const double late = db(levelAt(*rig, 0.02), held);
        EXPECT_GT(late, -45.0);
        EXPECT_LT(late, -10.0);
        EXPECT_NEAR(frequencyAt(*rig, 0.05), 440.0, 3.0);
        rig->play((int)rig->seconds(1.0));
        EXPECT_EQ(rig->activeVoices(), 0);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Loading

TEST(SfzVoicing, LoopEndNamesTheLoopsLastFrameSoWholeCyclesLoopWithoutASeam)
{
    // short.wav is 44 whole cycles in 4400 frames; the file names frame 4399 as the loop's last.
    Library lib;
    auto rig = loaded(lib.sfz("seam.sfz", "<region> sample=short.wav key=60 loop_mode=loop_continuous "
                                          "loop_start=0 loop_end=4399\n"));
    rig->play((int)rig->seconds(0.6), {on(60)});
    const float* left = rig->recorded.getReadPointer(0);
    const int n = rig->recorded.getNumSamples();
    double peak = 0.0, largestStep = 0.0;
    for (int i = n / 2; i < n; ++i) // past the attack, across a dozen seams
    {
        peak = std::max(peak, (double)std::abs(left[i]));
        largestStep = std::max(largestStep, (double)std::abs(left[i] - left[i - 1]));
    }
    ASSERT_GT(peak, 0.05);
    const double sineStep = peak * 2.0 * std::sin(juce::MathConstants<double>::pi * 441.0 / rig->rate);
    EXPECT_LT(largestStep, 1.2 * sineStep); // a frame skipped at each seam doubles the step there
}

TEST(SfzVoicing, AMissingIncludeIsNamedWithTheFileIncludingIt)
{
    Library lib;
    const auto file = lib.sfz("lib.sfz", "<group> lokey=1\n#include \"parts/missing.sfzh\"\n" + region(""));
    ParsedSfzDocument doc;
    juce::String error;
    EXPECT_FALSE(parseSfzFile(file, doc, error));
    EXPECT_EQ(error, "lib.sfz includes parts/missing.sfzh, which does not exist.");
}

// ---------------------------------------------------------------------------------------------------------------
// SFZ v2 modulators and the opcodes libraries use

TEST(SfzVoicing, AnLfoVibratoHasItsDepthAndRateAndAControllerMovesItsDepth)
{
    Library lib;
    auto rig = loaded(lib.sfz("vib.sfz", region("lfo01_freq=5 lfo01_wave=1 lfo01_pitch=100 lfo2_freq=3 "
                                                "lfo2_pitch_oncc1=50")));
    rig->play((int)rig->seconds(1.2), {on(60)});
    const auto track = frequencyTrack(*rig, 1.0, 0.01);
    const auto [lo, hi] = std::minmax_element(track.begin(), track.end());
    // 100 cents either way of 440 Hz, five times a second; the second LFO has no depth without its
    // controller.
    EXPECT_NEAR(*hi, 440.0 * std::exp2(100.0 / 1200.0), 3.0);
    EXPECT_NEAR(*lo, 440.0 * std::exp2(-100.0 / 1200.0), 3.0);
    EXPECT_NEAR(risingCrossings(track), 5, 1);

    auto controlled = loaded(lib.sfz("cc.sfz", region("lfo1_freq=4 lfo1_pitch_oncc1=200")));
    controlled->play((int)controlled->seconds(0.6), {on(60)});
    EXPECT_LT(spread(frequencyTrack(*controlled, 0.5, 0.01)), 2.0); // controller at 0: no vibrato
    controlled->play((int)controlled->seconds(1.0), {cc(1, 127)});
    const auto moved = frequencyTrack(*controlled, 0.75, 0.01);
    EXPECT_NEAR(*std::max_element(moved.begin(), moved.end()), 440.0 * std::exp2(200.0 / 1200.0), 5.0);
}

TEST(SfzVoicing, LfosMoveVolumeAndSpeedEachOther)
{
    Library lib;
    // A 4 Hz tremolo of 6 dB either way; a second LFO at 0 Hz that the first speeds to 2 Hz +- 0.
    auto rig = loaded(lib.sfz("trem.sfz", region("lfo1_freq=4 lfo1_wave=1 lfo1_volume=6")));
    rig->play((int)rig->seconds(1.2), {on(60)});
    const auto levels = levelTrack(*rig, 1.0, 0.005);
    EXPECT_NEAR(spread(levels), 12.0, 0.6);
    EXPECT_NEAR(risingCrossings(levels), 4, 1);

    // LFO 2 runs at lfo2_freq plus LFO 1 (a square at 0.5 Hz, +1 for its first half) times 6 Hz.
    auto sped = loaded(lib.sfz("fm.sfz", region("lfo1_freq=0.5 lfo1_wave=3 lfo2_freq=2 lfo2_freq_lfo1=6 "
                                                "lfo2_wave=1 lfo2_volume=6")));
    sped->play((int)sped->seconds(0.9), {on(60)});
    EXPECT_NEAR(risingCrossings(levelTrack(*sped, 0.75, 0.005)), 6, 1); // 8 Hz for 0.75 s
}

TEST(SfzVoicing, EqBandsAndASecondFilterShapeTheTone)
{
    const struct
    {
        const char* name;
        const char* opcodes;
        std::vector<MidiMessage> before;
        double lo, hi; // dB against the plain region
    } cases[] = {
        {"a band at the tone", "eq1_freq=440 eq1_bw=1 eq1_gain=12", {}, 11.0, 12.5},
        {"a band far away", "eq2_freq=5000 eq2_bw=0.5 eq2_gain=12", {}, -0.5, 0.5},
        {"a band's gain on a controller",
         "eq3_freq=440 eq3_bw=1 eq3_gain_oncc1=-12",
         {cc(1, 127)},
         -12.5,
         -11.0},
        {"velocity to gain", "eq1_freq=440 eq1_bw=1 eq1_vel2gain=6", {}, 5.5, 6.2},
        {"a second low-pass well below the tone", "cutoff2=100 fil2_type=lpf_2p", {}, -100.0, -20.0},
        {"a second high-pass well below the tone", "cutoff2=50 fil2_type=hpf_2p", {}, -0.5, 0.5},
    };
    Library lib;
    auto plain = loaded(lib.sfz("plain.sfz", region("")));
    plain->play((int)plain->seconds(0.4), {on(60)});
    const double reference = levelAt(*plain, 0.3);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto rig = loaded(lib.sfz("eq.sfz", region(c.opcodes)));
        rig->send(c.before);
        rig->play((int)rig->seconds(0.4), {on(60)});
        const double measured = db(levelAt(*rig, 0.3), reference);
        EXPECT_GE(measured, c.lo);
        EXPECT_LE(measured, c.hi);
    }

    // An LFO sweeping the second filter two octaves either way of the tone: its level swings with it.
    auto swept = loaded(lib.sfz("sweep.sfz", region("cutoff2=440 lfo1_freq=3 lfo1_cutoff2=2400")));
    swept->play((int)swept->seconds(1.2), {on(60)});
    const auto levels = levelTrack(*swept, 1.0, 0.01);
    EXPECT_GT(spread(levels), 15.0);
    EXPECT_NEAR(risingCrossings(levels), 3, 1);
}

TEST(SfzVoicing, FlexEnvelopesShapeLevelPitchAndPan)
{
    Library lib;
    // Level: from 0 up to full over 0.5 s, held at point 1 while the key is down, then down over 0.2 s.
    auto rig = loaded(lib.sfz("eg.sfz", region("eg1_time1=0.5 eg1_level1=1 eg1_sustain=1 eg1_time2=0.2 "
                                               "eg1_level2=0 eg1_amplitude=100 ampeg_release=1")));
    rig->play((int)rig->seconds(0.26), {cc(7, 127), on(60)});
    const double early = levelAt(*rig, 0.01);
    rig->play((int)rig->seconds(0.5));
    const double held = levelAt(*rig, 0.1);
    EXPECT_NEAR(db(early, held), -6.0, 0.8); // half way up
    rig->play((int)rig->seconds(0.3), {off(60)});
    EXPECT_LT(db(levelAt(*rig, 0.02), held), -40.0); // its last point is silence

    auto pitched = loaded(lib.sfz("egp.sfz", region("eg2_level0=1 eg2_pitch=1200")));
    pitched->play((int)pitched->seconds(0.3), {on(60)});
    EXPECT_NEAR(frequencyAt(*pitched, 0.2), 880.0, 3.0);

    auto panned = loaded(lib.sfz("egpan.sfz", region("eg1_level0=1 eg1_pan=-100")));
    panned->play((int)panned->seconds(0.3), {on(60)});
    EXPECT_LT(levelAt(*panned, 0.1, 1), 1.0e-3 * levelAt(*panned, 0.1, 0));
}

TEST(SfzVoicing, FlexEnvelopePointsTakeControllerValuesAtNoteStart)
{
    Library lib;
    // A point's level from CC 1: full at 127 raises the pitch an octave, nothing at 0 leaves it.
    const char* pitched = "eg2_level0=0 eg2_level0_oncc1=1 eg2_pitch=1200";
    const struct
    {
        int value;
        double hz;
    } levels[] = {{127, 880.0}, {0, 440.0}};
    for (const auto& c : levels)
    {
        SCOPED_TRACE(c.value);
        auto rig = loaded(lib.sfz("eglevelcc.sfz", region(pitched)));
        rig->play((int)rig->seconds(0.3), {cc(1, c.value), on(60)});
        EXPECT_NEAR(frequencyAt(*rig, 0.2), c.hz, 3.0);
    }

    // A point's time from CC 1: at 127 the rise takes 0.5 s, so the level is half way at 0.25 s; at 0 the
    // rise is instant.
    const char* timed = "eg1_time1=0 eg1_time1_oncc1=0.5 eg1_level1=1 eg1_sustain=1 eg1_amplitude=100";
    const struct
    {
        int value;
        double lo, hi;
    } times[] = {{127, -6.8, -5.2}, {0, -0.5, 0.5}};
    for (const auto& c : times)
    {
        SCOPED_TRACE(c.value);
        auto rig = loaded(lib.sfz("egtimecc.sfz", region(timed)));
        rig->play((int)rig->seconds(0.26), {cc(7, 127), cc(1, c.value), on(60)});
        const double early = levelAt(*rig, 0.01);
        rig->play((int)rig->seconds(0.5));
        const double measured = db(early, levelAt(*rig, 0.1));
        EXPECT_GE(measured, c.lo);
        EXPECT_LE(measured, c.hi);
    }
}

TEST(SfzVoicing, PitchEnvelopeDepthAndTheWheelFollowTheirControllersSmoothly)
{
    Library lib;
    auto rig = loaded(lib.sfz("peg.sfz", region("pitcheg_sustain=100 pitcheg_depth_oncc1=1200")));
    rig->play((int)rig->seconds(0.3), {cc(1, 127), on(60)});
    EXPECT_NEAR(frequencyAt(*rig, 0.2), 880.0, 3.0);

    // bend_smooth: the wheel reaches the note over about its time, not at once.
    auto bent = loaded(lib.sfz("bend.sfz", region("bend_up=1200 bend_smooth=200")));
    bent->play((int)bent->seconds(0.3), {on(60)});
    bent->play((int)bent->seconds(0.03), {MidiMessage::pitchWheel(1, 16383)});
    EXPECT_LT(frequencyAt(*bent, 0.02), 700.0);
    bent->play((int)bent->seconds(1.5));
    EXPECT_NEAR(frequencyAt(*bent, 0.2), 880.0, 3.0);
}

TEST(SfzVoicing, KeysPanTheRegionAndAnotherControllerHoldsLikeThePedal)
{
    Library lib;
    auto rig =
        loaded(lib.sfz("pk.sfz", "<region> sample=s440.wav lokey=50 hikey=70 pitch_keycenter=60 "
                                 "loop_mode=loop_continuous loop_start=0 loop_end=44099 pan_keytrack=50 "
                                 "pan_keycenter=60 sustain_cc=4\n"));
    rig->play((int)rig->seconds(0.3), {on(62)}); // two keys up at 50% a key: hard right
    EXPECT_LT(levelAt(*rig, 0.1, 0), 1.0e-3 * levelAt(*rig, 0.1, 1));
    rig->play((int)rig->seconds(0.3), {off(62)});
    EXPECT_EQ(rig->activeVoices(), 0);

    rig->play((int)rig->seconds(0.1), {cc(64, 127), cc(4, 127), on(60)});
    rig->play((int)rig->seconds(0.3), {off(60)});
    EXPECT_EQ(rig->activeVoices(), 1); // held by controller 4
    rig->play((int)rig->seconds(0.3), {cc(4, 0)});
    EXPECT_EQ(rig->activeVoices(), 0);
}

TEST(SfzVoicing, AVoiceOnlyControllersMoveFollowsThemAfterRestingAsOneThatNeverRests)
{
    // While its controllers rest, such a voice renders through the plain loop; the twin's pitch controller,
    // never moved, keeps it on the shaped loop throughout. Moves land at odd places within control blocks.
    Library lib;
    const juce::String opcodes = "amplitude_oncc20=100 pan_oncc21=100 amplitude_smoothcc20=30 ";
    auto resting = loaded(lib.sfz("rest.sfz", region(opcodes)));
    auto shaped = loaded(lib.sfz("shaped.sfz", region(opcodes + "pitch_oncc30=100")));
    for (auto* rig : {resting.get(), shaped.get()})
    {
        rig->play(333, {cc(20, 127), on(60)});
        rig->play((int)rig->seconds(0.2));
        rig->play(37, {cc(20, 40)});
        rig->play((int)rig->seconds(0.2) + 5);
        rig->play(1, {cc(21, 100)});
        rig->play((int)rig->seconds(0.2) + 11, {cc(20, 127)});
        rig->play((int)rig->seconds(0.2));
    }
    ASSERT_EQ(resting->recorded.getNumSamples(), shaped->recorded.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < resting->recorded.getNumSamples(); ++i)
            ASSERT_EQ(resting->recorded.getSample(c, i), shaped->recorded.getSample(c, i)) << c << " " << i;
    // And the controllers were heard: controller 20 at 40 is about 10 dB below 127, and 21 pans right.
    const double total = resting->recorded.getNumSamples() / resting->rate;
    const double full = levelAt(*resting, 0.1, 0, total - (333 + resting->seconds(0.2)) / resting->rate);
    const double lowered = levelAt(*resting, 0.1, 0, 0.45);
    EXPECT_NEAR(db(lowered, full), -10.0, 1.5);
    EXPECT_GT(levelAt(*resting, 0.1, 1), 2.0 * levelAt(*resting, 0.1, 0));
}

TEST(SfzVoicing, DynamicEnvelopesFollowTheirControllersWhileTheNoteSounds)
{
    Library lib;
    for (const bool dynamic : {false, true})
    {
        SCOPED_TRACE(dynamic ? "ampeg_dynamic=1" : "fixed at the note's start");
        auto rig = loaded(lib.sfz("dyn.sfz", region(juce::String("ampeg_attack=4 ampeg_attack_oncc1=-3.99 ") +
                                                    (dynamic ? "ampeg_dynamic=1" : ""))));
        rig->play((int)rig->seconds(0.3), {cc(7, 127), on(60)});
        rig->play((int)rig->seconds(0.3), {cc(1, 127)});
        const double level = levelAt(*rig, 0.05);
        // Full level is 0.5 / sqrt 2 x 0.85; a four-second attack is a tenth of the way up after 0.6 s.
        if (dynamic)
            EXPECT_GT(level, 0.28);
        else
            EXPECT_LT(level, 0.06);
    }
}

TEST(SfzVoicing, EnvelopeShapesBendTheirSegments)
{
    SfzEnvelope straight, bent;
    straight.setup(1000.0, 0.0f, 0.0f, 0.1f, 0.0f, 0.1f, 0.0f, 0.1f);
    bent.setup(1000.0, 0.0f, 0.0f, 0.1f, 0.0f, 0.1f, 0.0f, 0.1f);
    bent.setShapes(2.0f, -2.0f, 2.0f);
    straight.noteOn();
    bent.noteOn();
    for (int i = 0; i < 50; ++i)
        straight.next(), bent.next();
    EXPECT_NEAR(straight.level, 0.5f, 0.02f);
    EXPECT_NEAR(bent.level, 0.125f, 0.02f); // half way along, cubed
    for (int i = 0; i < 100; ++i)
        straight.next(), bent.next();
    // Half way through the decay: a fast start falls further.
    EXPECT_LT(bent.level, straight.level);
}

TEST(SfzVoicing, TheOpcodesLibrariesUseAreNotReportedUnknown)
{
    Library lib;
    const auto file = lib.sfz(
        "all.sfz",
        region(
            "lfo01_freq=5 lfo01_wave=1 lfo01_phase=0.25 lfo01_delay=0.1 lfo01_fade=0.2 lfo01_pitch=10 "
            "lfo01_volume=1 lfo01_amplitude=10 lfo01_pan=10 lfo01_width=10 lfo01_cutoff=100 lfo01_eq1gain=1 "
            "lfo01_pitch_oncc1=10 lfo01_freq_oncc2=1 lfo01_delay_oncc3=0.1 lfo01_fade_oncc3=0.1 "
            "lfo02_freq=1 lfo02_freq_lfo1=1 lfo02_pitch_curvecc1=4 lfo2_volume_smoothcc5=10 "
            "pitcheg_attack=0.1 pitcheg_depth=100 pitcheg_depth_oncc4=100 pitcheg_attack_oncc4=0.1 "
            "bend_smooth=10 off_shape=1 off_time=0.1 ampeg_dynamic=1 ampeg_attack_shape=1 "
            "ampeg_decay_shape=-1 ampeg_release_shape=1 eq1_freq=500 eq1_bw=1 eq1_gain=3 eq2_gain_oncc6=3 "
            "eq1_vel2gain=1 eq3_freq_oncc7=10 eq3_bw_oncc7=1 fil_random=100 cutoff=2000 eg1_time1=0.1 "
            "eg1_level1=1 eg1_shape1=2 eg1_sustain=1 eg1_amplitude=100 eg1_pitch=100 eg1_cutoff=100 "
            "eg1_pan=10 eg01_pitch_oncc8=10 eg1_time1_oncc9=0.2 eg1_level1_oncc9=0.5 fil2_type=hpf_2p cutoff2=50 resonance2=1 sustain_cc=64 "
            "pan_keytrack=1 pan_keycenter=60 fileg_vel2depth=100 loprog=0 hiprog=127"));
    ParsedSfzDocument doc;
    juce::String error;
    ASSERT_TRUE(parseSfzFile(file, doc, error)) << error;
    EXPECT_FALSE(getDebugLogFile().loadFileAsString().contains("SFZ all.sfz: ignored"));

    // And the instrument plays with all of them at once.
    auto rig = loaded(file);
    rig->play((int)rig->seconds(0.5), {on(60)});
    EXPECT_GT(levelAt(*rig, 0.1), 0.01);
}
