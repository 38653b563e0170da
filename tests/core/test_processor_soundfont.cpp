// SoundFont and SFZ behaviour reached through MIDI: everything here goes in through processBlock.

#include "core/PluginProcessor.h"
#include "engine/EngineTestSupport.h"
#include "support/ProcessorRig.h"
#include "support/SfzFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

using namespace enginetest;
using G = sf2test::Sf2Generator;

namespace
{
// The velocities a float round trip (v / 127 * 127, truncated) turned into one less.
const int fragileVelocities[] = {9, 13, 18, 26, 36, 52, 72, 104};

struct ProcessorFixture : ::testing::Test
{
    sfzfixtures::TempFolder temp;
    CantrelAudioProcessor processor;

    void SetUp() override { processor.prepareToPlay(44100.0, 512); }

    void load(const juce::File& file, int bank = 0, int program = 0)
    {
        juce::String error;
        ASSERT_TRUE(proctest::loadInstrument(processor, file, error, bank, program)) << error;
    }

    void loadSf2(const sf2test::Sf2Writer& writer, int bank = 0, int program = 0)
    {
        load(writeSf2(temp.file("bank.sf2"), writer), bank, program);
    }

    // Runs `samples` samples through processBlock in blocks of 512 with each event at its sample.
    juce::AudioBuffer<float> play(std::vector<std::pair<int, juce::MidiMessage>> events, int samples)
    {
        juce::AudioBuffer<float> out(2, samples);
        out.clear();
        for (int start = 0; start < samples; start += 512)
        {
            const int n = std::min(512, samples - start);
            juce::AudioBuffer<float> block(2, n);
            juce::MidiBuffer midi;
            for (const auto& [at, message] : events)
                if (at >= start && at < start + n)
                    midi.addEvent(message, at - start);
            processor.processBlock(block, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom(c, start, block, c, 0, n);
        }
        return out;
    }

    // Plays one note from silence and returns its steady part (after 10 ms), then silences the channel.
    juce::AudioBuffer<float> note(int key, int velocity,
                                  std::vector<std::pair<int, juce::MidiMessage>> before = {},
                                  int samples = 8820)
    {
        before.push_back({0, juce::MidiMessage::noteOn(1, key, (juce::uint8)velocity)});
        auto out = play(std::move(before), samples);
        play({{0, juce::MidiMessage::allSoundOff(1)}, {0, juce::MidiMessage::controllerEvent(1, 121, 0)}},
             1024);
        juce::AudioBuffer<float> steady(1, samples - 441);
        steady.copyFrom(0, 0, out, 0, 441, samples - 441);
        return steady;
    }
};

double levelDb(const juce::AudioBuffer<float>& b)
{
    return toDb(rms(b.getReadPointer(0), b.getNumSamples()));
}

double frequencyOf(const juce::AudioBuffer<float>& b)
{
    return measureFrequency(b.getReadPointer(0), 0, b.getNumSamples(), 44100.0);
}

// Loops seamlessly: 4410 frames hold a whole number of cycles of these frequencies.
int addLoopedSine(sf2test::Sf2Writer& w, double frequency)
{
    return w.addSineSample(4410, frequency, 60, 44100, 0, 4410, 0.5);
}

sf2test::Sf2Zone zoneOf(int sample, std::vector<sf2test::Sf2Generator> generators,
                        std::vector<sf2test::Sf2Modulator> modulators = {})
{
    sf2test::Sf2Zone z;
    z.generators = std::move(generators);
    z.generators.push_back(G::value(sf2test::genSampleModes, 1));
    z.sample = sample;
    z.modulators = std::move(modulators);
    return z;
}

void addPresetOver(sf2test::Sf2Writer& w, int instrument, int bank, int program)
{
    sf2test::Sf2Zone pz;
    pz.instrument = instrument;
    w.addPreset("p" + std::to_string(bank) + "_" + std::to_string(program), (uint16_t)bank, (uint16_t)program,
                {pz});
}
} // namespace

TEST_F(ProcessorFixture, Sf2VelocityLayerBoundariesPickTheRightLayer)
{
    // Program k: 500 Hz below fragileVelocities[k], 1000 Hz from it.
    sf2test::Sf2Writer w;
    const int soft = addLoopedSine(w, 500.0), loud = addLoopedSine(w, 1000.0);
    for (int k = 0; k < 8; ++k)
    {
        const int v = fragileVelocities[k];
        const int i = w.addInstrument("layers" + std::to_string(k), {zoneOf(soft, {G::velRange(0, v - 1)}),
                                                                     zoneOf(loud, {G::velRange(v, 127)})});
        addPresetOver(w, i, 0, k);
    }
    loadSf2(w);
    for (int k = 0; k < 8; ++k)
    {
        const int v = fragileVelocities[k];
        const auto program = juce::MidiMessage::programChange(1, k);
        EXPECT_NEAR(frequencyOf(note(60, v, {{0, program}})), 1000.0, 2.0) << "velocity " << v;
        EXPECT_NEAR(frequencyOf(note(60, v - 1, {{0, program}})), 500.0, 2.0) << "velocity " << v - 1;
    }
}

TEST_F(ProcessorFixture, SfzVelocityLayerBoundariesPickTheRightLayer)
{
    ASSERT_TRUE(sfzfixtures::writeWav(temp.file("soft.wav"), sfzfixtures::sine(500.0, 44100.0, 4410), 44100.0,
                                      32, {0, 4409}));
    ASSERT_TRUE(sfzfixtures::writeWav(temp.file("loud.wav"), sfzfixtures::sine(1000.0, 44100.0, 4410),
                                      44100.0, 32, {0, 4409}));
    juce::String text;
    for (int k = 0; k < 8; ++k)
    {
        const int v = fragileVelocities[k];
        const juce::String key(60 + k);
        text << "<region> key=" << key << " pitch_keycenter=" << key << " hivel=" << (v - 1)
             << " sample=soft.wav loop_mode=loop_continuous\n"
             << "<region> key=" << key << " pitch_keycenter=" << key << " lovel=" << v
             << " sample=loud.wav loop_mode=loop_continuous\n";
    }
    load(sfzfixtures::writeText(temp.file("layers.sfz"), text));
    for (int k = 0; k < 8; ++k)
    {
        const int v = fragileVelocities[k];
        EXPECT_NEAR(frequencyOf(note(60 + k, v)), 1000.0, 2.0) << "velocity " << v;
        EXPECT_NEAR(frequencyOf(note(60 + k, v - 1)), 500.0, 2.0) << "velocity " << v - 1;
    }
}

TEST_F(ProcessorFixture, Sf2VelocityFollowsTheNinetySixDecibelCurve)
{
    sf2test::Sf2Writer w;
    addPresetOver(w, w.addInstrument("sine", {zoneOf(addLoopedSine(w, 1000.0), {})}), 0, 0);
    loadSf2(w);
    const double full = levelDb(note(60, 127));
    for (int v : {111, 95, 79, 63, 47, 31, 15})
        EXPECT_NEAR(full - levelDb(note(60, v)), 40.0 * std::log10(127.0 / v), 0.1) << "velocity " << v;
}

TEST_F(ProcessorFixture, BankSelectMsbThenLsbZeroSelectsBankOne)
{
    sf2test::Sf2Writer w;
    addPresetOver(w, w.addInstrument("a", {zoneOf(addLoopedSine(w, 500.0), {})}), 0, 0);
    addPresetOver(w, w.addInstrument("b", {zoneOf(addLoopedSine(w, 1000.0), {})}), 1, 0);
    addPresetOver(w, w.addInstrument("c", {zoneOf(addLoopedSine(w, 2000.0), {})}), 128, 0);
    loadSf2(w);
    const auto selected = note(60, 100,
                               {{0, juce::MidiMessage::controllerEvent(1, 0, 1)},
                                {0, juce::MidiMessage::controllerEvent(1, 32, 0)},
                                {0, juce::MidiMessage::programChange(1, 0)}});
    EXPECT_NEAR(frequencyOf(selected), 1000.0, 2.0);
    // The drum kits stay on the percussion channel.
    auto drums = play({{0, juce::MidiMessage::programChange(10, 0)},
                       {0, juce::MidiMessage::noteOn(10, 60, (juce::uint8)100)}},
                      4410);
    EXPECT_NEAR(measureFrequency(drums.getReadPointer(0), 441, 3969, 44100.0), 2000.0, 4.0);
}

TEST_F(ProcessorFixture, ModWheelGivesVibratoOnABankWithAVibratoLfo)
{
    // freqVibLFO -1200 cents: 8.176 Hz / 2 = 4.09 Hz. The bank gives no depth; the wheel's default does.
    sf2test::Sf2Writer w;
    addPresetOver(w,
                  w.addInstrument(
                      "sine", {zoneOf(addLoopedSine(w, 1000.0), {G::value(sf2test::genFreqVibLfo, -1200)})}),
                  0, 0);
    loadSf2(w);

    auto swing = [](const juce::AudioBuffer<float>& b, double& lowest, double& highest, int& turns)
    {
        lowest = 1e9, highest = -1e9, turns = 0;
        int direction = 0;
        double previous = 0.0;
        for (int at = 0; at + 441 <= b.getNumSamples(); at += 441)
        {
            const double cents =
                1200.0 * std::log2(measureFrequency(b.getReadPointer(0), at, 441, 44100.0) / 1000.0);
            lowest = std::min(lowest, cents);
            highest = std::max(highest, cents);
            if (at > 0)
            {
                const int d = cents > previous ? 1 : (cents < previous ? -1 : direction);
                if (direction != 0 && d != direction)
                    ++turns;
                direction = d;
            }
            previous = cents;
        }
    };
    double lowest, highest;
    int turns;
    swing(note(60, 100, {}, 44100), lowest, highest, turns);
    EXPECT_LT(highest - lowest, 2.0) << "no vibrato without the wheel";

    swing(note(60, 100, {{0, juce::MidiMessage::controllerEvent(1, 1, 127)}}, 44100), lowest, highest, turns);
    EXPECT_NEAR(highest, 50.0, 6.0);
    EXPECT_NEAR(lowest, -50.0, 6.0);
    EXPECT_NEAR(turns, 8, 1); // two turns per cycle, about four cycles in the second

    // Channel pressure has the same default depth.
    swing(note(60, 100, {{0, juce::MidiMessage::channelPressureChange(1, 127)}}, 44100), lowest, highest,
          turns);
    EXPECT_NEAR(highest - lowest, 100.0, 12.0);

    // The wheel moved while the note sounds takes effect at once.
    auto late = play({{0, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100)},
                      {22050, juce::MidiMessage::controllerEvent(1, 1, 127)}},
                     44100);
    juce::AudioBuffer<float> before(1, 22050), after(1, 22050);
    before.copyFrom(0, 0, late, 0, 0, 22050);
    after.copyFrom(0, 0, late, 0, 22050, 22050);
    swing(before, lowest, highest, turns);
    EXPECT_LT(highest - lowest, 2.0);
    swing(after, lowest, highest, turns);
    EXPECT_GT(highest - lowest, 60.0);
}

