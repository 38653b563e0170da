// The engine's side of an SFZ instrument: settings copied into the sampler, MIDI dispatch and glide routing.

#include "engine/SoundFontEngine.h"

#include "engine/HeldNotes.h"
#include "sfz/SfzState.h"

#include <cmath>

namespace
{
// Sweep offsets whose magnitude is at or below this count as none, so a tiny leftover setting
// starts no glide.
constexpr float glideEpsilon = 0.0001f;
}

// Filter values are copied on every call, but the envelopes reach applyEnvelopeSettings only when
// either differs from the copy the state holds, so repeated calls with unchanged envelopes skip
// that work.
void SoundFontEngine::sfzApplySoundShaping()
{
    sfz->filterType = filterType;
    sfz->cutoffHz = cutoffHz;
    sfz->resonance = resonance;
    sfz->filterEnvelopeAmount = filterEnvelopeAmount;
    if (sfz->ampEnvelope != ampEnvelope || sfz->filterEnvelope != filterEnvelope)
    {
        sfz->ampEnvelope = ampEnvelope;
        sfz->filterEnvelope = filterEnvelope;
        sfz->applyEnvelopeSettings(ampEnvelope, filterEnvelope);
    }
}

void SoundFontEngine::sfzApplyVoiceLimit()
{
    // A polyphony of 0 or below still leaves one voice.
    sfz->setVoiceLimit(std::max(1, polyphony));
}

void SoundFontEngine::sfzApplyPitchSettings()
{
    sfz->transpose = transpose;
    // The range is clamped to 0..24 semitones (48 becomes 24); the repitch that follows moves
    // sounding voices to the new transpose and range at once.
    sfz->pitchBendRange = juce::jlimit(0.0f, 24.0f, pitchBendRange);
    sfz->repitchAllVoices();
}

void SoundFontEngine::sfzApplyGlideSettings()
{
    // Glide time is held to 0..2000 ms and the sweep start to ±24 semitones before the sampler
    // sees them.
    sfz->glideTimeMs = juce::jlimit(0.0f, 2000.0f, glissandoTimeMs);
    sfz->sweepOffset = juce::jlimit(-24.0f, 24.0f, sweepOffset);
    sfz->glideMode = glideMode;
}

void SoundFontEngine::sfzPrepare()
{
    sfz->setSampleRate(sampleRate);
    sfz->setVoiceLimit(std::max(1, polyphony));
    sfz->repitchAllVoices();
    sfz->pitchBendRange = juce::jlimit(0.0f, 24.0f, pitchBendRange);
    sfzApplyGlideSettings();
}

void SoundFontEngine::sfzReset()
{
    sfz->reset();
}

// An SFZ instrument has only bank 0, program 0. The reset comes before that check, so any request
// on a loaded instrument clears voices and channel state even when it then returns false; an
// instrument with no regions is left untouched.
bool SoundFontEngine::sfzSelectPreset(int bank, int program)
{
    if (sfz->regions.empty())
        return false;
    sfz->reset();
    if (bank != 0 || program != 0)
        return false;
    currentBank = currentProgram = 0;
    return true;
}

bool SoundFontEngine::sfzAnyVoiceSounding() const
{
    return sfz->envelopeReadout() != 0;
}

uint64_t SoundFontEngine::getLateStreamFrames() const
{
    // A null sampler reads as 0; a relaxed load suffices for a counter read on its own.
    return sfz != nullptr ? sfz->lateFrames.load(std::memory_order_relaxed) : 0;
}

uint64_t SoundFontEngine::getLateStreamReads() const
{
    return sfz != nullptr ? sfz->lateReads.load(std::memory_order_relaxed) : 0;
}

