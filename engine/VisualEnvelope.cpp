/*
 * Sets up the envelope, starts and releases notes, and packs readouts for the editor. noteOn picks
 * a starting display stage from the configured times, and step then replaces it with what the ADSR
 * output actually does. startRelease records the level that release progress is measured against.
 * Each readout fits in 32 bits, so an amp and a filter readout share one 64-bit word.
 */
#include "engine/VisualEnvelope.h"

#include <algorithm>
#include <cmath>

VisualEnvelope::VisualEnvelope()
{
    adsr.setSampleRate(44100.0);
    setParameters(0.1f, 0.1f, 1.0f, 0.1f);
}

void VisualEnvelope::setSampleRate(double sampleRate)
{
    // A rate of zero or below falls back to 44100 Hz.
    adsr.setSampleRate(sampleRate > 0.0 ? sampleRate : 44100.0);
}

void VisualEnvelope::setParameters(float attackSeconds, float decaySeconds, float sustainLevel, float releaseSeconds)
{
    attack = attackSeconds;
    decay = decaySeconds;
    sustain = sustainLevel;
    release = releaseSeconds;
    adsr.setParameters({attackSeconds, decaySeconds, sustainLevel, releaseSeconds});
}

void VisualEnvelope::noteOn()
{
    adsr.noteOn();
    releasing = false;
    progress = 0.0f;
    if (attack > 0.0f)
        stage = EnvelopeStage::attack;
    else if (decay > 0.0f)
    {
        level = 1.0f;
        stage = sustain < 1.0f ? EnvelopeStage::decay : EnvelopeStage::sustain;
    }
    else
    {
        level = sustain;
        stage = EnvelopeStage::sustain;
    }
}

void VisualEnvelope::startRelease()
{
    releasing = true;
    releaseStartLevel = level;
    adsr.noteOff();
}

uint32_t packEnvelopeReadout(const EnvelopeReadout& readout)
{
    // Values are clamped before scaling, so the masks below never cut off high bits; level 0.5
    // becomes lround(2047.5) = 2048.
    const auto level = (uint32_t) std::lround(juce::jlimit(0.0f, 1.0f, readout.level) * 4095.0f);
    const auto progress = (uint32_t) std::lround(juce::jlimit(0.0f, 1.0f, readout.progress) * 65535.0f);
    return (level & 0xfffu) | (((uint32_t) readout.stage & 0xfu) << 12) | (progress << 16);
}

EnvelopeReadout unpackEnvelopeReadout(uint32_t packed)
{
    EnvelopeReadout r;
    r.stage = (int) ((packed >> 12) & 0xfu);
    r.level = (float) (packed & 0xfffu) / 4095.0f;
    r.progress = (float) (packed >> 16) / 65535.0f;
    return r;
}

uint64_t packEnvelopeReadouts(const EnvelopeReadout& amp, const EnvelopeReadout& filter)
{
    return (uint64_t) packEnvelopeReadout(amp) | ((uint64_t) packEnvelopeReadout(filter) << 32);
}