TEST_F(ProcessorFixture, BankRemovesOrInvertsThePitchWheel)
{
    // The default wheel modulator as banks restate it: wheel, bipolar, linear, to fine tune, scaled by the
    // wheel's sensitivity. In an instrument zone it replaces the default; in a preset zone it adds to it.
    const auto wheel = [](int amount) {
        return sf2test::Sf2Modulator{0x020E, sf2test::genFineTune, (int16_t)amount, 0x0010, 0};
    };
    struct Case
    {
        const char* name;
        std::vector<sf2test::Sf2Modulator> instrumentModulators, presetModulators;
        double upCents; // bend at full wheel, with the default range of 2 semitones
    };
    const std::vector<Case> cases = {
        {"default", {}, {}, 200.0},
        {"removed", {wheel(0)}, {}, 0.0},
        {"inverted", {wheel(-12700)}, {}, -200.0},
        {"cancelled from the preset", {}, {wheel(-12700)}, 0.0},
    };
    sf2test::Sf2Writer w;
    const int sample = addLoopedSine(w, 1000.0);
    for (size_t k = 0; k < cases.size(); ++k)
    {
        const int i =
            w.addInstrument("bend" + std::to_string(k), {zoneOf(sample, {}, cases[k].instrumentModulators)});
        sf2test::Sf2Zone pz;
        pz.instrument = i;
        pz.modulators = cases[k].presetModulators;
        w.addPreset(cases[k].name, 0, (uint16_t)k, {pz});
    }
    loadSf2(w);
    for (size_t k = 0; k < cases.size(); ++k)
    {
        SCOPED_TRACE(cases[k].name);
        const auto program = juce::MidiMessage::programChange(1, (int)k);
        for (const int wheelValue : {16383, 0})
        {
            const double cents = wheelValue == 0 ? -cases[k].upCents : cases[k].upCents;
            const double expected = 1000.0 * std::pow(2.0, cents / 1200.0);
            EXPECT_NEAR(
                frequencyOf(note(60, 100, {{0, program}, {0, juce::MidiMessage::pitchWheel(1, wheelValue)}})),
                expected, 2.0)
                << "wheel " << wheelValue;
        }
    }
}

