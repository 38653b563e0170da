// Note routing by glide mode and the per-channel pitch glide of SF2 instruments.

#include "engine/SoundFontEngine.h"

#include "engine/GlideLaw.h"
#include "engine/HeldNotes.h"

#include "sf2/tsf.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float glideEpsilon = 0.0001f;

// Halves move away from zero, so a glide through -0.5 steps the same way as one through +0.5.
float roundToSemitone(float offset)
{
    return offset < 0.0f ? -std::floor(-offset + 0.5f) : std::floor(offset + 0.5f);
}
} // namespace

void SoundFontEngine::handleClassicNoteOn(int channel, int note, int velocity)
{
    auto& g = glide[(size_t)channel];
    g.glideCurrentOffset =
        (glissandoTimeMs > 0.0f && std::abs(sweepOffset) > glideEpsilon) ? sweepOffset : 0.0f;
    beginChannelGlide(channel, 0.0f);
    g.glideTargetNote = g.lastNote = note;

    if (synth == nullptr || synth->channels == nullptr || channel >= synth->channels->channel_count)
        return;
    if (velocity == 0)
    {
        tsf_channel_note_off(synth, channel, note);
        return;
    }
    synth->channels->active_channel = channel;
    tsf_note_on(synth, synth->channels->records[channel].preset_slot, note, velocity);
}

void SoundFontEngine::sf2NoteOn(int channel, int note, int velocity)
{
    auto& g = glide[(size_t)channel];
    switch (glideMode)
    {
    case GlideMode::slide:
    case GlideMode::legato:
        // A phrase whose voice has ended (a short sample held past its end) starts again: there is nothing
        // left to glide.
        if (g.legatoBaseNote == -1 || g.heldNotes.empty() || !sf2ChannelSounding(channel))
        {
            resetChannelGlideState(channel);
            addHeldNote(g.heldNotes, note);
            if (glideMode == GlideMode::slide)
            {
                g.legatoBaseNote = g.glideTargetNote = note;
                beginChannelGlide(channel, 0.0f);
                tsf_channel_note_on(synth, channel, note, velocity);
            }
            else
            {
                // The classic path sets the target and last note; the phrase's base is this key.
                g.legatoBaseNote = note;
                handleClassicNoteOn(channel, note, velocity);
            }
            return;
        }
        addHeldNote(g.heldNotes, note);
        if (glideMode == GlideMode::legato)
            g.lastNote = note;
        if (note != g.glideTargetNote)
        {
            g.glideTargetNote = note;
            beginChannelGlide(channel, (float)(note - g.legatoBaseNote));
        }
        return;

    case GlideMode::always:
    case GlideMode::stepped:
    {
        float start = 0.0f;
        if (glissandoTimeMs > 0.0f)
        {
            if (g.lastNote != -1)
                start = (float)(g.lastNote - note);
            else if (std::abs(sweepOffset) > glideEpsilon)
                start = sweepOffset;
        }
        // A Slide or Legato phrase still held from before a mode change keeps its own base, so its keys
        // can still end it.
        if (g.heldNotes.empty())
            g.legatoBaseNote = note;
        g.glideCurrentOffset = start;
        beginChannelGlide(channel, 0.0f);
        g.glideTargetNote = g.lastNote = note;
        tsf_channel_note_on(synth, channel, note, velocity);
        return;
    }

    case GlideMode::sweep:
    default:
        handleClassicNoteOn(channel, note, velocity);
        return;
    }
}

void SoundFontEngine::sf2NoteOff(int channel, int note)
{
    // The route follows the phrase the key was pressed in, not the mode selected now: after a change of
    // mode in the middle of a phrase its keys still end it, and keys pressed outside it end their own
    // voices.
    const auto& g = glide[(size_t)channel];
    const int base = g.legatoBaseNote;
    if (base != -1 && heldnotes::contains(g.heldNotes, note))
    {
        handleLegatoNoteOff(channel, note);
        if (note == base)
            return; // the phrase's own voice, still carrying the phrase or just released with it
    }
    tsf_channel_note_off(synth, channel, note);
}

