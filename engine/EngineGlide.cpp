// Note routing by glide mode and the per-channel pitch glide, the same for every instrument: the engine keeps
// each channel's phrase and glide, and hands the instrument the notes to start and release and the pitch
// offset to sound at.

#include "engine/SoundFontEngine.h"

#include "engine/GlideLaw.h"
#include "engine/HeldNotes.h"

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

void SoundFontEngine::classicNoteOn(int channel, int note, int velocity)
{
    auto& g = glide[(size_t)channel];
    g.glideCurrentOffset =
        (glissandoTimeMs > 0.0f && std::abs(sweepOffset) > glideEpsilon) ? sweepOffset : 0.0f;
    beginChannelGlide(channel, 0.0f);
    g.glideTargetNote = g.lastNote = note;
    instrument->startNote(channel, note, velocity);
}

void SoundFontEngine::noteOn(int channel, int note, int velocity)
{
    // A key that is no note of a phrase (a keyswitch) neither glides nor joins one.
    if (instrument->playsOutsidePhrases(note))
    {
        instrument->startNote(channel, note, velocity);
        return;
    }
    auto& g = glide[(size_t)channel];
    switch (glideMode)
    {
    case GlideMode::slide:
    case GlideMode::legato:
        // A phrase whose voice has ended (a short sample held past its end) starts again: there is nothing
        // left to glide.
        if (g.legatoBaseNote == -1 || g.heldNotes.empty() || !instrument->channelSounding(channel))
        {
            resetChannelGlideState(channel, false);
            addHeldNote(g.heldNotes, note);
            if (glideMode == GlideMode::slide)
            {
                g.legatoBaseNote = g.glideTargetNote = note;
                beginChannelGlide(channel, 0.0f);
                instrument->startNote(channel, note, velocity);
            }
            else
            {
                // The classic path sets the target and last note; the phrase's base is this key.
                g.legatoBaseNote = note;
                classicNoteOn(channel, note, velocity);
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
        instrument->startNote(channel, note, velocity);
        return;
    }

    case GlideMode::sweep:
    default:
        classicNoteOn(channel, note, velocity);
        return;
    }
}

void SoundFontEngine::noteOff(int channel, int note, int velocity)
{
    // The route follows the phrase the key was pressed in, not the mode selected now: after a change of
    // mode in the middle of a phrase its keys still end it, and keys pressed outside it end their own
    // voices.
    const auto& g = glide[(size_t)channel];
    const int base = g.legatoBaseNote;
    const bool phraseKey = base != -1 && heldnotes::contains(g.heldNotes, note);
    if (phraseKey)
        legatoNoteOff(channel, note);
    // The phrase's own voice, still carrying the phrase or just released with it, is left alone.
    if (!phraseKey || note != base)
        instrument->releaseNote(channel, note);
    instrument->keyReleased(channel, note, velocity);
}

void SoundFontEngine::legatoNoteOff(int channel, int note)
{
    auto& g = glide[(size_t)channel];
    removeHeldNote(g.heldNotes, note);
    if (g.heldNotes.empty())
    {
        instrument->releaseNote(channel, g.legatoBaseNote);
        g.legatoBaseNote = g.glideTargetNote = -1;
        g.glideCurrentOffset = g.glideTargetOffset = 0.0f;
        g.glideSamplesRemaining = 0;
        g.heldNotes.clear();
        instrument->setGlideOffset(channel, 0.0f);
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

float SoundFontEngine::soundingGlideOffset(int channel) const
{
    const auto& g = glide[(size_t)channel];
    if (glideMode == GlideMode::stepped && g.glideSamplesRemaining > 0)
        return roundToSemitone(g.glideCurrentOffset);
    return g.glideCurrentOffset;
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
    if (instrument != nullptr)
        instrument->setGlideOffset(channel, soundingGlideOffset(channel));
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
    for (int channel = 0; channel < channelCount; ++channel)
    {
        auto& g = glide[(size_t)channel];
        if (g.glideSamplesRemaining <= 0)
            continue;
        advanceGlideOffset(g.glideCurrentOffset, g.glideTargetOffset, g.glideSamplesRemaining, samples);
        instrument->setGlideOffset(channel, soundingGlideOffset(channel));
    }
}

void SoundFontEngine::resetChannelGlideState(int channel, bool forgetLastNote)
{
    auto& g = glide[(size_t)channel];
    g.legatoBaseNote = g.glideTargetNote = -1;
    if (forgetLastNote)
        g.lastNote = -1;
    g.glideCurrentOffset = g.glideTargetOffset = 0.0f;
    g.glideSamplesRemaining = 0;
    g.heldNotes.clear();
    if (instrument != nullptr)
        instrument->setGlideOffset(channel, 0.0f);
}

void SoundFontEngine::resetAllGlideState()
{
    for (int channel = 0; channel < channelCount; ++channel)
        resetChannelGlideState(channel, true);
}
