// MIDI dispatch: one message at its sample position, for whichever instrument is loaded.

#include "engine/SoundFontEngine.h"

#include "sf2/tsf.h"

void SoundFontEngine::handleMidiMessage(const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    if (message.getRawDataSize() < 1 || data[0] >= 0xf0 || data[0] < 0x80)
        return;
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
