// MIDI dispatch: one message at its sample position, for whichever instrument is loaded.

#include "engine/SoundFontEngine.h"

#include <initializer_list>


void SoundFontEngine::handleMidiMessage(const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    if (message.getRawDataSize() < 1 || data[0] >= 0xf0 || data[0] < 0x80)
        return;
    rememberChannelMessage(message);
    playMessage(message);
}

void SoundFontEngine::playMessage(const juce::MidiMessage& message)
{
    if (instrument == nullptr)
        return;
    const int channel = message.getChannel() - 1;
    if (message.isNoteOn())
    {
        // The MIDI byte itself: a float round trip could land one below and pick the wrong layer.
        noteOn(channel, message.getNoteNumber(), (int)message.getVelocity());
        return;
    }
    if (message.isNoteOff(true))
    {
        noteOff(channel, message.getNoteNumber(), juce::jlimit(1, 127, (int)message.getVelocity()));
        return;
    }
    // A new program, and the controllers that end every note, end the channel's phrase before anything
    // else happens; after sound off, all notes off or a controller reset the next note comes in afresh.
    if (message.isProgramChange())
        resetChannelGlideState(channel, false);
    else if (message.isController())
    {
        const int controller = message.getControllerNumber();
        if (controller == 120 || controller == 121 || controller == 123)
            resetChannelGlideState(channel, true);
    }
    instrument->handleChannelMessage(message);
}

void SoundFontEngine::rememberChannelMessage(const juce::MidiMessage& message)
{
    const int channel = message.getChannel() - 1;
    if (channel < 0 || channel >= channelCount)
        return;
    auto& memory = channelMemory[(size_t)channel];
    if (message.isPitchWheel())
        memory.pitchWheel = message.getPitchWheelValue();
    else if (message.isChannelPressure())
        memory.pressure = message.getChannelPressureValue();
    else if (message.isProgramChange())
    {
        memory.program = message.getProgramChangeNumber();
        memory.programBankMsb = memory.controllers[0];
        memory.programBankLsb = memory.controllers[32];
        memory.programEpoch = loadEpoch.load(std::memory_order_relaxed);
    }
    else if (message.isController())
    {
        const int controller = message.getControllerNumber();
        const auto value = (int8_t)message.getControllerValue();
        if (controller == 121)
        {
            // What the instruments keep through a reset: the bank, volume and pan, the registered parameters.
            const auto kept = memory.controllers;
            const auto registered = memory.registered;
            memory.forget();
            for (int keptController : {0, 7, 10, 32, 39, 42})
                memory.controllers[(size_t)keptController] = kept[(size_t)keptController];
            memory.registered = registered;
            return;
        }
        if (controller == 6 || controller == 38)
        {
            // Data entry for one of the registered parameters kept here.
            const int msb = memory.controllers[101], lsb = memory.controllers[100];
            if (msb == 0 && lsb >= 0 && lsb <= 2)
                memory.registered[(size_t)lsb][controller == 6 ? 0 : 1] = value;
            return;
        }
        if (controller == 98 || controller == 99)
        {
            // A non-registered parameter selected: data entry no longer reaches the registered ones.
            memory.controllers[100] = memory.controllers[101] = 127;
            return;
        }
        if (controller < 120)
            memory.controllers[(size_t)controller] = value;
    }
}

void SoundFontEngine::replayChannelMemory(uint32_t sinceEpoch)
{
    // Played to the instrument without being recorded again; at most three bytes per message, which a
    // juce::MidiMessage holds without allocating.
    const auto play = [this](const juce::MidiMessage& message) { instrument->restoreChannelMessage(message); };
    for (int c = 0; c < channelCount; ++c)
    {
        const auto& memory = channelMemory[(size_t)c];
        const int channel = c + 1;
        // A program chosen by MIDI while this instrument loaded was meant for it.
        if (memory.program >= 0 && (int32_t)(memory.programEpoch - sinceEpoch) >= 0)
        {
            if (memory.programBankMsb >= 0)
                play(juce::MidiMessage::controllerEvent(channel, 0, memory.programBankMsb));
            if (memory.programBankLsb >= 0)
                play(juce::MidiMessage::controllerEvent(channel, 32, memory.programBankLsb));
            play(juce::MidiMessage::programChange(channel, memory.program));
        }
        for (int controller = 0; controller < 120; ++controller)
        {
            const int value = memory.controllers[(size_t)controller];
            // Bank select went with the program; the parameter selection is restored after the data entry.
            if (value < 0 || controller == 0 || controller == 32 || (controller >= 96 && controller <= 101))
                continue;
            play(juce::MidiMessage::controllerEvent(channel, controller, value));
        }
        for (int parameter = 0; parameter < 3; ++parameter)
        {
            const auto& data = memory.registered[(size_t)parameter];
            if (data[0] < 0)
                continue;
            play(juce::MidiMessage::controllerEvent(channel, 101, 0));
            play(juce::MidiMessage::controllerEvent(channel, 100, parameter));
            play(juce::MidiMessage::controllerEvent(channel, 6, data[0]));
            if (data[1] >= 0)
                play(juce::MidiMessage::controllerEvent(channel, 38, data[1]));
        }
        if (memory.controllers[101] >= 0)
            play(juce::MidiMessage::controllerEvent(channel, 101, memory.controllers[101]));
        if (memory.controllers[100] >= 0)
            play(juce::MidiMessage::controllerEvent(channel, 100, memory.controllers[100]));
        if (memory.pitchWheel >= 0)
            play(juce::MidiMessage::pitchWheel(channel, memory.pitchWheel));
        if (memory.pressure >= 0)
            play(juce::MidiMessage::channelPressureChange(channel, memory.pressure));
    }
}
