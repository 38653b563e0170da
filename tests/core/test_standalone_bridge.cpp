// The standalone program's bridge between the framework's stereo player and the instrument's outputs: the
// device's other port pairs and its MIDI reach the instrument through the exchange, cycle by cycle, also
// when the player splits a cycle into smaller blocks.

#include "core/StandaloneBridge.h"
#include "support/ProcessorRig.h"
#include "support/SfzFixtures.h"

#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

namespace
{
constexpr int perChannel = 1;
constexpr int cycleFrames = 512;

// What the JACK device holds for one cycle: the main pair the player fills, the other pairs the bridge fills.
struct Ports
{
    juce::AudioBuffer<float> main{2, cycleFrames};
    juce::AudioBuffer<float> aux{2 * ExtraOutputs::maxPairs, cycleFrames};
    juce::AudioBuffer<float> recordedMain{2, 0}, recordedAux{2 * ExtraOutputs::maxPairs, 0};

    void keep()
    {
        append(recordedMain, main);
        append(recordedAux, aux);
    }
    static void append(juce::AudioBuffer<float>& to, const juce::AudioBuffer<float>& from)
    {
        const int at = to.getNumSamples();
        to.setSize(to.getNumChannels(), at + from.getNumSamples(), true, true);
        for (int c = 0; c < to.getNumChannels(); ++c)
            to.copyFrom(c, at, from, c, 0, from.getNumSamples());
    }
    float auxPeak(int output, int from, int frames) const
    {
        return std::max(recordedAux.getMagnitude(2 * (output - 1), from, frames),
                        recordedAux.getMagnitude(2 * (output - 1) + 1, from, frames));
    }
};

// One device cycle as the device and the framework's player run it: the exchange filled, the player's
// blocks of `block` frames (with `playerMidi` in the first), the exchange emptied.
void runCycle(ExtraOutputs& exchange, StandaloneBridge& bridge, Ports& ports, int block,
              const std::vector<std::pair<int, juce::MidiMessage>>& jackMidi = {},
              const juce::MidiMessage* playerMidi = nullptr)
{
    ports.aux.clear();
    exchange.beginCycle(ports.aux.getArrayOfWritePointers(), ExtraOutputs::maxPairs, cycleFrames);
    for (const auto& [frame, message] : jackMidi)
        exchange.addMidi(frame, message.getRawData(), message.getRawDataSize());
    for (int start = 0; start < cycleFrames; start += block)
    {
        juce::AudioBuffer<float> slice(ports.main.getArrayOfWritePointers(), 2, start, block);
        juce::MidiBuffer midi;
        if (playerMidi != nullptr && start == 0)
            midi.addEvent(*playerMidi, 0);
        bridge.processBlock(slice, midi);
    }
    exchange.endCycle();
    ports.keep();
}

// An instrument playing a looping sine on every key, one output pair per MIDI channel, effects off.
struct RoutedInstrument
{
    enginetest::TempDir temp;
    proctest::ProcessorRig rig{2, 44100.0, 256};

    RoutedInstrument()
    {
        rig.set("reverbLevel", 0.0f);
        rig.set("chorusLevel", 0.0f);
        rig.set("outputRouting", (float) perChannel);
        EXPECT_TRUE(sfzfixtures::writeWav(temp.file("a440.wav"), sfzfixtures::sine(440.0, 44100.0, 44100)));
        const auto sfz = sfzfixtures::writeText(temp.file("sine.sfz"),
                                                "<region> sample=a440.wav pitch_keycenter=60 "
                                                "loop_mode=loop_continuous loop_start=0 loop_end=44099\n");
        juce::String error;
        EXPECT_TRUE(rig.load(sfz, error)) << error;
    }
};
} // namespace

TEST(StandaloneBridge, DevicePairsCarryTheirChannelsAndDeviceMidiPlaysAtItsFrame)
{
    RoutedInstrument instrument;
    auto& rig = instrument.rig;

    ExtraOutputs exchange;
    exchange.pairs.store(ExtraOutputs::maxPairs);
    StandaloneBridge bridge(exchange);
    bridge.setTarget(&rig.processor);
    // The player prepares for the block size the device started with, smaller than the cycle here.
    bridge.prepareToPlay(44100.0, 128);
    EXPECT_EQ(rig.processor.getTotalNumOutputChannels(), 2 + 2 * ExtraOutputs::maxPairs);

    Ports ports;
    const auto channelOneNote = juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100);
    const int jackNoteFrame = 300;
    runCycle(exchange, bridge, ports, 128, {{jackNoteFrame, juce::MidiMessage::noteOn(10, 60, (juce::uint8) 100)}},
             &channelOneNote);
    for (int i = 0; i < 8; ++i)
        runCycle(exchange, bridge, ports, 128);

    const int total = ports.recordedAux.getNumSamples();
    EXPECT_EQ(ports.recordedMain.getMagnitude(0, total), 0.0f) << "the main carries nothing per channel";
    for (int output = 1; output <= ExtraOutputs::maxPairs; ++output)
    {
        const float peak = ports.auxPeak(output, cycleFrames, total - cycleFrames);
        if (output == 1 || output == 10)
            EXPECT_GT(peak, 0.01f) << "pair " << output;
        else
            EXPECT_EQ(peak, 0.0f) << "pair " << output;
    }
    // The device's note starts where it arrived in the cycle, not at the start of the block holding it.
    EXPECT_EQ(ports.auxPeak(10, 0, jackNoteFrame), 0.0f);
    EXPECT_GT(ports.auxPeak(10, jackNoteFrame, cycleFrames - jackNoteFrame), 0.0f);
    EXPECT_GT(ports.auxPeak(1, 0, 64), 0.0f);
}

TEST(StandaloneBridge, WithoutDevicePairsEverythingPlaysOnTheMain)
{
    RoutedInstrument instrument;
    auto& rig = instrument.rig;

    ExtraOutputs exchange;
    StandaloneBridge bridge(exchange);
    bridge.setTarget(&rig.processor);
    // First a device with its pairs, then one without (another device type chosen in the settings).
    exchange.pairs.store(ExtraOutputs::maxPairs);
    bridge.prepareToPlay(44100.0, 256);
    exchange.pairs.store(0);
    bridge.prepareToPlay(44100.0, 256);
    EXPECT_EQ(rig.processor.getTotalNumOutputChannels(), 2);

    // No cycle runs in the exchange: the player alone calls the bridge.
    juce::AudioBuffer<float> main(2, 256);
    float peak = 0.0f;
    for (int i = 0; i < 20; ++i)
    {
        juce::MidiBuffer midi;
        if (i == 0)
            midi.addEvent(juce::MidiMessage::noteOn(10, 60, (juce::uint8) 100), 0);
        bridge.processBlock(main, midi);
        peak = std::max(peak, main.getMagnitude(0, 256));
    }
    EXPECT_GT(peak, 0.01f) << "channel 10 falls back to the main when the device has no pair for it";
}