void SoundFontEngine::sfzRenderRange(juce::AudioBuffer<float>& buffer, int start, int count)
{
    // Taken from the offline flag on each call, so a switch between live and offline rendering
    // applies from the next range.
    sfz->waitForStreams = offlineRendering;
    start = std::max(0, start);
    count = std::min(count, buffer.getNumSamples() - start);
    const int capacity = sendEffects.getCapacity();
    // With no bus capacity, a mono buffer or a fading outgoing instrument, the whole range renders
    // in one piece with the bus pointer cleared, so its voices stay dry.
    if (capacity < 1 || buffer.getNumChannels() < 2 || renderingOutgoing)
    {
        sfz->sendBuses = nullptr;
        sfz->renderRange(buffer, start, count);
        return;
    }
    // In pieces the effects' buses can hold; voices of regions with sends feed them as they render.
    for (int done = 0; done < count;)
    {
        // With a capacity of 256 and 600 frames, the pieces are 256, 256 and 88.
        const int n = std::min(capacity, count - done);
        const SendBuses* sends = sendEffects.beginRange(n);
        sfz->sendBuses = sends;
        sfz->renderRange(buffer, start + done, n);
        // Cleared after each piece so no later render writes into buses of a range already
        // finished.
        sfz->sendBuses = nullptr;
        // beginRange may hand back null, and then there are no effect returns to mix into these
        // frames.
        if (sends != nullptr)
            sendEffects.finishRange(buffer.getWritePointer(0, start + done), buffer.getWritePointer(1, start + done),
                                    n);
        done += n;
    }
}

uint64_t SoundFontEngine::sfzEnvelopeReadout() const
{
    return sfz->envelopeReadout();
}

int SoundFontEngine::sfzCountActiveVoices() const
{
    int count = 0;
    for (const auto& voice : sfz->voices)
        count += voice.active ? 1 : 0;
    return count;
}

void SoundFontEngine::sfzNoteOn(int channel, int note, int velocity)
{
    auto& state = *sfz;
    auto& c = state.channels[(size_t)channel];
    // The start offset of a fresh Legato phrase and of every Sweep note: nonzero only when a glide
    // time is set and the sweep offset passes the epsilon.
    const float sweepStart =
        (glissandoTimeMs > 0.0f && std::abs(sweepOffset) > glideEpsilon) ? sweepOffset : 0.0f;

    // A keyswitch selects an articulation; it is no note of a phrase, so it neither glides nor joins one.
    if (state.isSwitchKey(note))
    {
        state.startVoicesForNote(channel, note, velocity, SfzTriggerMode::attack);
        return;
    }

    switch (glideMode)
    {
    case GlideMode::slide:
        // A new Slide phrase begins when there is no base or the channel has gone silent; later
        // keys start no voices and instead glide the sounding ones to the key's distance from the
        // base, e.g. base 60 and key 64 give a target of 4.
        if (c.legatoBaseNote == -1 || !state.hasActiveVoiceOnChannel(channel))
        {
            state.resetChannelState(channel);
            c.legatoBaseNote = c.legatoCurrentNote = note;
            addHeldNote(c.heldNotes, note);
            c.glideOffset = 0.0f;
            state.beginGlide(channel, 0.0f);
            state.startVoicesForNote(channel, note, velocity, SfzTriggerMode::attack);
            return;
        }
        addHeldNote(c.heldNotes, note);
        if (note != c.legatoCurrentNote)
        {
            c.legatoCurrentNote = note;
            state.beginGlide(channel, (float)(note - c.legatoBaseNote));
        }
        return;

    case GlideMode::legato:
        // Unlike Slide, an empty held list also restarts the phrase; the first note starts at
        // sweepStart and glides to 0, and lastNote is kept so Always or Stepped can glide from it
        // after a mode change.
        if (c.legatoBaseNote == -1 || c.heldNotes.empty() || !state.hasActiveVoiceOnChannel(channel))
        {
            state.resetChannelState(channel);
            c.legatoBaseNote = note;
            addHeldNote(c.heldNotes, note);
            c.glideOffset = sweepStart;
            state.beginGlide(channel, 0.0f);
            c.legatoCurrentNote = c.lastNote = note;
            state.startVoicesForNote(channel, note, velocity, SfzTriggerMode::attack);
            return;
        }
        addHeldNote(c.heldNotes, note);
        c.lastNote = note;
        if (note != c.legatoCurrentNote)
        {
            c.legatoCurrentNote = note;
            state.beginGlide(channel, (float)(note - c.legatoBaseNote));
        }
        return;

    case GlideMode::always:
    case GlideMode::stepped:
    {
        // Each note starts at the previous note's distance and glides to 0: after 67, pressing 60
        // starts 7 semitones up and falls to 60. Without a previous note the sweep offset is used;
        // a glide time of 0 leaves the start at 0.
        float start = 0.0f;
        if (glissandoTimeMs > 0.0f)
        {
            if (c.lastNote != -1)
                start = (float)(c.lastNote - note);
            else if (std::abs(sweepOffset) > glideEpsilon)
                start = sweepOffset;
        }
        // A Slide or Legato phrase still held from before a mode change keeps its own base, so its keys
        // can still end it.
        if (c.heldNotes.empty())
            c.legatoBaseNote = note;
        c.glideOffset = start;
        state.beginGlide(channel, 0.0f);
        c.legatoCurrentNote = c.lastNote = note;
        state.startVoicesForNote(channel, note, velocity, SfzTriggerMode::attack);
        return;
    }

    case GlideMode::sweep:
    default:
        // Every note starts fresh at sweepStart, whatever was played before.
        c.glideOffset = sweepStart;
        state.beginGlide(channel, 0.0f);
        c.legatoCurrentNote = c.lastNote = note;
        state.startVoicesForNote(channel, note, velocity, SfzTriggerMode::attack);
        return;
    }
}

