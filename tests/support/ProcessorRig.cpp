/*
 * Drives the processor the way a host would, for tests. loadInstrument loads a file through the
 * processor's own background restore and checks that the engine holds that file. ProcessorRig
 * fixes a bus layout, rate and block size, then renders block by block and appends each block to
 * one growing recording. levelAt and frequencyAt measure windows taken from the end of that
 * recording.
 */
#include "support/ProcessorRig.h"

#include "engine/EngineTestSupport.h"

#include <cmath>

namespace proctest
{
bool loadInstrument(CantrelAudioProcessor& processor, const juce::File& file, juce::String& error, int bank,
                    int program)
{
    // Through the processor's own load path: the restore thread loads and selects, then we wait for it.
    processor.startBackgroundRestore(file.getFullPathName(), bank, program);
    if (!processor.waitForBackgroundRestore(30000))
    {
        error = "The load did not finish in time.";
        return false;
    }
    auto& engine = processor.getEngine();
    // A kind of none, or a different loaded file, means the restore failed or kept something else;
    // the processor's status text carries the reason.
    if (engine.getKind() == EngineKind::none || engine.getLoadedFile() != file.getFullPathName())
    {
        error = processor.getStatusText();
        return false;
    }
    return true;
}

// The channel count is the main bus plus two per stereo aux output; for example, a stereo main
// with 2 aux outputs gives 6.
ProcessorRig::ProcessorRig(int mainChannels, double sampleRate, int block, int auxOutputs)
    : channels(mainChannels + 2 * auxOutputs), rate(sampleRate), blockSize(block)
{
    auto layout = processor.getBusesLayout();
    layout.outputBuses.getReference(0) =
        mainChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    // Buses past `auxOutputs` are disabled so the total output channel count equals `channels`,
    // which the assert below checks.
    for (int k = 1; k < layout.outputBuses.size(); ++k)
        layout.outputBuses.getReference(k) =
            k <= auxOutputs ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    const bool laidOut = processor.setBusesLayout(layout);
    jassert(laidOut && processor.getTotalNumOutputChannels() == channels);
    juce::ignoreUnused(laidOut);
    processor.setRateAndBufferSizeDetails(rate, blockSize);
    // Tests render far faster than real time, as a host's offline bounce does: streamed samples are waited
    // for. Tests of late streams turn this off.
    processor.setNonRealtime(true);
    processor.prepareToPlay(rate, blockSize);
    // The recording starts with no samples so that play can grow it by each block it renders.
    recorded.setSize(channels, 0);
}

void ProcessorRig::set(const char* id, float value)
{
    auto* parameter = processor.getParameterState().getParameter(id);
    jassert(parameter != nullptr);
    if (parameter != nullptr)
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

void ProcessorRig::play(int samples, const std::vector<juce::MidiMessage>& messages, bool bypassed)
{
    int done = 0;
    bool first = true;
    // `first` makes at least one block run even when `samples` is 0, so the messages are still
    // delivered. With 1000 samples and a block size of 512, blocks of 512 and 488 run.
    while (first || done < samples)
    {
        const int n = std::min(blockSize, samples - done);
        juce::AudioBuffer<float> buffer(channels, n);
        juce::MidiBuffer midi;
        // Every message lands at sample 0 of the first block only.
        if (first)
            for (const auto& message : messages)
                midi.addEvent(message, 0);
        if (bypassed)
            processor.processBlockBypassed(buffer, midi);
        else
            processor.processBlock(buffer, midi);
        const int start = recorded.getNumSamples();
        recorded.setSize(channels, start + n, true, true, false);
        for (int c = 0; c < channels; ++c)
            recorded.copyFrom(c, start, buffer, c, 0, n);
        done += n;
        first = false;
    }
}

int ProcessorRig::activeVoices()
{
    auto& engine = processor.getEngine();
    // Voices are counted under the engine lock.
    const juce::ScopedLock sl(engine.getLock());
    return engine.countActiveVoices();
}

double levelAt(const ProcessorRig& rig, double seconds, int channel, double before)
{
    const int n = (int)rig.seconds(seconds);
    // The window holds `seconds` of audio and ends `before` seconds short of the recording's end.
    const int end = rig.recorded.getNumSamples() - (int)rig.seconds(before);
    return enginetest::rms(rig.recorded.getReadPointer(channel) + end - n, n);
}

double frequencyAt(const ProcessorRig& rig, double seconds, int channel)
{
    const int n = (int)rig.seconds(seconds);
    // The frequency is measured over the last `seconds` of the channel.
    return enginetest::measureFrequency(rig.recorded.getReadPointer(channel),
                                        rig.recorded.getNumSamples() - n, n, rig.rate);
}
} // namespace proctest
