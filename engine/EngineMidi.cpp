// MIDI dispatch: one message at its sample position, for whichever instrument is loaded.

#include "engine/SoundFontEngine.h"

#include "sf2/tsf.h"

void SoundFontEngine::handleMidiMessage(const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    if (message.getRawDataSize() < 1 || data[0] >= 0xf0 || data[0] < 0x80)
        return;
    rememberChannelMessage(message);
    if (synth != nullptr)
        handleSf2Midi(message);
    else if (sfz != nullptr)
        handleSfzMidi(message);
}

void SoundFontEngine::handleSf2Midi(const juce::MidiMessage& message)
{
    const int channel = message.getChannel() - 1;
    if (message.isNoteOn())
    {
        // The MIDI byte itself: a float round trip could land one below and pick the wrong layer.
        sf2NoteOn(channel, message.getNoteNumber(), (int)message.getVelocity());
    }
    else if (message.isNoteOff(true))
    {
        sf2NoteOff(channel, message.getNoteNumber());
    }
    else if (message.isPitchWheel())
    {
        tsf_channel_pitch_wheel(synth, channel, message.getPitchWheelValue());
    }
    else if (message.isChannelPressure())
    {
        tsf_channel_pressure(synth, channel, message.getChannelPressureValue());
    }
    else if (message.isAftertouch())
    {
        tsf_channel_key_pressure(synth, channel, message.getNoteNumber(), message.getAfterTouchValue());
    }
    else if (message.isProgramChange())
    {
        resetChannelGlideState(channel);
        tsf_channel_program_change(synth, channel, message.getProgramChangeNumber());
    }
    else if (message.isController())
    {
        const int controller = message.getControllerNumber();
        if (controller == 120 || controller == 123)
            resetChannelGlideState(channel);
        auto* record = (controller == 6 || controller == 38) ? tsf_channel_init(synth, channel) : nullptr;
        if (record != nullptr && (record->rpn_select == 1 || record->rpn_select == 2))
        {
            // Fine and coarse tuning work on the MIDI share of the channel's tuning; the glide offset and
            // Transpose are added back on top.
            record->tuning = midiTuning[(size_t)channel];
            tsf_channel_control_change(synth, channel, controller, message.getControllerValue());
            midiTuning[(size_t)channel] = record->tuning;
            applyChannelTuningFromGlide();
            return;
        }
        tsf_channel_control_change(synth, channel, controller, message.getControllerValue());
        if (controller == 121)
        {
            midiTuning[(size_t)channel] = 0.0f;
            tsf_channel_set_sustain(synth, channel, false);
            tsf_channel_pitch_wheel(synth, channel, 8192);
            tsf_channel_set_pitchrange(synth, channel, pitchBendRange);
            // The controller reset zeroed the channel's tuning; Transpose and the glide offset live there.
            applyChannelTuningFromGlide();
        }
        else if (controller == 120)
        {
            // All sound off means silence within this event, not after a short release.
            for (int i = 0; i < synth->voice_count; ++i)
                if (synth->voices[i].preset_index != -1 && synth->voices[i].channel == channel)
                    synth->voices[i].preset_index = -1;
        }
    }
}

void SoundFontEngine::releaseAllVoices()
{
    for (int channel = 1; channel <= channelCount; ++channel)
    {
        handleMidiMessage(juce::MidiMessage::controllerEvent(channel, 64, 0));
        handleMidiMessage(juce::MidiMessage::allNotesOff(channel));
    }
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
            memory.forget();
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
    // Played through the instrument's own MIDI handling (never recorded again); at most three bytes per
    // message, which a juce::MidiMessage holds without allocating.
    const auto play = [this](const juce::MidiMessage& message)
    {
        if (synth != nullptr)
            handleSf2Midi(message);
        else if (sfz != nullptr)
            handleSfzMidi(message);
    };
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