void SoundFontEngine::sfzNoteOff(int channel, int note)
{
    // As on the SF2 side: the key's phrase decides the route, not the glide mode selected now.
    auto& state = *sfz;
    const auto& c = state.channels[(size_t)channel];
    const int base = c.legatoBaseNote;
    // A key held in a phrase goes through the legato note-off first; only the base key returns
    // there, while the others also reach the velocity-0 attack trigger below, the path by which a
    // key's voices are released.
    if (base >= 0 && heldnotes::contains(c.heldNotes, note))
    {
        state.handleLegatoNoteOff(channel, note);
        if (note == base)
            return;
    }
    state.startVoicesForNote(channel, note, 0, SfzTriggerMode::attack);
}

void SoundFontEngine::handleSfzMidi(const juce::MidiMessage& message)
{
    auto& state = *sfz;
    // MIDI channels 1..16 become indices 0..15 into the channel array.
    const int channel = message.getChannel() - 1;
    auto& c = state.channels[(size_t)channel];

    if (message.isNoteOn())
    {
        // The clamp keeps any note-on at velocity 1 or more.
        const int velocity = juce::jlimit(1, 127, (int)message.getVelocity());
        sfzNoteOn(channel, message.getNoteNumber(), velocity);
    }
    else if (message.isNoteOff(true))
    {
        const int note = message.getNoteNumber();
        // Release the key's sounding voices before starting its release-trigger regions, so the key-up
        // samples are not themselves released by the note-off that started them.
        sfzNoteOff(channel, note);
        // A note-off velocity of 0 becomes 1 for the key-up regions.
        state.startVoicesForNote(channel, note, juce::jlimit(1, 127, (int)message.getVelocity()),
                                 SfzTriggerMode::release);
    }
    else if (message.isPitchWheel())
    {
        c.pitchWheel = message.getPitchWheelValue();
        state.repitchChannel(channel);
    }
    else if (message.isController())
    {
        const int value = message.getControllerValue();
        // Every controller is kept for the regions that read it, and may start regions of its own.
        state.controllerChanged(channel, message.getControllerNumber(), value);
        switch (message.getControllerNumber())
        {
        case 7:
            // An instrument that modulates by controller 7 has made its own volume control of it.
            if (!state.instrumentReadsVolume)
                c.gain = std::min(1.0f, (float)value / 127.0f);
            break;
        case 64:
        {
            // Only a crossing of 64 acts; lifting the pedal releases the voices it was holding
            // back.
            const bool down = value >= 64;
            if (down != c.sustainPedal)
            {
                c.sustainPedal = down;
                if (!down)
                    state.releaseDeferredVoices(channel);
            }
            break;
        }
        // All Sound Off stops the channel's voices at once rather than releasing them, then clears
        // its phrase state.
        case 120:
            c.controls.releaseKeys();
            for (auto& voice : state.voices)
                if (voice.active && voice.channel == channel)
                    voice.stop();
            state.resetChannelState(channel);
            break;
        // Reset All Controllers also centres the wheel at 8192 and lets go of pedal-held voices.
        case 121:
            c.sustainPedal = false;
            c.pitchWheel = 8192;
            state.resetControllers(channel);
            state.releaseDeferredVoices(channel);
            state.resetChannelState(channel);
            break;
        // All Notes Off releases only voices still held by a key on this channel; voices already
        // released play on.
        case 123:
            c.controls.releaseKeys();
            for (auto& voice : state.voices)
                if (voice.active && voice.channel == channel && voice.held)
                    state.releaseVoice(voice, false);
            state.resetChannelState(channel);
            break;
        default:
            break;
        }
    }
}