bool SoundFontEngine::sf2ChannelSounding(int channel) const
{
    if (synth == nullptr)
        return false;
    for (int i = 0; i < synth->voice_count; ++i)
        if (synth->voices[i].preset_index != -1 && synth->voices[i].channel == channel)
            return true;
    return false;
}

void SoundFontEngine::handleLegatoNoteOff(int channel, int note)
{
    auto& g = glide[(size_t)channel];
    if (g.legatoBaseNote == -1)
    {
        if (synth != nullptr)
            tsf_channel_note_off(synth, channel, note);
        return;
    }
    removeHeldNote(g.heldNotes, note);
    if (g.heldNotes.empty())
    {
        if (synth != nullptr)
            tsf_channel_note_off(synth, channel, g.legatoBaseNote);
        g.legatoBaseNote = g.glideTargetNote = -1;
        g.glideCurrentOffset = g.glideTargetOffset = 0.0f;
        g.glideSamplesRemaining = 0;
        g.heldNotes.clear();
        applyChannelTuningFromGlide();
        return;
    }
    if (note == g.glideTargetNote)
    {
        g.glideTargetNote = g.heldNotes.back();
        beginChannelGlide(channel, (float)(g.glideTargetNote - g.legatoBaseNote));
    }
}

void SoundFontEngine::addHeldNote(std::vector<int>& heldNotes, int note)
{
    heldnotes::add(heldNotes, note);
}

void SoundFontEngine::removeHeldNote(std::vector<int>& heldNotes, int note)
{
    heldnotes::remove(heldNotes, note);
}

void SoundFontEngine::beginChannelGlide(int channel, float targetOffset)
{
    auto& g = glide[(size_t)channel];
    g.glideTargetOffset = targetOffset;
    if (glissandoTimeMs > 0.0f && sampleRate > 0.0 &&
        std::abs(g.glideCurrentOffset - targetOffset) >= glideEpsilon)
    {
        const auto samples = std::lround((glissandoTimeMs / 1000.0) * sampleRate);
        g.glideSamplesRemaining = (int)std::max<long>(1, samples);
    }
    else
    {
        g.glideSamplesRemaining = 0;
        g.glideCurrentOffset = targetOffset;
    }
    if (synth != nullptr)
        applyChannelTuningFromGlide();
}

bool SoundFontEngine::anyGlideRunning() const
{
    for (const auto& g : glide)
        if (g.glideSamplesRemaining > 0)
            return true;
    return false;
}

void SoundFontEngine::advanceGlides(int samples)
{
    bool advanced = false;
    for (auto& g : glide)
    {
        if (g.glideSamplesRemaining <= 0)
            continue;
        advanced = true;
        advanceGlideOffset(g.glideCurrentOffset, g.glideTargetOffset, g.glideSamplesRemaining, samples);
    }
    if (advanced)
        applyChannelTuningFromGlide();
}

void SoundFontEngine::applyChannelTuningFromGlide()
{
    if (synth == nullptr)
        return;
    for (int channel = 0; channel < channelCount; ++channel)
    {
        const auto& g = glide[(size_t)channel];
        float offset = g.glideCurrentOffset;
        if (glideMode == GlideMode::stepped && g.glideSamplesRemaining > 0)
            offset = roundToSemitone(offset);
        tsf_channel_set_tuning(synth, channel, offset + transpose + midiTuning[(size_t)channel]);
    }
}

void SoundFontEngine::resetChannelGlideState(int channel)
{
    auto& g = glide[(size_t)channel];
    g.legatoBaseNote = g.glideTargetNote = -1;
    g.glideCurrentOffset = g.glideTargetOffset = 0.0f;
    g.glideSamplesRemaining = 0;
    g.heldNotes.clear();
    if (synth != nullptr)
        applyChannelTuningFromGlide();
}

void SoundFontEngine::resetAllGlideState()
{
    for (auto& g : glide)
    {
        g.legatoBaseNote = g.glideTargetNote = g.lastNote = -1;
        g.glideCurrentOffset = g.glideTargetOffset = 0.0f;
        g.glideSamplesRemaining = 0;
        g.heldNotes.clear();
    }
}