TEST_F(ProcessorFixture, BankModulatorFromTheModWheelOpensTheFilter)
{
    // Cutoff 6000 cents (262 Hz) under a 3 kHz tone; the wheel adds up to 6000 cents (8.4 kHz).
    sf2test::Sf2Writer w;
    const sf2test::Sf2Modulator wheelToCutoff{0x81, sf2test::genInitialFilterFc, 6000, 0, 0};
    addPresetOver(
        w,
        w.addInstrument("dark", {zoneOf(addLoopedSine(w, 3000.0),
                                        {G::value(sf2test::genInitialFilterFc, 6000)}, {wheelToCutoff})}),
        0, 0);
    loadSf2(w);
    const double closed = levelDb(note(60, 127));
    const double open = levelDb(note(60, 127, {{0, juce::MidiMessage::controllerEvent(1, 1, 127)}}));
    EXPECT_GT(open - closed, 30.0);

    // Moving the wheel on a sounding note opens it at once.
    auto moving = play({{0, juce::MidiMessage::noteOn(1, 60, (juce::uint8)127)},
                        {4410, juce::MidiMessage::controllerEvent(1, 1, 127)}},
                       8820);
    const double early = toDb(rms(moving.getReadPointer(0) + 441, 3969));
    const double later = toDb(rms(moving.getReadPointer(0) + 4410 + 441, 3969));
    EXPECT_NEAR(later, open, 1.0);
    EXPECT_NEAR(early, closed, 1.0);
}

