#pragma once

#include "core/ExtraOutputs.h"

#include <juce_audio_processors/juce_audio_processors.h>

// What the standalone program's player plays in place of the instrument. The framework's player gives a
// processor one stereo bus and no other (it turns the others off whenever it prepares); this bridge is that
// one-bus processor. It plays the instrument with every auxiliary output the device carries turned on, keeps
// the main pair for the player, and writes the others straight into the device's ports through the
// exchange. MIDI from the exchange joins the player's.
//
// The target is set on the message thread while the player does not play the bridge.
class StandaloneBridge : public juce::AudioProcessor
{
public:
    explicit StandaloneBridge(ExtraOutputs& exchange);

    void setTarget(juce::AudioProcessor* processor) noexcept { target = processor; }
    juce::AudioProcessor* getTarget() const noexcept { return target; }

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    const juce::String getName() const override { return "Sondrel outputs"; }
    double getTailLengthSeconds() const override { return target != nullptr ? target->getTailLengthSeconds() : 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    // The instrument's state is saved by the program from the instrument itself.
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

private:
    void renderSlice(juce::AudioBuffer<float>& buffer, int start, int length, const juce::MidiBuffer& midi,
                     int cycleStart);

    ExtraOutputs& exchange;
    juce::AudioProcessor* target = nullptr;
    juce::AudioBuffer<float> wide; // the instrument's own buffer: main pair, then each output turned on
    // Room made at prepare for all a cycle of the exchange can carry (each event keeps its frame and size
    // beside its bytes) and as much again from the player; a slice's MIDI beyond it is dropped rather than
    // allocated on the audio thread.
    static constexpr int sliceMidiBytes = 2 * (ExtraOutputs::maxMidiBytes + 8 * ExtraOutputs::maxEvents);
    juce::MidiBuffer sliceMidi;
    int blockLimit = 0;
};
