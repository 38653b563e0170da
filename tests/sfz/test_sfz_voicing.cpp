// SFZ libraries as their makers voiced them: choke groups, instruments of several programs, the controllers
// a MIDI device follows by default, the unity-centre pan, key-up samples, releases and the v2 modulators.
// Heard at the processor's output, MIDI through processBlock.

#include "engine/EngineTestSupport.h"
#include "engine/SoundFontEngine.h"
#include "sfz/SfzParser.h"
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
           " loop_mode=loop_continuous loop_start=0 loop_end=44100 " + more + "\n";
}

std::unique_ptr<ProcessorRig> loaded(const juce::File& file, int program = 0)
{
    auto rig = std::make_unique<ProcessorRig>();
    juce::String error;
    EXPECT_TRUE(proctest::loadInstrument(rig->processor, file, error, 0, program)) << error;
    return rig;
}

// RMS of the `seconds` that end `before` seconds before the end of what was recorded.
double levelAt(const ProcessorRig& rig, double seconds, int channel = 0, double before = 0.0)
{
    const int n = (int)rig.seconds(seconds);
    const int end = rig.recorded.getNumSamples() - (int)rig.seconds(before);
    return enginetest::rms(rig.recorded.getReadPointer(channel) + end - n, n);
}

double frequencyAt(const ProcessorRig& rig, double seconds, int channel = 0)
{
    const int n = (int)rig.seconds(seconds);
    return enginetest::measureFrequency(rig.recorded.getReadPointer(channel), rig.recorded.getNumSamples() - n,
                                        n, rig.rate);
}

double db(double level, double reference)
{
    return enginetest::toDb(level / reference);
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
    auto rig = loaded(lib.sfz("mono.sfz", "<group> group=5 off_by=5 off_mode=fast\n" +
                                              region("", "s440.wav", 60) + region("", "s660.wav", 60) +
                                              region("", "s880.wav", 62)));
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
        {"volume at its default 100", "", {}, 40.0 * std::log10(100.0 / 127.0), 40.0 * std::log10(100.0 / 127.0)},
        {"volume 64", "", {cc(7, 64)}, 40.0 * std::log10(64.0 / 127.0), 40.0 * std::log10(64.0 / 127.0)},
        {"expression 64", "", {cc(7, 127), cc(11, 64)}, 40.0 * std::log10(64.0 / 127.0),
         40.0 * std::log10(64.0 / 127.0)},
        {"pan hard left", "", {cc(7, 127), cc(10, 0)}, 3.01, -200.0},
        {"the instrument's own volume control, counted once",
         "amplitude_oncc7=100",
         {cc(7, 64)},
         20.0 * std::log10(64.0 / 127.0),
         20.0 * std::log10(64.0 / 127.0)},
        {"a controller window on expression keeps its meaning", "locc11=0 hicc11=127", {cc(7, 127), cc(11, 64)},
         0.0, 0.0},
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
                auto rig = loaded(lib.sfz("level.sfz", region(juce::String(c.opcodes) + " " + pan, c.sample)));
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
    const auto file = lib.sfz("k.sfz", "<region> sample=s440.wav key=36 lokey=35\n"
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

TEST(SfzVoicing, AMissingIncludeIsNamedWithTheFileIncludingIt)
{
    Library lib;
    const auto file = lib.sfz("lib.sfz", "<group> lokey=1\n#include \"parts/missing.sfzh\"\n" + region(""));
    ParsedSfzDocument doc;
    juce::String error;
    EXPECT_FALSE(parseSfzFile(file, doc, error));
    EXPECT_EQ(error, "lib.sfz includes parts/missing.sfzh, which does not exist.");
}
