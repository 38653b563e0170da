/*
 * Plays a target processor through a player that gives it one output bus. Prepare gives the target
 * a stereo main bus and turns on as many auxiliary pairs as the exchange carries. Each device
 * block is rendered in slices no longer than the prepared size into the target's wide buffer. The
 * main pair goes back to the player. The other channels are copied into the exchange at the
 * block's place in the device cycle, and the exchange's MIDI is merged ahead of the player's.
 */
#include "core/StandaloneBridge.h"

StandaloneBridge::StandaloneBridge(ExtraOutputs& exchangeToUse)
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      exchange(exchangeToUse)
{
}

bool StandaloneBridge::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto main = layouts.getMainOutputChannelSet();
    return layouts.inputBuses.isEmpty() &&
           (main == juce::AudioChannelSet::mono() || main == juce::AudioChannelSet::stereo());
}

void StandaloneBridge::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // At least 1, so the slicing loop in `processBlock` always advances.
    blockLimit = juce::jmax(1, maximumExpectedSamplesPerBlock);
    sliceMidi.ensureSize((size_t)sliceMidiBytes);
    if (target == nullptr)
        return;

    // With 3 pairs in the exchange and a target with 5 output buses, buses 1 to 3 become stereo
    // and bus 4 is disabled.
    const int pairsOn = juce::jlimit(0, target->getBusCount(false) - 1, exchange.pairs.load());
    auto layout = target->getBusesLayout();
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    for (int bus = 1; bus < layout.outputBuses.size(); ++bus)
        layout.outputBuses.getReference(bus) =
            bus <= pairsOn ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    if (!target->setBusesLayout(layout))
    {
        // Only the main bus is left, so `wide` has two channels and nothing is carried to the
        // exchange.
        target->disableNonMainBuses();
    }
    target->setRateAndBufferSizeDetails(sampleRate, blockLimit);
    target->prepareToPlay(sampleRate, blockLimit);
    // At least two channels, so copying the main pair always reads channels that exist.
    wide.setSize(juce::jmax(2, target->getTotalNumOutputChannels()), blockLimit);
    wide.clear();
}

void StandaloneBridge::releaseResources()
{
    if (target != nullptr)
        target->releaseResources();
}

void StandaloneBridge::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int frames = buffer.getNumSamples();
    if (target == nullptr || blockLimit <= 0)
    {
        buffer.clear();
        midi.clear();
        return;
    }
    // Where this block lies in the device's cycle, so the outputs and MIDI beside the main pair line up.
    const int cycleStart = exchange.take(frames);
    // 1000 frames with a limit of 512 render as slices (0, 512) and (512, 488).
    for (int start = 0; start < frames; start += blockLimit)
        renderSlice(buffer, start, juce::jmin(blockLimit, frames - start), midi, cycleStart);
    midi.clear();
}

void StandaloneBridge::renderSlice(juce::AudioBuffer<float>& buffer, int start, int length,
                                   const juce::MidiBuffer& midi, int cycleStart)
{
    sliceMidi.clear();
    // An event is stored with its frame and size ahead of its bytes.
    auto add = [this](const std::uint8_t* data, int size, int frame)
    {
        // The 8 bytes cover the frame and size stored with each event; once the room is full,
        // later events are dropped.
        if (sliceMidi.data.size() + size + 8 <= sliceMidiBytes)
            sliceMidi.addEvent(data, size, frame);
    };
    // The device's MIDI first: a flood from the player cannot crowd it out.
    const bool inCycle = cycleStart >= 0 && cycleStart + start + length <= exchange.frames();
    if (inCycle)
        exchange.forEachMidi(cycleStart + start, length,
                             [&](const std::uint8_t* data, int size, int frame) { add(data, size, frame - cycleStart - start); });
    for (const auto m : midi)
        if (m.samplePosition >= start && m.samplePosition < start + length)
            add(m.data, m.numBytes, m.samplePosition - start);

    // Same channel count, never more frames than prepared: no allocation.
    wide.setSize(wide.getNumChannels(), length, false, false, true);
    target->processBlock(wide, sliceMidi);

    // A mono player buffer receives only the left channel.
    for (int c = 0; c < juce::jmin(2, buffer.getNumChannels()); ++c)
        buffer.copyFrom(c, start, wide, c, 0, length);
    for (int c = 2; c < buffer.getNumChannels(); ++c)
        buffer.clear(c, start, length);

    if (!inCycle)
        return;
    // Limited by both sides: an exchange of 4 channels and a `wide` buffer of 6 channels carry 4.
    const int carried = juce::jmin(exchange.channelCount(), wide.getNumChannels() - 2);
    for (int c = 0; c < carried; ++c)
        std::memcpy(exchange.channel(c) + cycleStart + start, wide.getReadPointer(2 + c),
                    sizeof(float) * (size_t) length);
}
