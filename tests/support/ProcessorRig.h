#pragma once

#include "core/PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Drives a whole processor the way a host does: parameters, then blocks of audio with their MIDI.
namespace proctest
{
// The one way processor tests load an instrument: through the processor's own load path (restore thread),
// waiting for it; false with the status text on failure.
bool loadInstrument(CantrelAudioProcessor& processor, const juce::File& file, juce::String& error, int bank = 0,
                    int program = 0);

class ProcessorRig
{
  public:
    // `channels` 1 plays into a mono output bus, 2 into the stereo one; `auxOutputs` of the other stereo
    // outputs are turned on as a host turns them on (recorded after the main's channels, two each).
    explicit ProcessorRig(int channels = 2, double sampleRate = 44100.0, int blockSize = 256, int auxOutputs = 0);

    bool load(const juce::File& file, juce::String& error) { return loadInstrument(processor, file, error); }
    // A parameter in its own units (seconds, Hz, semitones, choice index...).
    void set(const char* id, float value);

    // Renders `samples` samples through processBlock (or processBlockBypassed), the messages acting at the
    // first sample; appends the audio to `recorded`.
    void play(int samples, const std::vector<juce::MidiMessage>& messages = {}, bool bypassed = false);
    void send(const std::vector<juce::MidiMessage>& messages, bool bypassed = false)
    {
        play(0, messages, bypassed);
    }

    int activeVoices();
    double seconds(double s) const { return s * rate; }

    CantrelAudioProcessor processor;
    juce::AudioBuffer<float> recorded; // everything played so far
    // Every channel the buses have: the main's, then two per turned-on output.
    const int channels;
    const double rate;
    const int blockSize;
};
// The recorded channel of output k's side (0 left, 1 right) in a rig with `mainChannels` on the main.
inline int auxChannel(int output, int side = 0, int mainChannels = 2)
{
    return mainChannels + 2 * (output - 1) + side;
}
// RMS of one channel over `seconds` that end `before` seconds before the end of what was recorded.
double levelAt(const ProcessorRig& rig, double seconds, int channel = 0, double before = 0.0);
// The frequency of one channel over the last `seconds` recorded, from its rising zero crossings.
double frequencyAt(const ProcessorRig& rig, double seconds, int channel = 0);
} // namespace proctest