// Sequencers send Reset All Controllers at every start and stop. As on General MIDI devices (and in the
// peer synthesiser), a SoundFont channel keeps its volume, pan, bank and bend range through it; expression
// and the wheel go back to their rest.
TEST_F(ProcessorFixture, Sf2ResetAllControllersKeepsVolumePanBankAndBendRange)
{
    const auto cc = [](int controller, int value) { return juce::MidiMessage::controllerEvent(1, controller, value); };
    sf2test::Sf2Writer w;
    addPresetOver(w, w.addInstrument("a", {zoneOf(addLoopedSine(w, 500.0), {})}), 0, 0);
    addPresetOver(w, w.addInstrument("b", {zoneOf(addLoopedSine(w, 1000.0), {})}), 1, 0);
    loadSf2(w);

    const double full = levelDb(note(60, 100));
    const double quiet = levelDb(note(60, 100, {{0, cc(7, 64)}}));
    ASSERT_LT(quiet, full - 6.0);
    EXPECT_NEAR(levelDb(note(60, 100, {{0, cc(11, 64)}, {0, cc(121, 0)}})), quiet, 0.1)
        << "volume kept, expression back at full";

    auto panned = play({{0, cc(10, 0)}, {0, cc(121, 0)}, {0, juce::MidiMessage::noteOn(1, 60, (juce::uint8)100)}},
                       4410);
    EXPECT_LT(panned.getRMSLevel(1, 441, 3969), 0.05f * panned.getRMSLevel(0, 441, 3969)) << "pan kept";
    play({{0, juce::MidiMessage::allSoundOff(1)}, {0, cc(10, 64)}}, 512);

    // Bank 1, then a reset before the program change: the program comes from bank 1.
    EXPECT_NEAR(frequencyOf(note(60, 100, {{0, cc(0, 1)}, {0, cc(121, 0)}, {0, juce::MidiMessage::programChange(1, 0)}})),
                1000.0, 2.0);

    // A bend range of 12 set by MIDI survives the reset: the full wheel is an octave up.
    const auto bent = note(60, 100,
                           {{0, cc(101, 0)}, {0, cc(100, 0)}, {0, cc(6, 12)}, {0, cc(38, 0)}, {0, cc(121, 0)},
                            {0, juce::MidiMessage::pitchWheel(1, 16383)}});
    EXPECT_NEAR(frequencyOf(bent), 2000.0, 4.0);
}
